// The simulated GPIO ports: one record of register contents per port.
#include "peripherals/gpio.h"

namespace {

// The 32-bit words hold one bit per pad, bit n for pad n, so an operation on several pads is one
// mask. The output driver has its own bit beside func, and the simulated level follows that bit,
// not func.
struct gpio_port_state_t {
    bool initialised;
    uint8_t func[32];      // gpio_func_t of each pad
    uint8_t strength[32];  // gpio_drvstr_t of each pad
    uint32_t input_buffer;
    uint32_t output_driver;
    uint32_t latch;
    uint32_t pull_up;
    uint32_t pull_down;
    uint32_t vssel;
    uint32_t interrupt;
    uint32_t driven;  // pads driven from outside, at driven_level
    uint32_t driven_level;
};

// Power-up contents: every pad a GPIO input with its buffer on, nothing else.
constexpr gpio_port_state_t power_on_state(uint8_t port) {
    gpio_port_state_t s{};
    s.input_buffer = gpio_port_pads_mask(port);
    return s;
}

// constinit has the table filled at compile time, so it is valid before any dynamic initialiser
// runs. It needs an entry for each port: one left out would start all zero, with its input buffers
// off.
constinit gpio_port_state_t ports[GPIO_PORT_COUNT] = {
    power_on_state(0), power_on_state(1), power_on_state(2), power_on_state(3), power_on_state(4),
};

// The port test comes first because it guards the index into the pad count table.
bool pad_exists(uint8_t port, uint8_t pad) { return port < GPIO_PORT_COUNT && pad < gpio_port_pad_count[port]; }

// The port for a library operation on `mask`, or the result that refuses it.
int check_port(uint8_t port, uint32_t mask) {
    // One pad the port lacks refuses the whole mask, and bad parameters are reported ahead of a
    // port not yet initialised.
    if (port >= GPIO_PORT_COUNT || mask == 0 || (mask & ~gpio_port_pads_mask(port)) != 0) {
        return SDK_E_BAD_PARAM;
    }
    return ports[port].initialised ? SDK_OK : SDK_E_BAD_STATE;
}

void set_bits(uint32_t *word, uint32_t mask, bool on) { *word = on ? *word | mask : *word & ~mask; }

// Keeps the output driver in step with the function: any choice but GPIO_FUNC_OUT turns it off.
// The input buffer is only ever turned on here, so an output pad can be read back, and an
// alternate function leaves the buffer as it was.
void set_function(gpio_port_state_t &s, uint32_t mask, gpio_func_t func) {
    for (unsigned pad = 0; pad < 32; ++pad) {
        if ((mask >> pad) & 1u) {
            s.func[pad] = func;
        }
    }
    set_bits(&s.output_driver, mask, func == GPIO_FUNC_OUT);
    if (func == GPIO_FUNC_IN || func == GPIO_FUNC_OUT) {
        s.input_buffer |= mask;
    }
}

// Selecting GPIO is refused for a pad a peripheral holds.
bool any_alternate(const gpio_port_state_t &s, uint32_t mask) {
    for (unsigned pad = 0; pad < 32; ++pad) {
        if (((mask >> pad) & 1u) && s.func[pad] >= GPIO_FUNC_ALT1) {
            return true;
        }
    }
    return false;
}

// An enabled output driver wins over an outside drive, which wins over the pull-up; a pad with
// none of these reads 0. With output_driver and latch 0b0001, driven 0b0010 at level 0, pull_up
// 0b0110 and input_buffer 0b0111, outside is 0b0100 and the result 0b0101.
uint32_t input_levels(const gpio_port_state_t &s) {
    uint32_t outside = (s.driven & s.driven_level) | (~s.driven & s.pull_up);
    uint32_t level = (s.output_driver & s.latch) | (~s.output_driver & outside);
    return level & s.input_buffer;
}

}  // namespace

// ---- library operations -----------------------------------------------------------

int sdk_gpio_init(uint8_t port) {
    if (port >= GPIO_PORT_COUNT) {
        return SDK_E_BAD_PARAM;
    }
    // Only the flag changes, so a repeated call keeps the pad settings.
    ports[port].initialised = true;
    return SDK_OK;
}

// Until this has run, check_port answers SDK_E_BAD_STATE to configuration and function selection;
// level reads, latch writes and the pad registers do not test the flag.
bool port_gpio_init() {
    for (uint8_t port = 0; port < GPIO_PORT_COUNT; ++port) {
        if (sdk_gpio_init(port) != SDK_OK) {
            return false;
        }
    }
    return true;
}

// Every check precedes the first write, so a refused call changes nothing. Unlike select_function
// it does not ask whether a peripheral holds a pad, and so can take one back to GPIO.
int sdk_gpio_config(const gpio_cfg_t *cfg) {
    if (cfg == nullptr || cfg->func > GPIO_FUNC_ALT4 || cfg->pull > GPIO_PULL_DOWN || cfg->vssel > GPIO_VSSEL_VDDIOH ||
        cfg->drvstr > GPIO_DRVSTR_3) {
        return SDK_E_BAD_PARAM;
    }
    int r = check_port(cfg->port, cfg->mask);
    if (r != SDK_OK) {
        return r;
    }
    gpio_port_state_t &s = ports[cfg->port];
    set_function(s, cfg->mask, cfg->func);
    // Each pull bit is set by its own comparison, so at most one of the two is on and no pull
    // clears both.
    set_bits(&s.pull_up, cfg->mask, cfg->pull == GPIO_PULL_UP);
    set_bits(&s.pull_down, cfg->mask, cfg->pull == GPIO_PULL_DOWN);
    set_bits(&s.vssel, cfg->mask, cfg->vssel == GPIO_VSSEL_VDDIOH);
    for (unsigned pad = 0; pad < 32; ++pad) {
        if ((cfg->mask >> pad) & 1u) {
            s.strength[pad] = cfg->drvstr;
        }
    }
    return SDK_OK;
}

static int select_function(uint8_t port, uint32_t mask, gpio_func_t func) {
    int r = check_port(port, mask);
    if (r != SDK_OK) {
        return r;
    }
    // One held pad refuses the whole mask: with pad 3 on an alternate function, mask 0b1001 gives
    // SDK_E_BUSY and pad 0 stays unchanged.
    if (any_alternate(ports[port], mask)) {
        return SDK_E_BUSY;
    }
    set_function(ports[port], mask, func);
    return SDK_OK;
}

int sdk_gpio_select_input(uint8_t port, uint32_t mask) { return select_function(port, mask, GPIO_FUNC_IN); }

int sdk_gpio_select_output(uint8_t port, uint32_t mask) { return select_function(port, mask, GPIO_FUNC_OUT); }

// Levels stay at their pad's bit position; a port that does not exist reads 0, the same as all
// pads low.
uint32_t sdk_gpio_in_get(uint8_t port, uint32_t mask) {
    return port < GPIO_PORT_COUNT ? input_levels(ports[port]) & mask & gpio_port_pads_mask(port) : 0;
}

// Gives the latch, not the pad level, so it can differ from sdk_gpio_in_get while the output
// driver is off.
uint32_t sdk_gpio_out_get(uint8_t port, uint32_t mask) { return port < GPIO_PORT_COUNT ? ports[port].latch & mask : 0; }

// The latch changes even while the driver is off, so a level set before sdk_gpio_select_output is
// there from the moment the pad starts driving.
void sdk_gpio_out_set(uint8_t port, uint32_t mask) {
    if (port < GPIO_PORT_COUNT) {
        ports[port].latch |= mask & gpio_port_pads_mask(port);
    }
}

void sdk_gpio_out_clr(uint8_t port, uint32_t mask) {
    if (port < GPIO_PORT_COUNT) {
        ports[port].latch &= ~mask;
    }
}

int sdk_gpio_set_vssel(uint8_t port, gpio_vssel_t vssel, uint32_t mask) {
    if (vssel > GPIO_VSSEL_VDDIOH) {
        return SDK_E_BAD_PARAM;
    }
    int r = check_port(port, mask);
    if (r == SDK_OK) {
        set_bits(&ports[port].vssel, mask, vssel == GPIO_VSSEL_VDDIOH);
    }
    return r;
}

// ---- pad registers ----------------------------------------------------------------

void gpio_pad_reset(uint8_t port, uint8_t pad) {
    if (!pad_exists(port, pad)) {
        return;
    }
    gpio_port_state_t &s = ports[port];
    uint32_t bit = 1u << pad;
    // Latch, strength, voltage selection and any outside drive survive the reset, so a pad made an
    // output again drives its last latched level.
    s.func[pad] = GPIO_FUNC_IN;
    s.input_buffer |= bit;
    s.output_driver &= ~bit;
    s.pull_up &= ~bit;
    s.pull_down &= ~bit;
    s.interrupt &= ~bit;
}

// Unlike set_function, this writes the function alone; the driver and input buffer have to be set
// by their own calls.
void gpio_pad_set_function(uint8_t port, uint8_t pad, gpio_func_t func) {
    if (pad_exists(port, pad) && func <= GPIO_FUNC_ALT4) {
        ports[port].func[pad] = func;
    }
}

void gpio_pad_set_output_driver(uint8_t port, uint8_t pad, bool enabled) {
    if (pad_exists(port, pad)) {
        set_bits(&ports[port].output_driver, 1u << pad, enabled);
    }
}

// With the buffer off the pad reads 0 whatever its level.
void gpio_pad_set_input_buffer(uint8_t port, uint8_t pad, bool enabled) {
    if (pad_exists(port, pad)) {
        set_bits(&ports[port].input_buffer, 1u << pad, enabled);
    }
}

void gpio_pad_set_pull(uint8_t port, uint8_t pad, gpio_pull_t pull) {
    if (pad_exists(port, pad)) {
        set_bits(&ports[port].pull_up, 1u << pad, pull == GPIO_PULL_UP);
        set_bits(&ports[port].pull_down, 1u << pad, pull == GPIO_PULL_DOWN);
    }
}

void gpio_pad_set_strength(uint8_t port, uint8_t pad, gpio_drvstr_t strength) {
    if (pad_exists(port, pad) && strength <= GPIO_DRVSTR_3) {
        ports[port].strength[pad] = strength;
    }
}

void gpio_pad_set_interrupt(uint8_t port, uint8_t pad, bool enabled) {
    if (pad_exists(port, pad)) {
        set_bits(&ports[port].interrupt, 1u << pad, enabled);
    }
}

// ---- the host's view --------------------------------------------------------------

gpio_host_pad_t gpio_host_pad(uint8_t port, uint8_t pad) {
    // A pad that does not exist gives an all-zero record, not an error.
    if (!pad_exists(port, pad)) {
        return {};
    }
    const gpio_port_state_t &s = ports[port];
    auto bit = [pad](uint32_t word) { return ((word >> pad) & 1u) != 0; };
    gpio_pull_t pull = bit(s.pull_up) ? GPIO_PULL_UP : bit(s.pull_down) ? GPIO_PULL_DOWN : GPIO_PULL_NONE;
    return {gpio_func_t(s.func[pad]),
            bit(s.input_buffer),
            bit(s.output_driver),
            bit(s.latch),
            pull,
            gpio_drvstr_t(s.strength[pad]),
            bit(s.vssel) ? GPIO_VSSEL_VDDIOH : GPIO_VSSEL_VDDIO,
            bit(s.interrupt),
            bit(input_levels(s))};
}

bool gpio_host_port_initialised(uint8_t port) { return port < GPIO_PORT_COUNT && ports[port].initialised; }

// Pads outside the mask keep their state: driven_level 0b0110 with mask 0b0011 and levels 0b0101
// becomes 0b0101, bit 2 coming from the old value.
void gpio_host_drive(uint8_t port, uint32_t mask, uint32_t levels) {
    if (port < GPIO_PORT_COUNT) {
        gpio_port_state_t &s = ports[port];
        mask &= gpio_port_pads_mask(port);
        s.driven |= mask;
        s.driven_level = (s.driven_level & ~mask) | (levels & mask);
    }
}

// Released pads follow their pull-up again. Clearing the level too keeps driven_level zero
// wherever driven is.
void gpio_host_release(uint8_t port, uint32_t mask) {
    if (port < GPIO_PORT_COUNT) {
        ports[port].driven &= ~mask;
        ports[port].driven_level &= ~mask;
    }
}

// This also drops the initialised flags and all outside drives, so port_gpio_init has to run again
// before pads can be configured through the library.
void gpio_host_power_on() {
    for (uint8_t port = 0; port < GPIO_PORT_COUNT; ++port) {
        ports[port] = power_on_state(port);
    }
}

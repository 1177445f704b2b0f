// ports/host/peripherals/gpio.h: the GPIO operations of the vendor driver
// library, simulated in memory for the host.
//
// Five ports: 0, 1 and 2 have pads 0-31, port 3 pads 0-9 and port 4 pads 0-1.
// Each pad keeps what the board's registers hold: its function (GPIO input,
// GPIO output or one of four alternate functions), the input buffer, the
// output driver, the output latch, pull-up / pull-down, drive strength, I/O
// rail and interrupt enable. The world outside the chip is simulated too: a
// test can drive a pad's level (gpio_host_drive) as a connected circuit would.
//
// What a pad reads: 0 with its input buffer off; its own latch while its
// output driver is on; else the level driven from outside; else its pull (up
// reads 1, down 0); a floating pad reads 0.
//
// The library operations return 0 on success or a negative result: -3 bad
// parameter (port above 4, a mask naming no pad or a pad the port lacks), -6
// busy (a pad held by a peripheral through an alternate function), -7 bad
// state (the port was not initialised). The pad-register operations are the
// firmware's own register access and need no initialised port; on the board
// port 4's pads sit in the power controller, here in the same record as the
// rest. Only the interpreter's thread touches the pads.
#pragma once

#include <cstdint>

inline constexpr uint8_t GPIO_PORT_COUNT = 5;
inline constexpr uint8_t gpio_port_pad_count[GPIO_PORT_COUNT] = {32, 32, 32, 10, 2};

// The pads port `port` has, as a mask (0 for a port that does not exist).
constexpr uint32_t gpio_port_pads_mask(uint8_t port) {
    if (port >= GPIO_PORT_COUNT) {
        return 0;
    }
    uint8_t n = gpio_port_pad_count[port];
    return n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}
static_assert(gpio_port_pads_mask(3) == 0x3ff && gpio_port_pads_mask(4) == 0x3 && gpio_port_pads_mask(5) == 0);

enum : int {
    SDK_OK = 0,
    SDK_E_BAD_PARAM = -3,
    SDK_E_BUSY = -6,
    SDK_E_BAD_STATE = -7,
};

enum gpio_func_t : uint8_t {
    GPIO_FUNC_IN = 0,
    GPIO_FUNC_OUT = 1,
    GPIO_FUNC_ALT1 = 2,
    GPIO_FUNC_ALT2 = 3,
    GPIO_FUNC_ALT3 = 4,
    GPIO_FUNC_ALT4 = 5,
};

enum gpio_pull_t : uint8_t {
    GPIO_PULL_NONE = 0,
    GPIO_PULL_UP = 1,
    GPIO_PULL_DOWN = 2,
};

// The pad's I/O voltage rail.
enum gpio_vssel_t : uint8_t {
    GPIO_VSSEL_VDDIO = 0,   // the normal rail
    GPIO_VSSEL_VDDIOH = 1,  // the high rail
};

enum gpio_drvstr_t : uint8_t {
    GPIO_DRVSTR_0 = 0,
    GPIO_DRVSTR_1 = 1,
    GPIO_DRVSTR_2 = 2,
    GPIO_DRVSTR_3 = 3,
};

// A configuration record: the pads of `mask` on `port` all get the same settings.
struct gpio_cfg_t {
    uint8_t port;
    uint32_t mask;
    gpio_func_t func;
    gpio_pull_t pull;
    gpio_vssel_t vssel;
    gpio_drvstr_t drvstr;
};

// ---- library operations -----------------------------------------------------------

// Turns the port on (its clock); once at start-up.
[[nodiscard]] int sdk_gpio_init(uint8_t port);
// Every port initialised; false when one fails (port start-up then aborts).
[[nodiscard]] bool port_gpio_init();
// Function, pull, rail and strength for every pad of cfg->mask. Output
// function turns the output driver on; input and alternate functions turn it
// off (an alternate function's peripheral drives the pad itself).
[[nodiscard]] int sdk_gpio_config(const gpio_cfg_t *cfg);
// GPIO input or output function for the pads of `mask`.
[[nodiscard]] int sdk_gpio_select_input(uint8_t port, uint32_t mask);
[[nodiscard]] int sdk_gpio_select_output(uint8_t port, uint32_t mask);
// The input levels / output latch bits of `mask` (0 for a bad port).
uint32_t sdk_gpio_in_get(uint8_t port, uint32_t mask);
uint32_t sdk_gpio_out_get(uint8_t port, uint32_t mask);
// Output latch bits of `mask` set / cleared (nothing for a bad port).
void sdk_gpio_out_set(uint8_t port, uint32_t mask);
void sdk_gpio_out_clr(uint8_t port, uint32_t mask);
[[nodiscard]] int sdk_gpio_set_vssel(uint8_t port, gpio_vssel_t vssel, uint32_t mask);

// ---- pad registers (the firmware's own access; a bad port or pad is ignored) ---------

// GPIO input function, input buffer on, pulls off, interrupt off, output
// driver off. The latch, strength and rail stay as they are.
void gpio_pad_reset(uint8_t port, uint8_t pad);
void gpio_pad_set_function(uint8_t port, uint8_t pad, gpio_func_t func);
void gpio_pad_set_output_driver(uint8_t port, uint8_t pad, bool enabled);
void gpio_pad_set_input_buffer(uint8_t port, uint8_t pad, bool enabled);
void gpio_pad_set_pull(uint8_t port, uint8_t pad, gpio_pull_t pull);
void gpio_pad_set_strength(uint8_t port, uint8_t pad, gpio_drvstr_t strength);
void gpio_pad_set_interrupt(uint8_t port, uint8_t pad, bool enabled);

// ---- the host's view (tests) ------------------------------------------------------

struct gpio_host_pad_t {
    gpio_func_t func;
    bool input_buffer;
    bool output_driver;
    bool latch;
    gpio_pull_t pull;
    gpio_drvstr_t strength;
    gpio_vssel_t vssel;
    bool interrupt;
    bool level;  // what an input read gives now
};
// A pad's state (all zero for a bad port or pad).
gpio_host_pad_t gpio_host_pad(uint8_t port, uint8_t pad);
bool gpio_host_port_initialised(uint8_t port);
// Something outside drives the pads of `mask` (levels: their bit values),
// or lets them go again.
void gpio_host_drive(uint8_t port, uint32_t mask, uint32_t levels);
void gpio_host_release(uint8_t port, uint32_t mask);
// Everything as at power-up: ports not initialised, pads reset, latches and
// outside drives cleared.
void gpio_host_power_on();

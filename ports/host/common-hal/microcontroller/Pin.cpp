// Pin claims and pad resets.
#include "common-hal/microcontroller/Pin.h"

#include "peripherals/gpio.h"

// Claims are bits: claiming ORs a pin's mask into its port's word, so claiming twice still takes
// only one release. Pad state is separate: reset_pin_number never touches claimed_pins, and its
// callers here clear the bits themselves once the pad is reset.
constinit uint32_t claimed_pins[PIN_PORT_COUNT];

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    return pin == nullptr || (claimed_pins[pin->port] & pin->mask) == 0;
}

void common_hal_mcu_pin_claim(const mcu_pin_obj_t *pin) {
    if (pin != nullptr) {
        claimed_pins[pin->port] |= pin->mask;
    }
}

void common_hal_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin == nullptr) {
        return;
    }
    reset_pin_number(pin->port, mcu_pin_pad(pin));
    claimed_pins[pin->port] &= ~pin->mask;
}

void reset_pin_number(uint8_t port, uint8_t pad) {
    // Guards the raw port number, which unlike a pin object's may be out of range.
    if (port >= PIN_PORT_COUNT) {
        return;
    }
    gpio_pad_reset(port, pad);
}

void reset_all_pins() {
    for (uint8_t port = 0; port < PIN_PORT_COUNT; ++port) {
        for (uint8_t pad = 0; pad < 32; ++pad) {
            reset_pin_number(port, pad);
        }
        claimed_pins[port] = 0;
    }
}

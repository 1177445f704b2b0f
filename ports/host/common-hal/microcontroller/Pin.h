// ports/host/common-hal/microcontroller/Pin.h: which pins are in use, and
// returning pads to their reset state.
//
// A pin is claimed by the object that uses it and reset when that object is
// deinitialised. The claims are one word per GPIO port (bit = pad), kept
// outside the interpreter heap; reset_all_pins releases every claim, so the
// supervisor calls it at start-up and after every program run.
#pragma once

#include <cstdint>

#include "pins.h"

// Bit set = pad in use, indexed by port 0-4.
extern uint32_t claimed_pins[PIN_PORT_COUNT];

// True for a null pin or one whose bit is clear in claimed_pins.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
// Marks the pin in use; null is ignored.
void common_hal_mcu_pin_claim(const mcu_pin_obj_t *pin);
// Resets the pin's pad and releases its claim; null is ignored.
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
// The pad back to its reset state: general-purpose input (buffer on), no
// pulls, no interrupt, output driver off. A port above 4 is ignored.
void reset_pin_number(uint8_t port, uint8_t pad);
// Every pad 0-31 of every port reset, every claim released.
void reset_all_pins();

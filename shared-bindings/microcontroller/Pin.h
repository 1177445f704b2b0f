// shared-bindings/microcontroller/Pin.h: the Pin type and the checks every
// hardware binding makes on the pins it is given.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

extern const ov_obj_type_t mcu_pin_type;

// The pin's name on the board: the key of its first entry in the board
// table (port names come before the aliases); OV_QSTR_Pin when not there.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin);

// obj must be a Pin, else TypeError "%q must be of type %q, not %q".
const mcu_pin_obj_t *validate_obj_is_pin(ov_obj_t obj, qstr arg_name);
// A claimed pin raises ValueError "%q in use" with the pin's board name.
void assert_pin_free(const mcu_pin_obj_t *pin);
// Both checks above.
const mcu_pin_obj_t *validate_obj_is_free_pin(ov_obj_t obj, qstr arg_name);
// None gives null; anything else as validate_obj_is_free_pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ov_obj_t obj, qstr arg_name);
// ValueError "Invalid pins".
[[noreturn]] void raise_ValueError_invalid_pins();

// The Pin type: printed by its board name; the pin checks.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/ovprint.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// Pins are matched to board names by looking their object up in the board module's table, and pin
// arguments pass through a type check and then a claim check before callers get a typed pointer.
// Printing and the in-use error share the same lookup, so both show the same name.
qstr mcu_pin_board_name(const mcu_pin_obj_t *pin) {
    const ov_map_t &map = board_module_globals.map;
    ov_obj_t target = ov_obj_from_ptr(pin);
    // The search is by value, not by key, so it walks the table in order and compares object
    // identity.
    for (size_t i = 0; i < map.used; ++i) {
        if (map.table[i].value == target) {
            return ov_obj_qstr_value(map.table[i].key);
        }
    }
    return OV_QSTR_Pin;
}

const mcu_pin_obj_t *validate_obj_is_pin(ov_obj_t obj, qstr arg_name) {
    return ov_obj_to_ptr<const mcu_pin_obj_t>(ov_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (!common_hal_mcu_pin_is_free(pin)) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q in use"), mcu_pin_board_name(pin));
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ov_obj_t obj, qstr arg_name) {
    // The type check comes first because the claim check reads obj as a pin without testing it.
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ov_obj_t obj, qstr arg_name) {
    // None is tested before the type check, which would reject it with a TypeError.
    if (obj == ov_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

void raise_ValueError_invalid_pins() { ov_arg_error_invalid(OV_QSTR_pins); }

namespace {

void mcu_pin_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "%q.%q", OV_QSTR_board, mcu_pin_board_name(ov_obj_to_ptr<const mcu_pin_obj_t>(self)));
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, OV_QSTR_Pin, OV_TYPE_FLAG_NONE, ov_slot_print(mcu_pin_print));

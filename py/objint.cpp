// py/objint.cpp: the int type and the conversions between ints and C values.
// Values in the 31-bit range are small ints held in the word. Arbitrary-
// precision int objects do not exist yet: until they do, a result outside the
// small range raises OverflowError "small int overflow" instead of promoting,
// and the helpers below that read int objects only ever meet small ints.
#include "py/objint.h"

#include "py/ovprint.h"
#include "py/runtime.h"

[[noreturn]] static void raise_small_int_overflow() {
    ov_raise_OverflowError_varg(OV_ERROR_TEXT("small int overflow"));
}

ov_obj_t ov_obj_new_int(ov_int_t value) {
    if (ov_small_int_fits(value)) {
        return ov_obj_new_small_int(value);
    }
    raise_small_int_overflow();
}

ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value) {
    if (value < 0x40000000u) {
        return ov_obj_new_small_int(ov_int_t(value));
    }
    raise_small_int_overflow();
}

ov_obj_t ov_obj_new_int_from_ll(long long value) {
    if (value >= OV_SMALL_INT_MIN && value <= OV_SMALL_INT_MAX) {
        return ov_obj_new_small_int(ov_int_t(value));
    }
    raise_small_int_overflow();
}

ov_obj_t ov_obj_new_int_from_ull(unsigned long long value) {
    if (value <= static_cast<unsigned long long>(OV_SMALL_INT_MAX)) {
        return ov_obj_new_small_int(ov_int_t(value));
    }
    raise_small_int_overflow();
}

bool ov_obj_int_get_checked_maybe(ov_obj_t self, ov_int_t *value) {
    if (ov_obj_is_small_int(self)) {
        *value = ov_obj_small_int_value(self);
        return true;
    }
    return false;
}

ov_int_t ov_obj_int_get_truncated(ov_obj_t self) {
    ov_int_t v = 0;
    (void)ov_obj_int_get_checked_maybe(self, &v);
    return v;
}

float ov_obj_int_as_float(ov_obj_t self) { return float(ov_obj_int_get_truncated(self)); }

static void int_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "%d", int(ov_obj_int_get_truncated(self)));
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_int, OV_QSTR_int, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(int_print));

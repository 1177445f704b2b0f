// py/objint.h: integers beyond the small-int range.
// Results that fit 31 bits are always small ints; larger ones are int objects.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_new_int(ov_int_t value);
ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value);
ov_obj_t ov_obj_new_int_from_ll(long long value);
ov_obj_t ov_obj_new_int_from_ull(unsigned long long value);
// The value of an exact int object if it fits a machine word.
bool ov_obj_int_get_checked_maybe(ov_obj_t self, ov_int_t *value);
ov_int_t ov_obj_int_get_truncated(ov_obj_t self);
float ov_obj_int_as_float(ov_obj_t self);

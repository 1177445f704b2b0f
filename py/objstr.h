// py/objstr.h: str and bytes objects.
// A str holds UTF-8 bytes; short texts may be interned instead and then are qstr
// words. The stored hash is 0 until computed.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_new_str(const char *data, size_t len);
ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len);
// The bytes of a qstr, str or bytes value.
const uint8_t *ov_obj_str_get_data(ov_obj_t self, size_t *len);
const char *ov_obj_str_get_str(ov_obj_t self);
size_t ov_obj_str_get_hash(ov_obj_t self);
size_t ov_obj_str_get_len(ov_obj_t self);
// Equal contents of two str (or two bytes) values.
bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b);
// The binary_op slot of str and bytes; its presence marks "str or bytes".
ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);

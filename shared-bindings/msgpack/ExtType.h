// shared-bindings/msgpack/ExtType.h: msgpack.ExtType, an extension value: a
// type code and its data. The constructor and the code setter accept only
// codes 0..127 (the application range); unpacking makes ExtType objects for
// every code the format carries, -128..127.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    ov_obj_base_t base;
    int32_t code;
    ov_obj_t data;  // offers the buffer protocol when packed
};
static_assert(ov_record<mod_msgpack_extype_obj_t>);

extern const ov_obj_type_t mod_msgpack_exttype_type;

// A new ExtType; the code is not checked.
ov_obj_t mod_msgpack_exttype_new(int32_t code, ov_obj_t data);

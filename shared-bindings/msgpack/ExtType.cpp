// shared-bindings/msgpack/ExtType.cpp: the ExtType class.
#include "shared-bindings/msgpack/ExtType.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"

// ExtType objects pair an integer code with a data object, and are built here for both scripts and
// the unpacker. The Python constructor checks the code and then calls this function, which checks
// nothing so that negative codes from a message can be represented. After that, scripts read and
// change the two fields through properties, and the code setter applies the range again.
ov_obj_t mod_msgpack_exttype_new(int32_t code, ov_obj_t data) {
    mod_msgpack_extype_obj_t *o = ov_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return ov_obj_from_ptr(o);
}

namespace {

// The cast is unchecked; it relies on self being an ExtType, as it is when the call comes through
// the type's properties.
mod_msgpack_extype_obj_t *native(ov_obj_t self) { return ov_obj_to_ptr<mod_msgpack_extype_obj_t>(self); }

ov_obj_t exttype_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // The order must match allowed_args, because these values index the parsed results.
    enum { ARG_code, ARG_data };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_code, OV_ARG_REQUIRED | OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_data, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    // Both ends are included: 0 and 127 pass, while -1 and 128 raise. The data is stored without a
    // check.
    ov_int_t code = ov_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, OV_QSTR_code);
    return mod_msgpack_exttype_new(code, vals[ARG_data].u_obj);
}

ov_obj_t exttype_get_code(ov_obj_t self) { return ov_obj_new_small_int(native(self)->code); }

ov_obj_t exttype_set_code(ov_obj_t self, ov_obj_t value) {
    // An int too large for a machine word is outside the range as well.
    ov_int_t code = ov_obj_is_exact_type(value, &ov_type_int) ? -1 : ov_obj_get_int(value);
    // The unsigned cast turns negatives into huge values, so one comparison covers both ends: 127
    // passes, 128 fails, and -1, including the one chosen above for oversized ints, fails too.
    if (ov_uint_t(code) > 127) {
        ov_raise_AttributeError(OV_ERROR_TEXT("code outside range 0~127"));
    }
    native(self)->code = code;
    return ov_const_none;
}

ov_obj_t exttype_get_data(ov_obj_t self) { return native(self)->data; }

ov_obj_t exttype_set_data(ov_obj_t self, ov_obj_t value) {
    native(self)->data = value;
    return ov_const_none;
}

OV_DEFINE_CONST_FUN_OBJ_1(exttype_get_code_obj, exttype_get_code);
OV_DEFINE_CONST_FUN_OBJ_2(exttype_set_code_obj, exttype_set_code);
OV_DEFINE_CONST_FUN_OBJ_1(exttype_get_data_obj, exttype_get_data);
OV_DEFINE_CONST_FUN_OBJ_2(exttype_set_data_obj, exttype_set_data);

// The slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
constinit const ov_obj_property_t exttype_code_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&exttype_get_code_obj), OV_ROM_PTR(&exttype_set_code_obj), OV_ROM_NONE}};
constinit const ov_obj_property_t exttype_data_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&exttype_get_data_obj), OV_ROM_PTR(&exttype_set_data_obj), OV_ROM_NONE}};

constinit const ov_rom_map_elem_t exttype_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_code), OV_ROM_PTR(&exttype_code_obj)},
    {OV_ROM_QSTR(OV_QSTR_data), OV_ROM_PTR(&exttype_data_obj)},
};
constinit const ov_obj_dict_t exttype_locals_dict = ov_rom_dict(exttype_locals_dict_table);

}  // namespace

// The accessor flag accompanies the properties in the locals dict, as for Processor.
OV_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, OV_QSTR_ExtType, OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         ov_slot_make_new(exttype_make_new),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&exttype_locals_dict)));

// shared-bindings/msgpack/__init__.cpp: pack, unpack and ExtType.
#include "shared-bindings/msgpack/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/ExtType.h"

namespace {

// Only plain functions and bound methods are taken as handlers.
bool is_function(ov_obj_t o) {
    // The test compares the type's name and not its address, so different function types that
    // share the name function are accepted. Other callables, such as classes, are refused.
    qstr name = ov_obj_get_type_qstr(o);
    return name == OV_QSTR_function || name == OV_QSTR_bound_method;
}

ov_obj_t mod_msgpack_pack(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // The enumeration order must match allowed_args, since it indexes vals.
    enum { ARG_obj, ARG_stream, ARG_default };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_obj, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_stream, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_default, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    ov_obj_t handler = vals[ARG_default].u_obj;
    // The handler is checked before packing starts, so a bad one raises before anything is written
    // to the stream.
    if (handler != ov_const_none && !is_function(handler)) {
        ov_raise_ValueError(OV_ERROR_TEXT("default is not a function"));
    }
    // The stream goes on unchecked; support for writing is a requirement of the packing function.
    common_hal_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, handler);
    return ov_const_none;
}

ov_obj_t mod_msgpack_unpack(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    // ext_hook and use_list can be given by keyword only. Left out, extensions become ExtType
    // objects and arrays become lists.
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_stream, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_ext_hook, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_use_list, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    ov_obj_t hook = vals[ARG_ext_hook].u_obj;
    // A wrong hook is refused before the stream is read, even if the message would turn out to
    // hold no extension.
    if (hook != ov_const_none && !is_function(hook)) {
        ov_raise_ValueError(OV_ERROR_TEXT("ext_hook is not a function"));
    }
    return common_hal_msgpack_unpack(vals[ARG_stream].u_obj, hook, vals[ARG_use_list].u_bool);
}

// The number is the least count of positional arguments: pack needs obj and stream, unpack just
// the stream.
OV_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_pack_obj, 2, mod_msgpack_pack);
OV_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_unpack_obj, 1, mod_msgpack_unpack);

// ExtType is exported next to the functions so that scripts can build extension values for pack
// and recognise those returned by unpack.
constinit const ov_rom_map_elem_t msgpack_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_msgpack)},
    {OV_ROM_QSTR(OV_QSTR_ExtType), OV_ROM_PTR(&mod_msgpack_exttype_type)},
    {OV_ROM_QSTR(OV_QSTR_pack), OV_ROM_PTR(&mod_msgpack_pack_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack), OV_ROM_PTR(&mod_msgpack_unpack_obj)},
};
constinit const ov_obj_dict_t msgpack_module_globals = ov_rom_dict(msgpack_module_globals_table);

}  // namespace

constinit const ov_obj_module_t msgpack_module = {{&ov_type_module},
                                                  const_cast<ov_obj_dict_t *>(&msgpack_module_globals)};

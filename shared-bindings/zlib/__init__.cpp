// shared-bindings/zlib/__init__.cpp: zlib.decompress(data, wbits=0[, bufsize]).
#include "shared-bindings/zlib/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// bufsize is accepted for compatibility and ignored: the output grows as needed.
static ov_obj_t zlib_decompress(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // The order must match the table below, since these names index the parsed values.
    enum { ARG_data, ARG_wbits, ARG_bufsize };
    // Without wbits the value is 0, which selects the zlib wrapper.
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_data, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_wbits, OV_ARG_INT, {.u_int = 0}},
        {OV_QSTR_bufsize, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    ov_buffer_info_t info;
    // Any readable buffer will do, such as bytes or bytearray; other objects raise. The view is
    // borrowed, so the input is not copied here.
    ov_get_buffer_raise(vals[ARG_data].u_obj, &info, OV_BUFFER_READ);
    return shared_module_zlib_decompress(static_cast<const uint8_t *>(info.buf), info.len, vals[ARG_wbits].u_int);
}
// The 1 is the least number of positional arguments, so data has to be passed by position even
// though the table would accept it as a keyword.
static OV_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 1, zlib_decompress);

static constinit const ov_rom_map_elem_t zlib_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_zlib)},
    {OV_ROM_QSTR(OV_QSTR_decompress), OV_ROM_PTR(&zlib_decompress_obj)},
};
static constinit const ov_obj_dict_t zlib_module_globals = ov_rom_dict(zlib_module_globals_table);

constinit const ov_obj_module_t zlib_module = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&zlib_module_globals)};

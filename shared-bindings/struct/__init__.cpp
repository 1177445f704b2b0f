// shared-bindings/struct/__init__.cpp: calcsize, pack, pack_into, unpack and
// unpack_from.
#include "shared-bindings/struct/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Connects Python's struct functions to the shared format code, which parses formats, checks sizes
// and counts and moves the bytes; this layer finds the arguments, the buffers and the offsets.
// Packing follows a fixed order: values are converted first, then the destination's address is
// taken, then the record is written, so no Python code runs while a raw pointer is in use.
// Unpacking needs only a readable buffer, and the two unpack functions differ in whether bytes
// beyond the record are allowed.
ov_obj_t struct_calcsize(ov_obj_t fmt) { return ov_obj_new_int_from_uint(shared_modules_struct_calcsize(fmt)); }

ov_obj_t struct_pack(size_t n_args, const ov_obj_t *args) {
    // args[0] is the format and the rest are values. The function is registered with a minimum of
    // one argument, so n_args - 1 cannot wrap below zero.
    const ov_obj_t *values = shared_modules_struct_prepare_values(args[0], n_args - 1, args + 1);
    size_t size = shared_modules_struct_calcsize(args[0]);
    if (size == 0) {
        // Still checks that no values were given.
        uint8_t none;
        // Start and end are the same address, an empty destination, so the local byte only
        // supplies a valid pointer.
        shared_modules_struct_pack_into(args[0], &none, &none, n_args - 1, values);
        return ov_const_empty_bytes;
    }
    // A new record, zeroed; nothing else sees it until it is returned.
    ov_obj_t bytes = ov_obj_new_str_copy(&ov_type_bytes, nullptr, size);
    // A bytes object is constant to everyone else; writing into its storage here, before it is
    // returned, saves building the record elsewhere and copying it.
    auto *p = const_cast<uint8_t *>(ov_obj_to_ptr<ov_obj_str_t>(bytes)->data);
    shared_modules_struct_pack_into(args[0], p, p + size, n_args - 1, values);
    return bytes;
}

// An offset into a buffer of len bytes, negative counting from its end; one
// outside the buffer raises `msg`.
size_t buffer_offset(ov_int_t offset, size_t len, ov_rom_error_text_t msg) {
    // Computed in a wider signed type so that a negative sum shows up as negative. With len 10, -4
    // becomes 6 and -11 becomes -1, which raises. An offset of 10 is accepted and leaves zero
    // bytes, so whether the record fits is for the format code to decide.
    long long pos = offset < 0 ? (long long)len + offset : offset;
    if (pos < 0 || (unsigned long long)pos > len) {
        ov_raise_RuntimeError(msg);
    }
    return size_t(pos);
}

// The arguments are format, buffer, offset and then the values; the registered minimum of three
// keeps n_args - 3 from wrapping.
ov_obj_t struct_pack_into(size_t n_args, const ov_obj_t *args) {
    // Before the buffer's address is taken: converting a value may run code
    // that resizes the buffer.
    ov_int_t offset_arg = ov_obj_get_int(args[2]);
    const ov_obj_t *values = shared_modules_struct_prepare_values(args[0], n_args - 3, args + 3);
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[1], &info, OV_BUFFER_WRITE);
    size_t offset = buffer_offset(offset_arg, info.len, OV_ERROR_TEXT("Buffer too small"));
    auto *p = static_cast<uint8_t *>(info.buf);
    // The end passed is that of the whole buffer, not of the record, so a record that does not fit
    // is refused before the first byte is written.
    shared_modules_struct_pack_into(args[0], p + offset, p + info.len, n_args - 3, values);
    return ov_const_none;
}

// The third argument is accepted and ignored.
ov_obj_t struct_unpack(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[1], &info, OV_BUFFER_READ);
    // With true the buffer must be exactly one record long; trailing bytes are an error here,
    // unlike in unpack_from.
    return shared_modules_struct_unpack_from(args[0], static_cast<const uint8_t *>(info.buf), info.len, true);
}

ov_obj_t struct_unpack_from(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_format, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_buffer, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_offset, OV_ARG_INT, {.u_int = 0}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    ov_buffer_info_t info;
    ov_get_buffer_raise(vals[ARG_buffer].u_obj, &info, OV_BUFFER_READ);
    size_t offset = buffer_offset(vals[ARG_offset].u_int, info.len, OV_ERROR_TEXT("buffer too small"));
    // The subtraction cannot wrap, because buffer_offset() never returns more than info.len. A
    // 12-byte buffer at offset 4 leaves 8 bytes, enough for a record of up to 8; false lets any
    // excess go unread.
    return shared_modules_struct_unpack_from(vals[ARG_format].u_obj, static_cast<const uint8_t *>(info.buf) + offset,
                                             info.len - offset, false);
}

OV_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);
OV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);
OV_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);
// Only one positional argument is demanded here, so the buffer may be given by keyword; the
// argument table still makes both format and buffer required.
OV_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 1, struct_unpack_from);

constinit const ov_rom_map_elem_t struct_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_struct)},
    {OV_ROM_QSTR(OV_QSTR_calcsize), OV_ROM_PTR(&struct_calcsize_obj)},
    {OV_ROM_QSTR(OV_QSTR_pack), OV_ROM_PTR(&struct_pack_obj)},
    {OV_ROM_QSTR(OV_QSTR_pack_into), OV_ROM_PTR(&struct_pack_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack), OV_ROM_PTR(&struct_unpack_obj)},
    {OV_ROM_QSTR(OV_QSTR_unpack_from), OV_ROM_PTR(&struct_unpack_from_obj)},
};
constinit const ov_obj_dict_t struct_module_globals = ov_rom_dict(struct_module_globals_table);

}  // namespace

constinit const ov_obj_module_t struct_module = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&struct_module_globals)};

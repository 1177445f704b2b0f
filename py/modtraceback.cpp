// py/modtraceback.cpp: the traceback module, printing an exception with its
// traceback to the console, to a stream or into a string.
#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

enum { ARG_VALUE, ARG_TB, ARG_LIMIT, ARG_FILE, ARG_CHAIN, ARG_COUNT };

// The exception itself is positional-only and is taken off before parsing.
constinit const ov_arg_t traceback_allowed[] = {
    {uint16_t(OV_QSTR_value), OV_ARG_OBJ, {.u_rom_obj = OV_OBJ_NULL}},
    {uint16_t(OV_QSTR_tb), OV_ARG_OBJ, {.u_rom_obj = OV_OBJ_NULL}},
    {uint16_t(OV_QSTR_limit), OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {uint16_t(OV_QSTR_file), OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {uint16_t(OV_QSTR_chain), OV_ARG_BOOL, {.u_bool = true}},
};

// The fields that printing with other options changes for a while.
struct saved_fields_t {
    ov_obj_exception_t *native;
    ov_obj_traceback_t *traceback;
    ov_obj_exception_t *context;
    ov_obj_exception_t *cause;
};

void restore_fields(void *data) {
    const saved_fields_t *saved = static_cast<const saved_fields_t *>(data);
    saved->native->traceback = saved->traceback;
    saved->native->context = saved->context;
    saved->native->cause = saved->cause;
}

// Each piece of text goes to the stream's write method; `data` holds the
// loaded method pair.
void stream_write_strn(void *data, const char *str, size_t len) {
    const ov_obj_t *method = static_cast<const ov_obj_t *>(data);
    ov_obj_t call[3] = {method[0], method[1], ov_obj_new_str(str, len)};
    ov_call_method_n_kw(1, 0, call);
}

// Shared by both functions: parses the arguments and prints to `print`, or
// to the stream given as `file` when `print` is null.
void print_with_options(const ov_print_t *print, size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[ARG_COUNT];
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, ARG_COUNT, traceback_allowed, vals);

    ov_obj_t exc = vals[ARG_VALUE].u_obj != OV_OBJ_NULL ? vals[ARG_VALUE].u_obj : args[0];
    if (!ov_obj_is_exception_instance(exc)) {
        ov_raise_TypeError(OV_ERROR_TEXT("invalid exception"));
    }

    ov_obj_t file = vals[ARG_FILE].u_obj;
    ov_obj_t write_method[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_print_t stream_print = {write_method, stream_write_strn};
    if (file != ov_const_none) {
        if (print != nullptr) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), qstr(OV_QSTR_file));
        }
        // A stream is written through its protocol record, anything else
        // through its write method.
        if (ov_get_stream(file) != nullptr) {
            ov_get_stream_raise(file, OV_STREAM_OP_WRITE);
            stream_print = {ov_obj_to_ptr(file), ov_stream_write_adaptor};
        } else {
            ov_load_method_maybe(file, OV_QSTR_write, write_method);
            if (write_method[0] == OV_OBJ_NULL) {
                ov_raise_msg(&ov_type_OSError, OV_ERROR_TEXT("stream operation not supported"));
            }
        }
        print = &stream_print;
    } else if (print == nullptr) {
        print = &ov_plat_print;
    }

    ov_obj_t limit_obj = vals[ARG_LIMIT].u_obj;
    ov_int_t limit = limit_obj == ov_const_none ? 0 : ov_obj_get_int(limit_obj);

    ov_obj_exception_t *native = ov_obj_exception_get_native(exc);
    saved_fields_t saved = {native, native->traceback, native->context, native->cause};
    if (!vals[ARG_CHAIN].u_bool) {
        native->cause = nullptr;
        native->context = nullptr;
    }
    ov_obj_t tb = vals[ARG_TB].u_obj;
    if (tb != OV_OBJ_NULL) {
        if (tb != ov_const_none && (limit_obj == ov_const_none || limit != 0)) {
            if (!ov_obj_is_type(tb, &ov_type_traceback)) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), qstr(OV_QSTR_tb),
                                        qstr(OV_QSTR_traceback), ov_obj_get_type_qstr(tb));
            }
            native->traceback = ov_obj_to_ptr<ov_obj_traceback_t>(tb);
        } else {
            native->traceback = const_cast<ov_obj_traceback_t *>(&ov_const_empty_traceback_obj);
        }
    }
    // A stream's write can raise: the exception gets its own fields back anyway.
    ov_with_cleanup(restore_fields, &saved, [&] { ov_obj_print_exception_with_limit(print, exc, limit); });
}

ov_obj_t traceback_format_exception(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 0, &print);
    print_with_options(&print, n_args, args, kw_args);
    ov_obj_t text = ov_obj_new_str(vstr_str(&vstr), vstr_len(&vstr));
    vstr_clear(&vstr);
    return ov_obj_new_list(1, &text);
}
OV_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

ov_obj_t traceback_print_exception(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    print_with_options(nullptr, n_args, args, kw_args);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

constinit const ov_rom_map_elem_t traceback_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_traceback)},
    {OV_ROM_QSTR(OV_QSTR_format_exception), OV_ROM_PTR(&traceback_format_exception_obj)},
    {OV_ROM_QSTR(OV_QSTR_print_exception), OV_ROM_PTR(&traceback_print_exception_obj)},
};
constinit const ov_obj_dict_t traceback_module_globals = ov_rom_dict(traceback_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_traceback = {{&ov_type_module},
                                                       const_cast<ov_obj_dict_t *>(&traceback_module_globals)};

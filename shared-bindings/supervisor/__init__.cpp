// The supervisor module. A thin layer: every function reads or sets state
// that the supervisor owns and keeps outside the collected heap, so nothing
// here outlives the run on the heap.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>
#include <iterator>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/supervisor/SafeModeReason.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/reload.h"
#include "supervisor/run_state.h"
#include "supervisor/settings.h"
#include "supervisor/shared/usb/identification.h"
#include "supervisor/status_bar.h"

namespace {

// Turns Python calls into requests on the supervisor. A typical function parses its arguments,
// validates them, and only then calls the supervisor or shared-module routine that does the work,
// so a bad argument raises before any state changes. Failures come back as a status or a false
// result and are turned into Python exceptions here. The globals table at the end ties each name a
// script sees to its function object, type or shared instance.
ov_obj_t supervisor_reload() {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// str, bytes or None; anything else is a TypeError naming the argument.
void check_path_type(ov_obj_t o, qstr arg_name) {
    // None passes because both callers give it a meaning: an empty name for filename, and no
    // directory at all for working_directory.
    if (o != ov_const_none && !ov_obj_is_str_or_bytes(o)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, OV_QSTR_str,
                                OV_QSTR_None, ov_obj_get_type_qstr(o));
    }
}

// os.stat(path) succeeds; whatever it raises means no.
bool path_exists(ov_obj_t path) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when an exception jumps back here. Only
    // the normal path pops, because a raise has already unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        // The stat result is dropped, as only success counts. A directory therefore passes as well
        // as a file.
        ov_call_function_1(ov_load_attr(ov_obj_from_ptr(&os_module), OV_QSTR_stat), path);
        nlr_pop();
        return true;
    }
    return false;
}

// These index both the argument table and the parsed values, so the order must match the table.
// The flags have to stay together at the end, since the option loop counts on from
// ARG_reload_on_success.
enum {
    ARG_filename,
    ARG_working_directory,
    ARG_reload_on_success,
    ARG_reload_on_error,
    ARG_sticky_on_success,
    ARG_sticky_on_error,
    ARG_sticky_on_reload,
};
// Only filename may be given by position; the other arguments are keyword-only and default to None
// or false.
constinit const ov_arg_t set_next_code_file_args[] = {
    {OV_QSTR_filename, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_working_directory, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_reload_on_success, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    {OV_QSTR_reload_on_error, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    {OV_QSTR_sticky_on_success, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    {OV_QSTR_sticky_on_error, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    {OV_QSTR_sticky_on_reload, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
};
// The option bit of each flag argument, in argument order.
constinit const uint8_t set_next_code_file_option_bits[] = {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD,
};
// With 7 arguments and the first flag at index 2, there must be 5 option bits. This catches a flag
// added to one table alone, but not two entries in a different order.
static_assert(std::size(set_next_code_file_option_bits) == std::size(set_next_code_file_args) - ARG_reload_on_success);

ov_obj_t supervisor_set_next_code_file(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[std::size(set_next_code_file_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(set_next_code_file_args), set_next_code_file_args, vals);
    ov_obj_t filename = vals[ARG_filename].u_obj;
    ov_obj_t working_directory = vals[ARG_working_directory].u_obj;
    // The types are checked before any path is looked up, because path_exists swallows every
    // exception and would report a wrong type as a missing file.
    check_path_type(filename, OV_QSTR_filename);
    check_path_type(working_directory, OV_QSTR_working_directory);
    if (filename == ov_const_none) {
        // None becomes a zero-length str, so the lookup and the storing below can treat both cases
        // alike.
        filename = ov_obj_new_str("", 0);
    }
    if (!path_exists(filename)) {
        ov_raise_ValueError(OV_ERROR_TEXT("File not found"));
    }
    // A null pointer tells the supervisor that no working directory was given.
    const char *wd_text = nullptr;
    size_t wd_len = 0;
    if (working_directory != ov_const_none) {
        if (!path_exists(working_directory)) {
            ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_working_directory);
        }
        wd_text = reinterpret_cast<const char *>(ov_obj_str_get_data(working_directory, &wd_len));
    }
    uint8_t options = 0;
    // Passing only reload_on_error=True is found at i = 1: index 2 + 1 is ARG_reload_on_error, and
    // entry 1 of the bit table is its option.
    for (size_t i = 0; i < std::size(set_next_code_file_option_bits); ++i) {
        if (vals[ARG_reload_on_success + i].u_bool) {
            options |= set_next_code_file_option_bits[i];
        }
    }
    size_t name_len;
    const char *name = reinterpret_cast<const char *>(ov_obj_str_get_data(filename, &name_len));
    size_t block_size;
    // On failure block_size holds the size that could not be allocated, and it goes into the
    // MemoryError. It is not read on success.
    if (!shared_module_supervisor_set_next_code_file(name, name_len, wd_text, wd_len, options, &block_size)) {
        m_malloc_fail(block_size);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// A small int lives in the object word itself, so polling the ticks allocates nothing. The tick
// value has to lie within the small int range.
ov_obj_t supervisor_ticks_ms() { return ov_obj_new_small_int(ov_int_t(shared_module_supervisor_ticks_ms())); }
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// The kept text is only lent: the str points at it, so a long report costs
// no heap. It stays in place until the supervisor's next teardown, after the
// str has gone with the heap.
ov_obj_t supervisor_get_previous_traceback() {
    const char *text = prev_traceback_string;
    // No report and an empty report both give None.
    if (text == nullptr || text[0] == 0) {
        return ov_const_none;
    }
    // Only the str header is allocated. A hash of 0 means not yet computed, so it is worked out on
    // first use.
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, &ov_type_str);
    o->hash = 0;
    o->len = strlen(text);
    o->data = reinterpret_cast<const uint8_t *>(text);
    return ov_obj_from_ptr(o);
}
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

ov_obj_t supervisor_get_setting(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_default, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[std::size(allowed_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(allowed_args), allowed_args, vals);
    const char *key = ov_obj_str_get_str(vals[ARG_key].u_obj);
    ov_obj_t value;
    // The value is used only when the status is SETTINGS_OK; the other paths leave it unread.
    settings_err_t err = settings_get_obj(key, &value);
    switch (err) {
        case SETTINGS_OK:
            return value;
        // Settings that cannot be opened count the same as a missing key: the caller gets the
        // default, or None if it gave none.
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND:
            return vals[ARG_default].u_obj;
        // Any other status raises instead of returning the default, so a setting that is there but
        // unusable does not pass for an absent one.
        default:
            ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_value);
    }
}
OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 0, supervisor_get_setting);

// The board's terminal is the host's; it has no pixels to resize.
ov_obj_t supervisor_reset_terminal(ov_obj_t x_pixels, ov_obj_t y_pixels) {
    (void)x_pixels;
    (void)y_pixels;
    ov_raise_NotImplementedError(nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// A name argument: null for None (the board's default), else the bytes of a
// readable buffer of at most USB_IDENTIFICATION_NAME_MAX bytes.
const char *checked_usb_name(ov_obj_t o, qstr arg_name, size_t *len) {
    *len = 0;
    // The length was already set to 0, so the caller has a defined length on this path too.
    if (o == ov_const_none) {
        return nullptr;
    }
    ov_buffer_info_t info;
    ov_get_buffer_raise(o, &info, OV_BUFFER_READ);
    // The limit counts bytes, not characters: a character that takes two bytes in UTF-8 counts
    // twice.
    ov_arg_validate_length_range(ov_int_t(info.len), 0, USB_IDENTIFICATION_NAME_MAX, arg_name);
    *len = info.len;
    // An empty buffer may have no address; it still means "no name", not the default.
    return info.len == 0 ? "" : static_cast<const char *>(info.buf);
}

// Everything is checked before anything is stored, so a rejected call leaves
// the identification as it was.
ov_obj_t supervisor_set_usb_identification(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_manufacturer, ARG_product, ARG_vid, ARG_pid };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_manufacturer, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_product, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_vid, OV_ARG_INT, {.u_int = -1}},
        {OV_QSTR_pid, OV_ARG_INT, {.u_int = -1}},
    };
    ov_arg_val_t vals[std::size(allowed_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(allowed_args), allowed_args, vals);
    // -1 stands for an ID that was left out, which keeps 0 to 0xffff free as real values. Both -2
    // and 0x10000 are rejected.
    ov_int_t vid = ov_arg_validate_int_range(vals[ARG_vid].u_int, -1, 0xffff, OV_QSTR_vid);
    ov_int_t pid = ov_arg_validate_int_range(vals[ARG_pid].u_int, -1, 0xffff, OV_QSTR_pid);
    size_t manufacturer_len;
    // The pointer is borrowed from the argument's own buffer, which the caller's arguments keep
    // alive during this call.
    const char *manufacturer = checked_usb_name(vals[ARG_manufacturer].u_obj, OV_QSTR_manufacturer, &manufacturer_len);
    size_t product_len;
    const char *product = checked_usb_name(vals[ARG_product].u_obj, OV_QSTR_product, &product_len);
    // The casts lose nothing, since both IDs were limited to -1 to 0xffff above. A false result is
    // reported as a failed allocation of one identification record.
    if (!usb_identification_set(int32_t(vid), int32_t(pid), manufacturer, manufacturer_len, product, product_len)) {
        m_malloc_fail(sizeof(usb_identification_t));
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// A function becomes reachable from Python only through its entry here, which points to the
// function object and not to the C++ function.
constinit const ov_rom_map_elem_t supervisor_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_supervisor)},
    {OV_ROM_QSTR(OV_QSTR_runtime), OV_ROM_PTR(&supervisor_runtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_reload), OV_ROM_PTR(&supervisor_reload_obj)},
    {OV_ROM_QSTR(OV_QSTR_RunReason), OV_ROM_PTR(&supervisor_run_reason_type)},
    {OV_ROM_QSTR(OV_QSTR_SafeModeReason), OV_ROM_PTR(&supervisor_safe_mode_reason_type)},
    {OV_ROM_QSTR(OV_QSTR_set_next_code_file), OV_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {OV_ROM_QSTR(OV_QSTR_ticks_ms), OV_ROM_PTR(&supervisor_ticks_ms_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_previous_traceback), OV_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_setting), OV_ROM_PTR(&supervisor_get_setting_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_terminal), OV_ROM_PTR(&supervisor_reset_terminal_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_usb_identification), OV_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {OV_ROM_QSTR(OV_QSTR_status_bar), OV_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
constinit const ov_obj_dict_t supervisor_module_globals = ov_rom_dict(supervisor_module_globals_table);

}  // namespace

// The cast only fits the field's pointer type; the dict is constant and must not be written
// through it.
constinit const ov_obj_module_t supervisor_module = {{&ov_type_module},
                                                     const_cast<ov_obj_dict_t *>(&supervisor_module_globals)};

// The getpass module: getpass(prompt=None, stream=None).
#include <iterator>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovhal.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/getpass/__init__.h"

// Writes a prompt and then reads the password through shared_module_getpass_getpass. The `stream`
// argument affects only where the prompt goes; it is not handed to the function that reads.
extern const ov_obj_module_t ov_module_getpass;

namespace {

enum { ARG_prompt, ARG_stream };
constinit const ov_arg_t getpass_args[] = {
    {OV_QSTR_prompt, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_stream, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
};

ov_obj_t getpass_getpass(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[std::size(getpass_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(getpass_args), getpass_args, vals);
    const char *prompt = "Password: ";
    // The length of the default text, counting the colon and the trailing space; it must change
    // together with that text. A prompt from the caller overwrites both values.
    size_t prompt_len = 10;
    if (vals[ARG_prompt].u_obj != ov_const_none) {
        prompt = reinterpret_cast<const char *>(ov_obj_str_get_data(vals[ARG_prompt].u_obj, &prompt_len));
    }
    // The prompt is plain text: nothing in it is a format directive.
    ov_obj_t stream = vals[ARG_stream].u_obj;
    if (stream != ov_const_none) {
        // Raises if the object is not a stream that can be written, before any output or reading
        // takes place.
        ov_get_stream_raise(stream, OV_STREAM_OP_WRITE);
        ov_stream_write_adaptor(ov_obj_to_ptr(stream), prompt, prompt_len);
    } else {
        // Output goes by length, so a prompt containing a zero byte is not cut short there.
        ov_hal_stdout_tx_strn(prompt, prompt_len);
    }
    return shared_module_getpass_getpass();
}
OV_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

constinit const ov_rom_map_elem_t getpass_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_getpass)},
    {OV_ROM_QSTR(OV_QSTR_getpass), OV_ROM_PTR(&getpass_getpass_obj)},
};
constinit const ov_obj_dict_t getpass_module_globals = ov_rom_dict(getpass_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_getpass = {{&ov_type_module},
                                                     const_cast<ov_obj_dict_t *>(&getpass_module_globals)};

// The codeop module: compile_command(source, filename="<input>", symbol="single")
// gives None while the source needs more lines (the REPL's continuation
// rule), else what the built-in compile() makes of it.
#include <iterator>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

// Decides whether source text is complete and, if so, compiles it. The arguments are parsed, the
// source is tested with the continuation check of the REPL, and only then is the built-in compile
// called, so its result or exception reaches the caller directly.
extern const ov_obj_module_t ov_module_codeop;

namespace {

enum { ARG_source, ARG_filename, ARG_symbol };
constinit const ov_arg_t compile_command_args[] = {
    {OV_QSTR_source, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_filename, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR__lt_input_gt_)}},
    {OV_QSTR_symbol, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_single)}},
};

// Registered with a minimum of 0 positional arguments, so that `source` may also be given by
// keyword; the table above is what makes it required.
ov_obj_t codeop_compile_command(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[std::size(compile_command_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(compile_command_args), compile_command_args, vals);
    // Has to come before the continuation check, which reads the object as a string.
    ov_obj_t source = ov_arg_validate_type_string(vals[ARG_source].u_obj, OV_QSTR_source);
    if (ov_repl_continue_with_input(ov_obj_str_get_str(source))) {
        return ov_const_none;
    }
    // The built-in itself, whatever a program stored under its name.
    ov_map_elem_t *compile = ov_map_lookup(const_cast<ov_map_t *>(&ov_module_builtins_globals.map),
                                           ov_obj_new_qstr(OV_QSTR_compile), OV_MAP_LOOKUP);
    // The order is that of compile's positional parameters: source, filename, mode. Filename and
    // symbol are not checked here, so objections to them come from compile.
    ov_obj_t call[3] = {source, vals[ARG_filename].u_obj, vals[ARG_symbol].u_obj};
    return ov_call_function_n_kw(compile->value, 3, 0, call);
}
OV_DEFINE_CONST_FUN_OBJ_KW(codeop_compile_command_obj, 0, codeop_compile_command);

constinit const ov_rom_map_elem_t codeop_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_codeop)},
    {OV_ROM_QSTR(OV_QSTR_compile_command), OV_ROM_PTR(&codeop_compile_command_obj)},
};
constinit const ov_obj_dict_t codeop_module_globals = ov_rom_dict(codeop_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_codeop = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&codeop_module_globals)};

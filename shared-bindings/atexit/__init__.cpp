// The atexit module: functions to run when the program (or the REPL) ends.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/atexit/__init__.h"

// Exposes register and unregister to Python and leaves the list of functions to
// shared_module_atexit. Registration tests that the object is callable before passing it on, so a
// bad one raises at once and not when the program ends.
extern const ov_obj_module_t ov_module_atexit;

namespace {

ov_obj_t atexit_register(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_obj_t func = args[0];
    if (!ov_obj_is_callable(func)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), ov_obj_get_type_qstr(func));
    }
    // The function itself is args[0]; the remaining positional arguments and the keywords go along
    // with it.
    shared_module_atexit_register(func, n_args - 1, args + 1, kw_args);
    // Returning the function lets register serve as a decorator without replacing the decorated
    // name.
    return func;
}
OV_DEFINE_CONST_FUN_OBJ_KW(atexit_register_obj, 1, atexit_register);

ov_obj_t atexit_unregister(ov_obj_t func) {
    shared_module_atexit_unregister(func);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(atexit_unregister_obj, atexit_unregister);

constinit const ov_rom_map_elem_t atexit_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_atexit)},
    {OV_ROM_QSTR(OV_QSTR_register), OV_ROM_PTR(&atexit_register_obj)},
    {OV_ROM_QSTR(OV_QSTR_unregister), OV_ROM_PTR(&atexit_unregister_obj)},
};
constinit const ov_obj_dict_t atexit_module_globals = ov_rom_dict(atexit_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_atexit = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&atexit_module_globals)};

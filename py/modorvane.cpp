// py/modorvane.cpp: the orvane module.
// const() is the identity at run time; the compiler folds `x = const(...)`
// at module level itself, so the call only runs where it cannot.
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objmodule.h"

static ov_obj_t orvane_const(ov_obj_t value) { return value; }
static OV_DEFINE_CONST_FUN_OBJ_1(orvane_const_obj, orvane_const);

static constinit const ov_rom_map_elem_t orvane_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_orvane)},
    {OV_ROM_QSTR(OV_QSTR_const), OV_ROM_PTR(&orvane_const_obj)},
};
static constinit const ov_obj_dict_t orvane_module_globals = ov_rom_dict(orvane_module_globals_table);

constinit const ov_obj_module_t ov_module_orvane = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&orvane_module_globals)};

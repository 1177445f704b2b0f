// py/modarray.cpp: the array module, which holds the array type.
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objmodule.h"

// Builds the `array` module as constant data: a table with its name and single type, wrapped in a
// fixed dict that the module object points at.
static constinit const ov_rom_map_elem_t array_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_array)},
    {OV_ROM_QSTR(OV_QSTR_array), OV_ROM_PTR(&ov_type_array)},
};
static constinit const ov_obj_dict_t array_module_globals = ov_rom_dict(array_module_globals_table);

extern const ov_obj_module_t ov_module_array;
// The cast only fits the field's non-const type; the dict stays constant.
constinit const ov_obj_module_t ov_module_array = {{&ov_type_module},
                                                   const_cast<ov_obj_dict_t *>(&array_module_globals)};

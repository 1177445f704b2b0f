// py/modcollections.cpp: the collections module.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"

// Only the address of this type goes into the table below, so a declaration is enough.
extern const ov_obj_type_t ov_type_deque;

static OV_DEFINE_CONST_FUN_OBJ_2(collections_namedtuple_obj, ov_obj_new_namedtuple_type_from_args);

static constinit const ov_rom_map_elem_t collections_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_collections)},
    {OV_ROM_QSTR(OV_QSTR_namedtuple), OV_ROM_PTR(&collections_namedtuple_obj)},
    {OV_ROM_QSTR(OV_QSTR_deque), OV_ROM_PTR(&ov_type_deque)},
    {OV_ROM_QSTR(OV_QSTR_OrderedDict), OV_ROM_PTR(&ov_type_ordereddict)},
};
static constinit const ov_obj_dict_t collections_module_globals = ov_rom_dict(collections_module_globals_table);

// A const object at namespace scope has internal linkage in C++ unless it was first declared
// extern, so without this declaration the definition below would be invisible to other source
// files.
extern const ov_obj_module_t ov_module_collections;
// The cast only fits the pointer type: the dict is constant and must never be written through it.
constinit const ov_obj_module_t ov_module_collections = {{&ov_type_module},
                                                         const_cast<ov_obj_dict_t *>(&collections_module_globals)};

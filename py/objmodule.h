// py/objmodule.h: module objects and the built-in module table.
//
// A module is its globals dict (ov_obj_module_t in py/obj.h). A module made
// at run time (an imported file, a package) has a heap dict holding at least
// __name__ and is registered in sys.modules under its full dotted name. A
// built-in module's globals are a read-only dict in constant memory; the few
// built-in modules with mutable attributes answer them through a hook.
//
// The built-in modules are listed once, in py/modules.def, which makes two
// constant tables: modules that always win over a file of the same name, and
// "extensible" ones that a file found on sys.path replaces.
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t ov_type_module;

// The module `name` of sys.modules, or a new one (globals {__name__: name})
// registered there.
ov_obj_t ov_obj_new_module(qstr module_name);

inline ov_obj_dict_t *ov_obj_module_get_globals(ov_obj_t self) {
    return ov_obj_to_ptr<ov_obj_module_t>(self)->globals;
}

// The built-in module `name` from the chosen table, or null. A module whose
// globals define __init__ has it called (without arguments) on every lookup.
// `usys` gives sys.
ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible);

// The two tables, name -> module, in the order of py/modules.def.
extern const ov_obj_dict_t ov_builtin_module_dict;
extern const ov_obj_dict_t ov_builtin_extensible_module_dict;

// For built-in modules with a few mutable attributes: `keys` is a list of
// qstrs ended by 0 and `values` the matching slots. A load of one of the names
// reads its slot; a store or delete writes it (null for delete).
void ov_module_generic_attr(qstr attr, ov_obj_t *dest, const uint16_t *keys, ov_obj_t *values);

// The module record of __main__, whose globals are the interpreter's main dict.
extern const ov_obj_module_t ov_module___main__;

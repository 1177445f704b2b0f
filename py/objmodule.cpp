// py/objmodule.cpp: module objects, the built-in module table and __main__.
#include "py/objmodule.h"

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// ---- the module type ------------------------------------------------------------

static ov_obj_t module_global(const ov_obj_module_t *self, qstr name) {
    // A plain lookup that inserts nothing, so it also works on the read-only globals of built-in
    // modules. Absence comes back as null, which callers test before using the value.
    ov_map_elem_t *elem = ov_map_lookup(&self->globals->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
    return elem != nullptr ? elem->value : OV_OBJ_NULL;
}

// A module's globals can be reassigned by Python code, so both names are checked before use: a
// missing or non-str __name__ prints as "?", and a __file__ that is not a str is left out.
static void module_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_module_t *self = ov_obj_to_ptr<const ov_obj_module_t>(self_in);
    ov_obj_t name = module_global(self, OV_QSTR___name__);
    const char *name_text = name != OV_OBJ_NULL && ov_obj_is_str(name) ? ov_obj_str_get_str(name) : "?";
    ov_obj_t file = module_global(self, OV_QSTR___file__);
    if (file != OV_OBJ_NULL && ov_obj_is_str(file)) {
        ov_printf(print, "<module '%s' from '%s'>", name_text, ov_obj_str_get_str(file));
    } else {
        ov_printf(print, "<module '%s'>", name_text);
    }
}

// Tries the sources in order of precedence and stops at the first that answers: builtins
// overrides, the module's globals, __dict__, a module-level __getattr__, then the hook for sys. If
// none answers, dest stays as it came, with dest[0] null.
static void module_load_attr(ov_obj_module_t *self, qstr attr, ov_obj_t *dest) {
    // Names stored into builtins shadow its table, as they do for bare names.
    if (self == &ov_module_builtins && OV_STATE_VM(ov_module_builtins_override_dict) != nullptr) {
        ov_obj_t value = ov_obj_dict_get_maybe(ov_obj_from_ptr(OV_STATE_VM(ov_module_builtins_override_dict)),
                                               ov_obj_new_qstr(attr));
        if (value != OV_OBJ_NULL) {
            dest[0] = value;
            return;
        }
    }
    ov_obj_t value = module_global(self, attr);
    if (value != OV_OBJ_NULL) {
        dest[0] = value;
        return;
    }
    // Reached only after the globals lookup, so a global that is itself named __dict__ wins over
    // the dict object.
    if (attr == OV_QSTR___dict__) {
        dest[0] = ov_obj_from_ptr(self->globals);
        return;
    }
    // The globals were already searched for attr, so arriving here with __getattr__ itself means
    // the module has none and a second lookup would find nothing.
    if (attr != OV_QSTR___getattr__) {
        ov_obj_t getattr = module_global(self, OV_QSTR___getattr__);
        if (getattr != OV_OBJ_NULL) {
            dest[0] = ov_call_function_1(getattr, ov_obj_new_qstr(attr));
            return;
        }
    }
    if (self == &ov_module_sys) {
        ov_module_sys_attr(attr, dest);
    }
}

// dest carries both the request and the answer. A null dest[0] on entry asks for a load; otherwise
// it is a store of dest[1], or a delete when dest[1] is null. A store or delete reports success by
// setting dest[0] to null.
static void module_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_module_t *self = ov_obj_to_ptr<ov_obj_module_t>(self_in);
    if (dest[0] == OV_OBJ_NULL) {
        module_load_attr(self, attr, dest);
        return;
    }
    ov_obj_dict_t *dict = self->globals;
    // Read-only globals cannot take the change, so it goes elsewhere or is refused: sys answers
    // through its hook, builtins redirects to the override dict, and other built-in modules leave
    // dest[0] set.
    if (dict->map.is_fixed) {
        if (self == &ov_module_sys) {
            ov_module_sys_attr(attr, dest);
            return;
        }
        if (self != &ov_module_builtins) {
            // Left unanswered: the store is refused with "can't set attribute".
            return;
        }
        // Names stored into builtins become built-in names everywhere.
        if (OV_STATE_VM(ov_module_builtins_override_dict) == nullptr) {
            // Created on the first store or delete; until then the pointer is null and
            // module_load_attr skips the override lookup.
            OV_STATE_VM(ov_module_builtins_override_dict) = ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_new_dict(1));
        }
        dict = OV_STATE_VM(ov_module_builtins_override_dict);
    }
    if (dest[1] == OV_OBJ_NULL) {
        ov_obj_dict_delete(ov_obj_from_ptr(dict), ov_obj_new_qstr(attr));
    } else {
        ov_obj_dict_store(ov_obj_from_ptr(dict), ov_obj_new_qstr(attr), dest[1]);
    }
    dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_module, OV_QSTR_module, OV_TYPE_FLAG_NONE, ov_slot_print(module_print),
                         ov_slot_attr(module_attr));

// Calling this twice with one name gives the same object: an existing entry is returned as it is,
// with its globals untouched.
ov_obj_t ov_obj_new_module(qstr module_name) {
    ov_obj_t name = ov_obj_new_qstr(module_name);
    ov_obj_t modules = ov_obj_from_ptr(&OV_STATE_VM(ov_loaded_modules_dict));
    ov_obj_t existing = ov_obj_dict_get_maybe(modules, name);
    if (existing != OV_OBJ_NULL) {
        return existing;
    }
    ov_obj_module_t *o = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
    // Holds null until the dict exists, because ov_obj_new_dict allocates while this record is
    // already live.
    o->globals = nullptr;
    o->globals = ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_new_dict(1));
    ov_obj_dict_store(ov_obj_from_ptr(o->globals), ov_obj_new_qstr(OV_QSTR___name__), name);
    ov_obj_t module = ov_obj_from_ptr(o);
    // Registered last, so an entry added here already has its globals and __name__.
    ov_obj_dict_store(modules, name, module);
    return module;
}

// ---- the built-in module tables -------------------------------------------------

#define OV_MODULE(name, record) extern const ov_obj_module_t record;
// py/modules.def is expanded three times under different definitions of these two macros: here to
// declare each record, then once per table, where the macro for the other kind expands to nothing.
// One line in that list therefore both declares a module and places it in exactly one table.
#define OV_MODULE_EXTENSIBLE(name, record) extern const ov_obj_module_t record;
#include "py/modules.def"
#undef OV_MODULE
#undef OV_MODULE_EXTENSIBLE

static constinit const ov_rom_map_elem_t builtin_module_table[] = {
#define OV_MODULE(name, record) {OV_ROM_QSTR(name), OV_ROM_PTR(&record)},
#define OV_MODULE_EXTENSIBLE(name, record)
#include "py/modules.def"
#undef OV_MODULE
#undef OV_MODULE_EXTENSIBLE
};
constinit const ov_obj_dict_t ov_builtin_module_dict = ov_rom_dict(builtin_module_table);

static constinit const ov_rom_map_elem_t builtin_extensible_module_table[] = {
#define OV_MODULE(name, record)
#define OV_MODULE_EXTENSIBLE(name, record) {OV_ROM_QSTR(name), OV_ROM_PTR(&record)},
#include "py/modules.def"
#undef OV_MODULE
#undef OV_MODULE_EXTENSIBLE
};
constinit const ov_obj_dict_t ov_builtin_extensible_module_dict = ov_rom_dict(builtin_extensible_module_table);

ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible) {
    const ov_obj_dict_t *table = extensible ? &ov_builtin_extensible_module_dict : &ov_builtin_module_dict;
    // The cast only fits the parameter type: OV_MAP_LOOKUP does not insert, so the constant table
    // is not written.
    ov_map_elem_t *elem =
        ov_map_lookup(const_cast<ov_map_t *>(&table->map), ov_obj_new_qstr(module_name), OV_MAP_LOOKUP);
    if (elem == nullptr) {
        // The alias is tried only after the table has no entry of that name, and only for the
        // non-extensible table. It returns sys directly, without the __init__ step below.
        if (!extensible && module_name == OV_QSTR_usys) {
            return ov_obj_from_ptr(&ov_module_sys);
        }
        return OV_OBJ_NULL;
    }
    // A module that needs set-up at run time does it in __init__, which runs
    // on every lookup: the module cannot remember having done it.
    ov_obj_t init = module_global(ov_obj_to_ptr<const ov_obj_module_t>(elem->value), OV_QSTR___init__);
    if (init != OV_OBJ_NULL) {
        ov_call_function_0(init);
    }
    return elem->value;
}

// A name not among the keys leaves dest unchanged, so a load finds nothing and a store stays
// refused. Deleting puts null in the slot, and a later load then hands back null, as for an absent
// name.
void ov_module_generic_attr(qstr attr, ov_obj_t *dest, const uint16_t *keys, ov_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; ++i) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == OV_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            values[i] = dest[1];
            dest[0] = OV_OBJ_NULL;
        }
        return;
    }
}

// ---- __main__ -------------------------------------------------------------------

constinit const ov_obj_module_t ov_module___main__ = {{&ov_type_module}, &ov_state_ctx.vm.dict_main};

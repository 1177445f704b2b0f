// Constant enumeration members: lookup by value and printing.
#include "shared-bindings/util/enum.h"

#include "py/ovprint.h"
#include "py/runtime.h"

// Maps enumeration values to member objects and back, and prints members. The type's locals table
// is the only list of members, so lookup is a linear walk over it.
ov_obj_t lu_enum_find(const ov_obj_type_t *type, int value) {
    const ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
    if (locals != nullptr) {
        const ov_map_t &map = locals->map;
        for (size_t i = 0; i < map.alloc; ++i) {
            ov_obj_t member = map.table[i].value;
            // The type test must come before the cast, as a locals table may also hold objects
            // without a value field.
            if (ov_obj_is_type(member, type) && ov_obj_to_ptr<lu_enum_obj_t>(member)->value == value) {
                return member;
            }
        }
    }
    return ov_const_none;
}

int lu_enum_get_value(const ov_obj_type_t *type, ov_obj_t obj, qstr arg_name) {
    // This raises for a foreign object before the cast below can read it as a member.
    ov_arg_validate_type(obj, type, arg_name);
    return ov_obj_to_ptr<lu_enum_obj_t>(obj)->value;
}

void lu_enum_obj_print_helper(qstr module, const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const lu_enum_obj_t *member = ov_obj_to_ptr<lu_enum_obj_t>(self);
    ov_printf(print, "%q.%q.%q", module, qstr(member->base.type->name), qstr(member->name));
}

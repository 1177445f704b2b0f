// shared-bindings/util/enum.h: constant enumeration members.
//
// Each enumeration is a type whose locals table lists its members in order;
// a member is a constant record compared by identity. Members print as
// module.Type.NAME.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct lu_enum_obj_t {
    ov_obj_base_t base;
    int16_t value;
    uint16_t name;  // qstr of the member's name
};

// The first member of `type` (walking its locals table in order) whose value
// is `value`; None when there is none.
ov_obj_t lu_enum_find(const ov_obj_type_t *type, int value);

// The member's value; `obj` must be a member of `type`, else TypeError
// "%q must be of type %q, not %q" with `arg_name`.
int lu_enum_get_value(const ov_obj_type_t *type, ov_obj_t obj, qstr arg_name);

// Prints "<module>.<Type>.<NAME>".
void lu_enum_obj_print_helper(qstr module, const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind);

// A member named `name` of the enumeration type `type_sym`, as
// `<type_sym>_<name>_obj`. The interned-string generator cannot see a name
// made by token pasting: give each member name a Q(name) line in
// py/qstrdefs.def.
#define LU_ENUM_MEMBER(type_sym, name, val) \
    constinit const lu_enum_obj_t type_sym##_##name##_obj = {{&type_sym}, int16_t(val), uint16_t(OV_QSTR_##name)}

// The locals-table entry for a member defined with LU_ENUM_MEMBER.
#define LU_ENUM_ENTRY(type_sym, name) {OV_ROM_QSTR(OV_QSTR_##name), OV_ROM_PTR(&type_sym##_##name##_obj)}

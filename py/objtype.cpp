// py/objtype.cpp: the type of type objects.
// Calling a type object runs its make_new slot; type(x) gives the type of x.
// Classes created by a `class` statement extend this with their own slots.
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

static void type_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    ov_printf(print, "<class '%q'>", qstr(t->name));
}

static ov_obj_t type_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return ov_obj_from_ptr(ov_obj_get_type(args[0]));
    }
    if (n_args == 3) {
        // type(name, bases, dict) builds a class, which arrives with classes.
        ov_raise_NotImplementedError(nullptr);
    }
    ov_raise_TypeError(OV_ERROR_TEXT("type takes 1 or 3 arguments"));
}

static ov_obj_t type_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    ov_make_new_fun_t make_new = ov_type_get_make_new(t);
    if (make_new == nullptr) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't create '%q' instances"), qstr(t->name));
    }
    return make_new(t, n_args, n_kw, args);
}

// Attribute loads on a built-in type object: its name, then the members of
// its own and its bases' tables, as seen through the class (no instance).
// Classes made by a `class` statement bring their own attribute handling.
static void type_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // stores and deletes: built-in types are read-only
    }
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    if (attr == OV_QSTR___name__ || attr == OV_QSTR___qualname__) {
        dest[0] = ov_obj_new_qstr(t->name);
        return;
    }
    while (t != nullptr) {
        ov_obj_dict_t *locals = ov_type_get_locals_dict(t);
        if (locals != nullptr) {
            ov_map_elem_t *elem = ov_map_lookup(&locals->map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
            if (elem != nullptr) {
                ov_convert_member_lookup(OV_OBJ_NULL, t, elem->value, dest);
                return;
            }
        }
        const void *parent = ov_type_get_parent(t);
        if (parent == nullptr || static_cast<const ov_obj_base_t *>(parent)->type != &ov_type_type) {
            break;  // no base, or several (a tuple): the class machinery handles those
        }
        t = static_cast<const ov_obj_type_t *>(parent);
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_type, OV_QSTR_type, OV_TYPE_FLAG_NONE, ov_slot_make_new(type_make_new),
                         ov_slot_print(type_print), ov_slot_call(type_call), ov_slot_attr(type_attr));

// Does the class `object` derive from `classinfo` (itself included)? Bases are
// a single type or a tuple of types in the parent slot.
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!ov_obj_is_type(object, &ov_type_type)) {
            return false;
        }
        const void *parent = ov_type_get_parent(ov_obj_to_ptr<const ov_obj_type_t>(object));
        if (parent == nullptr) {
            return false;
        }
        ov_obj_t p = ov_obj_from_ptr(parent);
        if (ov_obj_is_exact_type(p, &ov_type_tuple)) {
            const ov_obj_tuple_t *bases = ov_obj_to_ptr<const ov_obj_tuple_t>(p);
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (ov_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            object = bases->items[bases->len - 1];
        } else {
            object = p;
        }
    }
}

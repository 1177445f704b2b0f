// py/objtype.cpp: the type of type objects, classes made by `class`, their
// instances, super() and the class tests.
//
// Every class slot dispatches through one lookup (class_lookup) of a special
// method name in the class and its bases. A lookup that carries a slot
// offset stops at the first native type that has that slot and answers
// OV_OBJ_SENTINEL: the operation is then applied to the instance's native
// part, so subclasses of built-in types reach the native code without a name
// lookup in its tables.
#include "py/objtype.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

namespace {

// ---- the method names of the operators ------------------------------------------

constinit const uint8_t unary_op_method_name[] = {
#define OV_UNOP(name, q) uint8_t(q),
#include "py/unary_op.def"
#undef OV_UNOP
};
// unary_op_method_name is indexed by the operator itself with no range check, so an operator added
// to the enum without a row in the table must fail here. Each name takes one byte, so the names
// used must have qstr numbers below 256.
static_assert(sizeof(unary_op_method_name) == OV_UNARY_OP_NUM);

// Covers the operators up to OV_BINARY_OP_IS_NOT. An entry of OV_QSTRnull means that no method
// name stands for the operator, and instance_binary_op then gives it up at once.
constinit const uint8_t binary_op_method_name[] = {
#define OV_BINOP(name, q) uint8_t(q),
#include "py/binary_op.def"
#undef OV_BINOP
};
static_assert(sizeof(binary_op_method_name) == OV_BINARY_OP_IS_NOT + 1);

// ---- class lookup ---------------------------------------------------------------

constexpr size_t slot_offset_of(ov_slot_t s) { return offsetof(ov_obj_type_t, slot_index) + s; }

// The flags each new class starts from. ov_obj_new_type adds those inherited from the bases and
// OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS where a member calls for it.
inline constexpr uint16_t class_flags = OV_TYPE_FLAG_EQ_NOT_REFLEXIVE | OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE |
                                        OV_TYPE_FLAG_EQ_HAS_NEQ_TEST | OV_TYPE_FLAG_INSTANCE_TYPE;
// Pins the combined value, so that a changed flag bit breaks the build here.
static_assert(class_flags == 0x021c);

// The request and the answer of one walk through a class and its bases. The same record is handed
// down the recursion, so an answer found in any base reaches the first caller. dest[0] stays null
// when nothing was found, becomes OV_OBJ_SENTINEL when a native slot answers, and otherwise holds
// the member, with its self in dest[1] if it was bound.
struct class_lookup_data {
    ov_obj_t obj;  // the instance, the class itself for lookups on a type, or null
    qstr attr;
    size_t slot_offset;  // of a slot-index byte, or 0
    ov_obj_t *dest;
    // Chooses how a found member is bound: with true there is no instance and obj is the class the
    // lookup began at; with false obj is the receiver.
    bool is_type;
    const ov_obj_type_t *found_in;  // where the member was found (set with dest[0])
};

// Does no check: the caller must already know that o is an instance of a class made by
// ov_obj_new_type.
inline ov_obj_instance_t *as_instance(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_instance_t>(o); }

// The tests for null and for a real object come first, because the type field can be read only
// from an object in memory.
inline bool is_instance(ov_obj_t o) {
    return o != OV_OBJ_NULL && ov_obj_is_obj(o) && ov_obj_is_instance_type(ov_obj_to_ptr<ov_obj_base_t>(o)->type);
}

// Stands in subobj[0] from the allocation of an instance until its native part is built. It is
// compared by address, and super_attr also hands it out as the function that builds the native
// part.
inline ov_obj_t marker() { return ov_obj_from_ptr(&ov_native_base_init_wrapper_obj); }

inline bool is_property(ov_obj_t o) { return ov_obj_is_type(o, &ov_type_property); }

// Does the native type implement the slot at this offset? An iterator type
// counts as having the iter slot through its flags.
bool native_has_slot(const ov_obj_type_t *type, size_t offset) {
    // A slot-index byte holds the position of the slot counted from one, as ov_obj_new_type stores
    // it, so zero means that the slot is absent.
    if (reinterpret_cast<const uint8_t *>(type)[offset] != 0) {
        return true;
    }
    return offset == slot_offset_of(OV_SLOT_iter) && (type->flags & OV_TYPE_FLAG_ITER_MASK) != 0;
}

// The built native part of an instance (raising while it is not built yet).
ov_obj_t native_part(ov_obj_t instance) {
    // The instance must have a native base: ov_obj_new_instance reserves subobj[0] only in that
    // case.
    ov_obj_t native = as_instance(instance)->subobj[0];
    ov_obj_assert_native_inited(native);
    return native;
}

// Walks depth first and left to right, recursing into every base but the last and looping on to
// that one. With D(B, C), B(A) and C(A) the order is D, B, A, C, A, so a member of A hides one of
// the same name in C. dest[0] must be null on entry, since a non-null value is how the recursion
// reports an answer.
void class_lookup(class_lookup_data *lookup, const ov_obj_type_t *type) {
    ov_obj_t *dest = lookup->dest;
    assert(dest[0] == OV_OBJ_NULL);
    for (;;) {
        bool native = !ov_obj_is_instance_type(type);
        if (lookup->slot_offset != 0 && native && native_has_slot(type, lookup->slot_offset)) {
            // The native base implements the operation itself.
            dest[0] = OV_OBJ_SENTINEL;
            lookup->found_in = type;
            return;
        }
        ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
        if (locals != nullptr) {
            assert(ov_obj_is_dict_or_ordereddict(ov_obj_from_ptr(locals)));
            ov_map_elem_t *elem = ov_map_lookup(&locals->map, ov_obj_new_qstr(lookup->attr), OV_MAP_LOOKUP);
            if (elem != nullptr) {
                ov_obj_t member = elem->value;
                lookup->found_in = type;
                // The class passed for binding is the one the lookup began at, not the base that
                // held the member, so a class method inherited from a base receives the derived
                // class.
                if (lookup->is_type) {
                    ov_convert_member_lookup(OV_OBJ_NULL, ov_obj_to_ptr<const ov_obj_type_t>(lookup->obj), member,
                                             dest);
                } else if (is_property(member)) {
                    // A property is returned raw, since only the caller knows whether it needs the
                    // getter, the setter or the deleter.
                    dest[0] = member;
                } else {
                    ov_obj_t self = lookup->obj;
                    if (native && type != &ov_type_object && is_instance(self) &&
                        lookup->attr != OV_QSTR___enter__ && !ov_obj_is_type(member, &ov_type_classmethod)) {
                        // Native methods read their receiver as their own
                        // record: they get the native part. __enter__ returns
                        // its receiver, which `with ... as` must see whole,
                        // and a class method binds the instance's class.
                        self = native_part(self);
                    }
                    ov_convert_member_lookup(self, type, member, dest);
                }
                return;
            }
        }
        if (native && !lookup->is_type && type != &ov_type_object && is_instance(lookup->obj)) {
            // What the native part answers itself (its attr slot).
            ov_obj_t sub = as_instance(lookup->obj)->subobj[0];
            // While the native part is not built the test is skipped instead of raising, so an
            // __init__ can still look up attributes before it calls super().__init__().
            if (sub != marker()) {
                ov_load_method_maybe(sub, lookup->attr, dest);
                if (dest[0] != OV_OBJ_NULL) {
                    lookup->found_in = type;
                    return;
                }
            }
        }
        // The parent slot holds nothing, a single type or a tuple of types, and the three cases
        // are told apart here and below.
        const void *parent = ov_type_get_parent(type);
        if (parent == nullptr) {
            return;
        }
        ov_obj_t p = ov_obj_from_ptr(parent);
        if (ov_obj_is_exact_type(p, &ov_type_tuple)) {
            const ov_obj_tuple_t *bases = ov_obj_to_ptr<const ov_obj_tuple_t>(p);
            if (bases->len == 0) {
                return;
            }
            // Stops one short of the end: the last base is taken by the outer loop, so a chain of
            // single bases costs no recursion.
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                assert(ov_obj_is_type(bases->items[i], &ov_type_type));
                const ov_obj_type_t *b = ov_obj_to_ptr<const ov_obj_type_t>(bases->items[i]);
                // object is passed over here and ends the walk below, so its own members do not
                // hide those of later bases. They are searched only when a walk starts at object,
                // as super_attr does in its last step.
                if (b == &ov_type_object) {
                    continue;
                }
                class_lookup(lookup, b);
                if (dest[0] != OV_OBJ_NULL) {
                    return;
                }
            }
            p = bases->items[bases->len - 1];
        }
        assert(ov_obj_is_type(p, &ov_type_type));
        type = ov_obj_to_ptr<const ov_obj_type_t>(p);
        if (type == &ov_type_object) {
            return;
        }
    }
}

// A lookup of `attr` through the class of the instance `self`.
inline void instance_lookup(ov_obj_t self, qstr attr, size_t slot_offset, ov_obj_t *dest,
                            const ov_obj_type_t **found_in = nullptr) {
    // dest must come in with a null first entry. The walk starts at the class of self and does not
    // look at the instance's own members; instance_load_attr does that beforehand.
    class_lookup_data lookup = {self, attr, slot_offset, dest, false, nullptr};
    class_lookup(&lookup, as_instance(self)->base.type);
    if (found_in != nullptr) {
        *found_in = lookup.found_in;
    }
}

// What a property's function receives: the native part when the property
// belongs to a native type, the instance otherwise.
ov_obj_t property_target(ov_obj_t self, const ov_obj_type_t *found_in) {
    // The getter of a native property expects the native record as its receiver, while a property
    // written in a class expects the whole instance.
    bool native = found_in != nullptr && !ov_obj_is_instance_type(found_in) && found_in != &ov_type_object;
    return native && is_instance(self) ? native_part(self) : self;
}

// Property getter, or __get__(instance, owner) of a descriptor, applied to a
// member found for `self`; other members stay as they are.
void apply_descriptor(ov_obj_t self, const ov_obj_type_t *found_in, ov_obj_t *dest) {
    // Works in place on the pair that class_lookup left in dest. The property case and the __get__
    // case both leave a plain value in dest[0].
    ov_obj_t member = dest[0];
    if (is_property(member)) {
        ov_obj_t getter = ov_obj_property_get(member)[0];
        // A property without a getter holds None in the first of its three entries.
        if (getter == ov_const_none) {
            ov_raise_AttributeError(OV_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ov_call_function_1(getter, property_target(self, found_in));
        return;
    }
    // A filled dest[1] means a method already bound to its self, which needs no further step.
    if (dest[1] != OV_OBJ_NULL || !is_instance(member)) {
        return;  // descriptors are instances of classes that define __get__
    }
    // Laid out as a method call: the function and its self come from the lookup, then the two
    // arguments, instance and owner.
    ov_obj_t get[4];
    ov_load_method_maybe(member, OV_QSTR___get__, get);
    if (get[0] != OV_OBJ_NULL) {
        get[2] = self;
        get[3] = ov_obj_from_ptr(ov_obj_get_type(self));
        dest[0] = ov_call_method_n_kw(2, 0, get);
    }
}

// ---- native bases ---------------------------------------------------------------

// Counts the distinct native types among the ancestors of `type` (object
// does not count); *native_base is the last one found.
size_t count_native_bases(const ov_obj_type_t *type, const ov_obj_type_t **native_base) {
    // *native_base must be null before the first call and is carried through the recursion, so a
    // native type reached twice in a row counts once. With A(list), B(list) and C(A, B) the result
    // is 1, while bases list and dict give 2.
    size_t n = 0;
    for (;;) {
        if (type == &ov_type_object) {
            return n;
        }
        // The walk ends at the first native type on each path: its own native ancestors are part
        // of the same native record and do not count again.
        if (!ov_obj_is_instance_type(type)) {
            if (*native_base != type) {
                *native_base = type;
                ++n;
            }
            return n;
        }
        const void *parent = ov_type_get_parent(type);
        if (parent == nullptr) {
            return n;
        }
        ov_obj_t p = ov_obj_from_ptr(parent);
        if (!ov_obj_is_exact_type(p, &ov_type_tuple)) {
            type = static_cast<const ov_obj_type_t *>(parent);
            continue;
        }
        const ov_obj_tuple_t *bases = ov_obj_to_ptr<const ov_obj_tuple_t>(p);
        for (size_t i = 0; i < bases->len; ++i) {
            // Passing native_base on lets each base see what the earlier ones found, which is what
            // keeps a shared native type from being counted twice.
            n += count_native_bases(ov_obj_to_ptr<const ov_obj_type_t>(bases->items[i]), native_base);
        }
        return n;
    }
}

// Does a native type (or one of its native bases) hold properties? They make
// attribute access of a subclass take the accessor path.
bool native_has_properties(const ov_obj_type_t *type) {
    // Follows single native parents and stops before object. ov_obj_new_type asks this once per
    // class, so the result is kept as a flag and not computed at each attribute access.
    for (; type != nullptr && type != &ov_type_object;) {
        ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
        if (locals != nullptr) {
            const ov_map_t *map = &locals->map;
            for (size_t i = 0; i < map->alloc; ++i) {
                // Free slots of the table hold no member, so the value may be read only after the
                // slot is known to be filled.
                if (ov_map_slot_is_filled(map, i) && is_property(map->table[i].value)) {
                    return true;
                }
            }
        }
        const void *parent = ov_type_get_parent(type);
        if (parent == nullptr || ov_obj_is_exact_type(ov_obj_from_ptr(parent), &ov_type_tuple)) {
            return false;
        }
        type = static_cast<const ov_obj_type_t *>(parent);
    }
    return false;
}

// ---- instances ------------------------------------------------------------------

// A read-only copy of a member map (an instance's or a class's __dict__).
ov_obj_t read_only_dict_copy(const ov_map_t *src) {
    // The table is copied slot by slot with the same size and flags, so each key keeps its place
    // and no rehash is needed. The values themselves are shared, and later changes to the source
    // map do not show in the copy.
    ov_obj_dict_t *d = ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_new_dict(0));
    if (src->alloc != 0) {
        d->map.table = m_new(ov_map_elem_t, src->alloc);
        std::memcpy(d->map.table, src->table, src->alloc * sizeof(ov_map_elem_t));
    }
    d->map.alloc = src->alloc;
    d->map.used = src->used;
    d->map.all_keys_are_qstrs = src->all_keys_are_qstrs;
    d->map.is_ordered = src->is_ordered;
    // Marks the copy as unchangeable, since writing to it would have no effect on the object it
    // describes.
    d->map.is_fixed = 1;
    return ov_obj_from_ptr(d);
}

// Tries the instance's own members, then __dict__, then the class and its bases, and at last
// __getattr__. If none answers, dest[0] stays null and reporting the missing attribute is left to
// the caller.
void instance_load_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_instance_t *self = as_instance(self_in);
    // A member of the instance comes before anything in the class, properties included. It is
    // returned as it is, so a function stored on an instance gets no self.
    ov_map_elem_t *elem = ov_map_lookup(&self->members, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == OV_QSTR___dict__) {
        dest[0] = read_only_dict_copy(&self->members);
        return;
    }
    const ov_obj_type_t *found_in;
    instance_lookup(self_in, attr, 0, dest, &found_in);
    if (dest[0] != OV_OBJ_NULL) {
        // The flag spares ordinary classes the property and __get__ tests on each load. It is set
        // when the class or a base holds such a member.
        if ((self->base.type->flags & OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) != 0) {
            apply_descriptor(self_in, found_in, dest);
        }
        return;
    }
    // These names are used to probe objects: apply_descriptor and is_special_accessor ask for
    // __get__, and ov_obj_new_type asks for __set_name__. If a catch-all __getattr__ answered
    // them, its instances would be taken for descriptors.
    switch (attr) {
        // Never answered by __getattr__.
        case OV_QSTR___getattr__:
        case OV_QSTR___setattr__:
        case OV_QSTR___delattr__:
        case OV_QSTR___set_name__:
        case OV_QSTR___get__:
        case OV_QSTR___set__:
        case OV_QSTR___delete__:
            return;
        default:
            break;
    }
    // Runs only after everything else failed, and looks in the class directly, so a __getattr__
    // stored on the instance itself is not used.
    ov_obj_t getattr[3] = {OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(self_in, OV_QSTR___getattr__, 0, getattr);
    if (getattr[0] != OV_OBJ_NULL) {
        getattr[2] = ov_obj_new_qstr(attr);
        dest[0] = ov_call_method_n_kw(1, 0, getattr);
        dest[1] = OV_OBJ_NULL;
    }
}

// dest[1] is the value, or null to delete; success clears dest[0].
void instance_store_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // dest[0] comes in non-null and is cleared only on success, so each early return that leaves
    // it alone tells the caller that the store failed. The order is property, then __set__ or
    // __delete__, then __setattr__ or __delattr__, then the instance's own members.
    ov_obj_instance_t *self = as_instance(self_in);
    ov_obj_t value = dest[1];
    // A class without the flag goes straight to the members map. This is why a property, a
    // descriptor or a __setattr__ put into a class must turn the flag on.
    if ((self->base.type->flags & OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) != 0) {
        // A separate pair is needed because dest[0] is non-null during a store, while class_lookup
        // demands a null entry.
        ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
        const ov_obj_type_t *found_in;
        instance_lookup(self_in, attr, 0, member, &found_in);
        if (member[0] != OV_OBJ_NULL) {
            if (is_property(member[0])) {
                const ov_obj_t *proxy = ov_obj_property_get(member[0]);
                // The property's entries are getter, setter and deleter, in that order.
                ov_obj_t fn = value == OV_OBJ_NULL ? proxy[2] : proxy[1];
                if (fn == ov_const_none) {
                    return;  // unanswered: the caller reports "can't set attribute"
                }
                ov_obj_t target = property_target(self_in, found_in);
                if (value == OV_OBJ_NULL) {
                    ov_call_function_1(fn, target);
                } else {
                    ov_call_function_2(fn, target, value);
                }
                dest[0] = OV_OBJ_NULL;
                return;
            }
            // A bound method or a value that is not an instance cannot be a descriptor. A
            // descriptor lacking the wanted method falls through to the steps below.
            if (member[1] == OV_OBJ_NULL && is_instance(member[0])) {
                ov_obj_t call[4];
                ov_load_method_maybe(member[0], value == OV_OBJ_NULL ? OV_QSTR___delete__ : OV_QSTR___set__, call);
                if (call[0] != OV_OBJ_NULL) {
                    call[2] = self_in;
                    call[3] = value;
                    ov_call_method_n_kw(value == OV_OBJ_NULL ? 1 : 2, 0, call);
                    dest[0] = OV_OBJ_NULL;
                    return;
                }
            }
        }
        ov_obj_t call[4] = {OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL};
        instance_lookup(self_in, value == OV_OBJ_NULL ? OV_QSTR___delattr__ : OV_QSTR___setattr__, 0, call);
        // A hook takes over completely: the members map is left alone unless the hook itself
        // changes it. The call passes the name alone for a delete, and name and value for a store.
        if (call[0] != OV_OBJ_NULL && call[0] != OV_OBJ_SENTINEL) {
            call[2] = ov_obj_new_qstr(attr);
            call[3] = value;
            ov_call_method_n_kw(value == OV_OBJ_NULL ? 1 : 2, 0, call);
            dest[0] = OV_OBJ_NULL;
            return;
        }
    }
    if (value == OV_OBJ_NULL) {
        // Deleting a member that is not there leaves dest[0] set, which reports the failure.
        if (ov_map_lookup(&self->members, ov_obj_new_qstr(attr), OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = OV_OBJ_NULL;
        }
        return;
    }
    // Adds the name or replaces its present value; the lookup returns the element in both cases.
    ov_map_lookup(&self->members, ov_obj_new_qstr(attr), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = OV_OBJ_NULL;
}

void instance_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    if (kind == PRINT_JSON) {
        // JSON is written as the built-in base writes it, whatever __repr__ says.
        ov_obj_print_helper(print, native_part(self_in), kind);
        return;
    }
    // Both lookups carry the print slot, so a native base that prints itself answers with the
    // sentinel if no class before it on the walk defines the method.
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    constexpr size_t offset = slot_offset_of(OV_SLOT_print);
    instance_lookup(self_in, kind == PRINT_STR ? OV_QSTR___str__ : OV_QSTR___repr__, offset, member);
    // Reached when there is neither a __str__ nor a native printer: str() of the object then uses
    // __repr__ if one is defined. dest is still null here, as class_lookup requires.
    if (member[0] == OV_OBJ_NULL && kind == PRINT_STR) {
        instance_lookup(self_in, OV_QSTR___repr__, offset, member);
    }
    if (member[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = native_part(self_in);
        if (ov_obj_is_native_exception_instance(native)) {
            // The class name stands where the native exception's would be.
            if (kind != PRINT_STR) {
                ov_printf(print, "%q", ov_obj_get_type_qstr(self_in));
            }
            ov_obj_print_helper(print, native, ov_print_kind_t(kind | PRINT_EXC_SUBCLASS));
        } else {
            ov_obj_print_helper(print, native, kind);
        }
        return;
    }
    if (member[0] != OV_OBJ_NULL) {
        ov_obj_t text = ov_call_method_n_kw(0, 0, member);
        // The returned text is printed in the PRINT_STR form, so a string from __repr__ does not
        // get quotes of its own.
        ov_obj_print_helper(print, text, PRINT_STR);
        return;
    }
    ov_printf(print, "<%q object at %p>", ov_obj_get_type_qstr(self_in), ov_obj_to_ptr(self_in));
}

// Returns null when the class has no answer, which leaves the fallback or the error to the caller.
ov_obj_t instance_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    qstr name = unary_op_method_name[op];
    if (name == OV_QSTRnull) {
        return OV_OBJ_NULL;
    }
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(self_in, name, slot_offset_of(OV_SLOT_unary_op), member);
    if (member[0] == OV_OBJ_SENTINEL) {
        // Runs the whole operator again on the native part, so what that type does for it applies
        // unchanged.
        return ov_unary_op(op, native_part(self_in));
    }
    if (member[0] != OV_OBJ_NULL) {
        ov_obj_t res = ov_call_method_n_kw(0, 0, member);
        // Some operators constrain what a method may return. A hash of any size is cut down to a
        // machine word, a length must convert as an integer without that cut, and an integer
        // conversion must give an int.
        switch (op) {
            case OV_UNARY_OP_HASH:
                return ov_obj_new_small_int(ov_obj_get_int_truncated(res));
            case OV_UNARY_OP_LEN:
                return ov_obj_new_small_int(ov_obj_get_int(res));
            case OV_UNARY_OP_INT_MAYBE:
                if (!ov_obj_is_int(res)) {
                    ov_raise_TypeError(nullptr);
                }
                return res;
            default:
                return res;
        }
    }
    if (op == OV_UNARY_OP_LEN) {
        // A native part may tell its length without a unary_op slot (bytes).
        const ov_obj_type_t *native_base = nullptr;
        // The count is the guard for native_part: without a native base the instance has no subobj
        // entry to read.
        if (count_native_bases(as_instance(self_in)->base.type, &native_base) != 0) {
            return ov_obj_len_maybe(native_part(self_in));
        }
    }
    if (op == OV_UNARY_OP_HASH) {
        // Hashed by identity, unless equality was redefined.
        ov_obj_t eq[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
        // A class that defines __eq__ without __hash__ falls through to null, because equal
        // objects could otherwise get different hashes. If not, the object's own word is used,
        // shifted up by one with the low bit set: the word 0x1000 becomes 0x2001.
        instance_lookup(self_in, OV_QSTR___eq__, 0, eq);
        if (eq[0] == OV_OBJ_NULL) {
            return ov_obj_from_word((ov_obj_word(self_in) << 1) | 1);
        }
    }
    return OV_OBJ_NULL;
}

// Relies on the reflected operators lying next to each other in the enum, from REVERSE_OR to
// REVERSE_POWER.
inline bool is_reverse_op(unsigned op) { return op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER; }

// lhs is the instance whose class is asked. For a reflected operator the operands come in swapped,
// so lhs is then the right-hand operand of the source expression.
ov_obj_t instance_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    qstr name = binary_op_method_name[op];
    if (name == OV_QSTRnull) {
        return OV_OBJ_NULL;
    }
    ov_obj_t member[3] = {OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(lhs, name, slot_offset_of(OV_SLOT_binary_op), member);
    if (member[0] == OV_OBJ_SENTINEL) {
        ov_obj_t native = native_part(lhs);
        if (is_reverse_op(op)) {
            // Native operators know no reflected forms: rhs op native.
            return ov_binary_op(ov_binary_op_t(op - 15), rhs, native);
        }
        ov_obj_t res = ov_binary_op(op, native, rhs);
        // An in-place operator that changed the native part keeps the instance.
        return res == native ? lhs : res;
    }
    if (member[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    member[2] = rhs;
    ov_obj_t res = ov_call_method_n_kw(1, 0, member);
    // A membership test must yield a bool, whatever __contains__ returned.
    if (op == OV_BINARY_OP_CONTAINS) {
        return ov_obj_new_bool(ov_obj_is_true(res));
    }
    // NotImplemented becomes null, the same answer as having no method, so the caller treats both
    // alike.
    return res == ov_const_notimplemented ? OV_OBJ_NULL : res;
}

// value selects the operation: OV_OBJ_SENTINEL loads, null deletes and anything else is stored.
// This sentinel is separate from the one class_lookup puts in member[0], which means that the
// native part handles the operation.
ov_obj_t instance_subscr(ov_obj_t self_in, ov_obj_t index, ov_obj_t value) {
    ov_obj_t member[4] = {OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL, OV_OBJ_NULL};
    qstr name = value == OV_OBJ_SENTINEL ? OV_QSTR___getitem__
                : value == OV_OBJ_NULL   ? OV_QSTR___delitem__
                                         : OV_QSTR___setitem__;
    instance_lookup(self_in, name, slot_offset_of(OV_SLOT_subscr), member);
    if (member[0] == OV_OBJ_SENTINEL) {
        return ov_obj_subscr(native_part(self_in), index, value);
    }
    if (member[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    member[2] = index;
    if (value == OV_OBJ_SENTINEL) {
        return ov_call_method_n_kw(1, 0, member);
    }
    if (value == OV_OBJ_NULL) {
        ov_call_method_n_kw(1, 0, member);
    } else {
        member[3] = value;
        ov_call_method_n_kw(2, 0, member);
    }
    // None tells the caller that the store or delete was done; null would mean unsupported.
    return ov_const_none;
}

int instance_get_buffer(ov_obj_t self_in, ov_buffer_info_t *info, unsigned flags) {
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    // The lookup is made with the null name, so it is the slot test that can answer: a buffer
    // comes from a native base and not from a method of the class.
    instance_lookup(self_in, OV_QSTRnull, slot_offset_of(OV_SLOT_buffer), member);
    if (member[0] != OV_OBJ_SENTINEL) {
        // Follows the slot's convention: 1 for failure and 0 for success.
        return 1;
    }
    return ov_get_buffer(native_part(self_in), info, flags) ? 0 : 1;
}

// Calls `fun` found for the instance or class with (self, args...): a method
// pair brings its own self.
ov_obj_t call_with_self(const ov_obj_t *member, ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    return ov_call_method_self_n_kw(member[0], member[1] != OV_OBJ_NULL ? member[1] : self, n_args, n_kw, args);
}

}  // namespace

// ---- the class slots ------------------------------------------------------------

ov_obj_instance_t *ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base) {
    *native_base = nullptr;
    // Gives 0 or 1, because ov_obj_new_type refuses a class whose bases bring in two native types.
    // The count is also the number of trailing subobj entries to allocate, so a class without a
    // native base has none.
    size_t num_native = count_native_bases(cls, native_base);
    assert(num_native < 2);
    ov_obj_instance_t *o = ov_obj_malloc_var(ov_obj_instance_t, ov_obj_t, num_native, cls);
    ov_map_init(&o->members, 0);
    // From here until the native part is built, native_part raises for this instance.
    if (num_native != 0) {
        o->subobj[0] = marker();
    }
    return o;
}

// Runs in three steps: get an instance from __new__ or allocate one, call __init__, then build the
// native part if __init__ did not. The last step must come last, since __init__ may build it with
// arguments of its own through super().__init__().
ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    assert(ov_obj_is_instance_type(type));
    constexpr size_t offset = slot_offset_of(OV_SLOT_make_new);
    ov_obj_t cls = ov_obj_from_ptr(type);
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    // There is no instance yet, so obj is null. The slot offset makes a native base answer with
    // the sentinel, which is treated like having no __new__.
    class_lookup_data lookup = {OV_OBJ_NULL, OV_QSTR___new__, offset, member, false, nullptr};
    class_lookup(&lookup, type);

    ov_obj_t self_in;
    const ov_obj_type_t *native_base = nullptr;
    if (member[0] == OV_OBJ_NULL || member[0] == OV_OBJ_SENTINEL) {
        self_in = ov_obj_from_ptr(ov_obj_new_instance(type, &native_base));
    } else {
        // __new__ is static: the class comes first whatever the member was.
        self_in = ov_call_method_self_n_kw(member[0], cls, n_args, n_kw, args);
        // The test is for the exact class, so an instance of a subclass is also returned without
        // running __init__ here.
        if (ov_obj_get_type(self_in) != type) {
            return self_in;  // __new__ made something else: no __init__
        }
        // The instance was made elsewhere, so the native base has to be found again for the last
        // step.
        count_native_bases(type, &native_base);
    }

    // class_lookup requires a null dest, and the search for __new__ may have filled it.
    member[0] = member[1] = OV_OBJ_NULL;
    // With the make_new offset a native base reached before any __init__ answers with the
    // sentinel, and the last step then builds the native part.
    instance_lookup(self_in, OV_QSTR___init__, offset, member);
    if (member[0] != OV_OBJ_NULL && member[0] != OV_OBJ_SENTINEL) {
        ov_obj_t ret = call_with_self(member, self_in, n_args, n_kw, args);
        if (ret != ov_const_none) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    ov_obj_get_type_str(ret));
        }
    }

    // A native part that __init__ did not build (no super().__init__ call).
    if (native_base != nullptr && as_instance(self_in)->subobj[0] == marker()) {
        // The native constructor gets the same arguments as the class. For a subclass L of list
        // without an __init__, L([1, 2]) builds its native part as list([1, 2]).
        as_instance(self_in)->subobj[0] = ov_type_get_make_new(native_base)(native_base, n_args, n_kw, args);
    }
    return self_in;
}

ov_obj_t ov_obj_instance_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(self_in, OV_QSTR___call__, slot_offset_of(OV_SLOT_call), member);
    if (member[0] == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), ov_obj_get_type_qstr(self_in));
    }
    if (member[0] == OV_OBJ_SENTINEL) {
        return ov_call_function_n_kw(native_part(self_in), n_args, n_kw, args);
    }
    // A member that came back without a self, such as a static method, is called with the given
    // arguments alone.
    if (member[1] == OV_OBJ_NULL) {
        return ov_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return ov_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

bool ov_obj_instance_is_callable(ov_obj_t self_in) {
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(self_in, OV_QSTR___call__, slot_offset_of(OV_SLOT_call), member);
    // The sentinel counts as callable too. The native part itself is not touched, so the test does
    // not raise on an instance that is not fully built.
    return member[0] != OV_OBJ_NULL;
}

void ov_obj_instance_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A null dest[0] asks for a load. A non-null one asks for a store or a delete, which dest[1]
    // tells apart.
    if (dest[0] == OV_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

ov_obj_t ov_obj_instance_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_t member[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    instance_lookup(self_in, OV_QSTR___iter__, slot_offset_of(OV_SLOT_iter), member);
    // Null reports that the class defines no way to iterate.
    if (member[0] == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    if (member[0] == OV_OBJ_SENTINEL) {
        // An iterator is its own; other native parts get a buffer if needed.
        return ov_getiter(native_part(self_in), iter_buf);
    }
    // The iterator is whatever __iter__ returns, so the caller's buffer stays unused here.
    return ov_call_method_n_kw(0, 0, member);
}

// ---- native parts -----------------------------------------------------------------

ov_obj_t ov_obj_cast_to_native_base(ov_obj_t self_in, const ov_obj_type_t *native_type) {
    // Returns null if the object is neither of the native type nor derived from it. Otherwise the
    // result may still be the marker of an unbuilt part, which the caller has to test, as
    // ov_obj_native_self_slow does.
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    if (type == native_type) {
        return self_in;
    }
    if (!ov_obj_is_instance_type(type) ||
        !ov_obj_is_subclass_fast(ov_obj_from_ptr(type), ov_obj_from_ptr(native_type))) {
        return OV_OBJ_NULL;
    }
    return as_instance(self_in)->subobj[0];
}

// The raising form of the cast, for code that needs a usable native record: it rejects a wrong
// type as well as a part that is not built yet.
ov_obj_t ov_obj_native_self_slow(ov_obj_t self, const ov_obj_type_t *native_type) {
    ov_obj_t native = ov_obj_cast_to_native_base(self, native_type);
    if (native == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), qstr(OV_QSTR_self),
                                qstr(native_type->name), ov_obj_get_type_qstr(self));
    }
    ov_obj_assert_native_inited(native);
    return native;
}

void ov_obj_assert_native_inited(ov_obj_t native) {
    if (native == marker()) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// super().__init__(...) reaching a native base: build the native part from
// the arguments after self (the keyword pairs follow them in the block).
static ov_obj_t native_base_init_wrapper(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_obj_t self_in = args[0];
    const ov_obj_type_t *native_base = nullptr;
    // The count also finds the native base whose constructor is called below, and a receiver
    // without one has no place to put the result.
    if (!is_instance(self_in) || count_native_bases(as_instance(self_in)->base.type, &native_base) == 0) {
        ov_raise_TypeError(nullptr);
    }
    size_t n_kw = kw_args->used;
    // The native constructor takes one block with the positional arguments first and the keyword
    // pairs after them, so the pairs must already lie there in memory. Called with (self, a, b)
    // and one keyword, it gets a, b, key, value with counts 2 and 1.
    assert(n_kw == 0 || reinterpret_cast<const ov_obj_t *>(kw_args->table) == args + n_args);
    // A second call of super().__init__() builds a new native part and replaces the first.
    as_instance(self_in)->subobj[0] = ov_type_get_make_new(native_base)(native_base, n_args - 1, n_kw, args + 1);
    return ov_const_none;
}
// The address of this object is also the mark for an unbuilt native part, so there must be exactly
// one of it.
OV_DEFINE_CONST_FUN_OBJ_KW(ov_native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// ---- class creation ---------------------------------------------------------------

namespace {

// Does storing `value` under `key` into a class make its attribute access
// take the accessor path?
bool is_special_accessor(ov_obj_t key, ov_obj_t value) {
    // Names are interned, so comparing the objects themselves is enough. __getattr__ is not in the
    // list because instance_load_attr looks for it without consulting the flag.
    if (key == ov_obj_new_qstr(OV_QSTR___setattr__) || key == ov_obj_new_qstr(OV_QSTR___delattr__)) {
        return true;
    }
    if (is_property(value)) {
        return true;
    }
    if (!is_instance(value)) {
        return false;  // descriptors are instances of classes
    }
    static constinit const uint16_t descriptor_methods[] = {OV_QSTR___get__, OV_QSTR___set__, OV_QSTR___delete__};
    // One of the three methods is enough, because loads and stores share the same flag.
    for (uint16_t q : descriptor_methods) {
        ov_obj_t dest[2];
        ov_load_method_protected(value, q, dest, true);
        if (dest[0] != OV_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// The make_new slot is what a base needs to be derived from.
[[noreturn]] void raise_bad_base(const ov_obj_type_t *t) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("type '%q' isn't an acceptable base type"), qstr(t->name));
}

}  // namespace

// Checks the arguments, allocates the type record with its slots, scans the members, and calls the
// __set_name__ hooks at the very end. The dict given as locals becomes the class's own dict
// without a copy, so later changes to either are seen in both.
ov_obj_t ov_obj_new_type(ov_obj_t name_in, ov_obj_t bases_in, ov_obj_t locals_in) {
    if (!ov_obj_is_str(name_in) || !ov_obj_is_exact_type(bases_in, &ov_type_tuple) ||
        !ov_obj_is_dict_or_ordereddict(locals_in)) {
        ov_raise_TypeError(nullptr);
    }
    qstr name = ov_obj_str_get_qstr(name_in);
    size_t n_bases;
    ov_obj_t *bases;
    ov_obj_tuple_get(bases_in, &n_bases, &bases);

    uint16_t flags = class_flags;
    for (size_t i = 0; i < n_bases; ++i) {
        if (!ov_obj_is_type(bases[i], &ov_type_type)) {
            ov_raise_TypeError(nullptr);
        }
        ov_obj_type_t *b = ov_obj_to_ptr<ov_obj_type_t>(bases[i]);
        // Every base is checked before anything is allocated for the new class.
        if (!ov_type_has_make_new(b)) {
            raise_bad_base(b);
        }
        // A subclass of a type that writes JSON (dict, list, str, ...) writes it too.
        flags |= b->flags & (OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS | OV_TYPE_FLAG_PRINT_JSON);
        // Types made here can be written to; native types may be constants and are left unmarked.
        if (ov_obj_is_instance_type(b)) {
            // Its subclasses copied its flags: they must not change any more.
            b->flags |= OV_TYPE_FLAG_IS_SUBCLASSED;
        }
    }

    // The protocol is taken from the first base alone.
    const void *protocol = n_bases > 0 ? ov_type_get_protocol(ov_obj_to_ptr<const ov_obj_type_t>(bases[0])) : nullptr;
    // Ten slots are filled for every class, one more holds the bases and one the protocol. A class
    // without bases takes 10, one with a base 11, and one whose first base has a protocol 12. A
    // protocol implies a base, so position 12 lies within the block.
    size_t n_slots = 10 + (n_bases > 0 ? 1 : 0) + (protocol != nullptr ? 1 : 0);
    auto *t = static_cast<ov_obj_type_t *>(m_malloc(sizeof(ov_obj_type_t) + n_slots * sizeof(ov_slot_fn_t)));
    t->base.type = &ov_type_type;
    t->flags = flags;
    t->name = uint16_t(name);
    // Slots that are not set below must read as absent, which is index zero.
    std::memset(t->slot_index, 0, sizeof(t->slot_index));
    ov_slot_fn_t *slots = ov_type_slots_mut(t);
    // Stores the position counted from one, keeping zero for absent, and writes the function to
    // the matching zero-based entry.
    auto set = [&](ov_slot_t which, size_t pos, ov_slot_fn_t fn) {
        t->slot_index[which] = uint8_t(pos);
        slots[pos - 1] = fn;
    };
    set(OV_SLOT_make_new, 1, {.make_new = ov_obj_instance_make_new});
    set(OV_SLOT_print, 2, {.print = instance_print});
    set(OV_SLOT_call, 3, {.call = ov_obj_instance_call});
    set(OV_SLOT_unary_op, 4, {.unary_op = instance_unary_op});
    set(OV_SLOT_binary_op, 5, {.binary_op = instance_binary_op});
    set(OV_SLOT_attr, 6, {.attr = ov_obj_instance_attr});
    set(OV_SLOT_subscr, 7, {.subscr = instance_subscr});
    set(OV_SLOT_iter, 8, {.iter = {.getiter = ov_obj_instance_getiter}});
    set(OV_SLOT_buffer, 9, {.buffer = instance_get_buffer});
    set(OV_SLOT_locals_dict, 10, {.locals_dict = ov_obj_to_ptr<ov_obj_dict_t>(locals_in)});
    // A single base is stored as the type itself and several as the tuple; the code that walks
    // parents tells them apart by type. Without bases the slot stays absent, and type_bases
    // reports object.
    if (n_bases == 1) {
        set(OV_SLOT_parent, 11, {.parent = ov_obj_to_ptr(bases[0])});
    } else if (n_bases > 1) {
        set(OV_SLOT_parent, 11, {.parent = ov_obj_to_ptr(bases_in)});
    }
    if (protocol != nullptr) {
        set(OV_SLOT_protocol, 12, {.protocol = protocol});
    }

    // The members: accessors turn on the slow path; __set_name__ is called
    // once the class exists (remembered as method pair and name).
    ov_obj_t set_names = OV_OBJ_NULL;
    const ov_map_t *map = &ov_obj_to_ptr<ov_obj_dict_t>(locals_in)->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        ov_obj_t key = map->table[i].key;
        ov_obj_t value = map->table[i].value;
        // Once the flag is on, by inheritance or by an earlier member, the remaining members need
        // no test.
        if ((t->flags & OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) == 0 && is_special_accessor(key, value)) {
            t->flags |= OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
        if (is_instance(value)) {
            ov_obj_t dest[2];
            ov_load_method_protected(value, OV_QSTR___set_name__, dest, true);
            if (dest[0] != OV_OBJ_NULL) {
                if (set_names == OV_OBJ_NULL) {
                    set_names = ov_obj_new_list(0, nullptr);
                }
                // Three list entries are kept per hook, function, self and member name, and the
                // loop at the end reads them back in steps of three.
                ov_obj_list_append(set_names, dest[0]);
                ov_obj_list_append(set_names, dest[1]);
                ov_obj_list_append(set_names, key);
            }
        }
    }

    const ov_obj_type_t *native_base = nullptr;
    size_t num_native = 0;
    for (size_t i = 0; i < n_bases; ++i) {
        // native_base is shared by all bases, so two classes derived from the same native type add
        // up to one. Bases list and dict give two and are refused, since an instance has room for
        // one native part.
        num_native += count_native_bases(ov_obj_to_ptr<const ov_obj_type_t>(bases[i]), &native_base);
    }
    if (num_native > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    // Properties of a native base do not appear in the class's own dict, so the scan above cannot
    // see them.
    if (native_base != nullptr && native_has_properties(native_base)) {
        t->flags |= OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }

    // __new__ is a static method even when written as a plain function.
    ov_map_t *locals_map = &ov_obj_to_ptr<ov_obj_dict_t>(locals_in)->map;
    // A fixed map cannot be changed, so its __new__ is left as it is.
    ov_map_elem_t *elem = locals_map->is_fixed ? nullptr
                                               : ov_map_lookup(locals_map, ov_obj_new_qstr(OV_QSTR___new__),
                                                               OV_MAP_LOOKUP);
    if (elem != nullptr &&
        (ov_obj_get_type_qstr(elem->value) == OV_QSTR_function || ov_obj_is_type(elem->value, &ov_type_closure))) {
        ov_obj_static_class_method_t *sm = ov_obj_malloc(ov_obj_static_class_method_t, &ov_type_staticmethod);
        sm->fun = elem->value;
        // Replaces the value in place. The key does not change, so the table needs no other
        // update.
        elem->value = ov_obj_from_ptr(sm);
    }

    // Most lookups in a class dict miss (the walk passes through it to the
    // bases), and a miss ends at the first free slot: keep a third free.
    if (!locals_map->is_fixed && !locals_map->is_ordered) {
        // Requires used / 2 + 1 free slots: with 10 members at least 6, so a table of 16 or more.
        // The loop ends because each rehash enlarges the table. It may also move it, so elem must
        // not be used after this point.
        while (locals_map->alloc - locals_map->used < size_t(locals_map->used / 2 + 1)) {
            ov_map_rehash(locals_map);
        }
    }

    ov_obj_t cls = ov_obj_from_ptr(t);
    if (set_names != OV_OBJ_NULL) {
        size_t len;
        ov_obj_t *items;
        ov_obj_list_get(set_names, &len, &items);
        for (size_t i = 0; i + 2 < len; i += 3) {
            // Each hook is called as a method with the finished class and the name the value was
            // stored under.
            ov_obj_t call[4] = {items[i], items[i + 1], cls, items[i + 2]};
            ov_call_method_n_kw(2, 0, call);
        }
    }
    return cls;
}

// ---- the type of types ------------------------------------------------------------

static void type_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    ov_printf(print, "<class '%q'>", qstr(t->name));
}

static ov_obj_t type_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // Two arguments pass this count check and are refused at the end of the function.
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    if (n_args == 1) {
        return ov_obj_from_ptr(ov_obj_get_type(args[0]));
    }
    if (n_args == 3) {
        return ov_obj_new_type(args[0], args[1], args[2]);
    }
    ov_raise_TypeError(OV_ERROR_TEXT("type takes 1 or 3 arguments"));
}

static ov_obj_t type_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    ov_make_new_fun_t make_new = ov_type_get_make_new(t);
    if (make_new == nullptr) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't create '%q' instances"), qstr(t->name));
    }
    // The type called is passed along, since one constructor serves many types:
    // ov_obj_instance_make_new is the same function for every class.
    return make_new(t, n_args, n_kw, args);
}

// Turns the three forms of the parent slot into a tuple: absent becomes (object,), a single type a
// tuple of one, and a tuple is returned as it is. object itself has no bases.
static ov_obj_t type_bases(const ov_obj_type_t *t) {
    if (t == &ov_type_object) {
        return ov_const_empty_tuple;
    }
    const void *parent = ov_type_get_parent(t);
    ov_obj_t p = parent != nullptr ? ov_obj_from_ptr(parent) : ov_obj_from_ptr(&ov_type_object);
    if (ov_obj_is_exact_type(p, &ov_type_tuple)) {
        return p;
    }
    return ov_obj_new_tuple(1, &p);
}

static void type_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_type_t *t = ov_obj_to_ptr<ov_obj_type_t>(self_in);
    if (dest[0] == OV_OBJ_NULL) {
        // For a class made by `class`, __qualname__ is not answered here and goes on to the lookup
        // in its dict.
        if (attr == OV_QSTR___name__ || (attr == OV_QSTR___qualname__ && !ov_obj_is_instance_type(t))) {
            dest[0] = ov_obj_new_qstr(t->name);
            return;
        }
        if (attr == OV_QSTR___dict__) {
            ov_obj_dict_t *locals = ov_type_get_locals_dict(t);
            if (locals == nullptr) {
                // The empty map on the stack may go away after the call, because the copy keeps no
                // pointer to its source.
                ov_map_t empty;
                ov_map_init(&empty, 0);
                dest[0] = read_only_dict_copy(&empty);
            } else if (locals->map.is_fixed) {
                // A fixed dict already refuses changes, so it can be handed out without a copy.
                dest[0] = ov_obj_from_ptr(locals);
            } else {
                dest[0] = read_only_dict_copy(&locals->map);
            }
            return;
        }
        if (attr == OV_QSTR___bases__) {
            dest[0] = type_bases(t);
            return;
        }
        // Marked as a lookup on a type, so that functions come back without an instance and
        // properties as the property object itself.
        class_lookup_data lookup = {self_in, attr, 0, dest, true, nullptr};
        class_lookup(&lookup, t);
        return;
    }

    // Stores and deletes: only a class's own dict can change.
    ov_obj_dict_t *locals = ov_type_get_locals_dict(t);
    // Leaving dest[0] set tells the caller that the attribute cannot be changed, as with native
    // types whose dict is fixed.
    if (locals == nullptr || locals->map.is_fixed) {
        return;
    }
    ov_obj_t key = ov_obj_new_qstr(attr);
    if (dest[1] == OV_OBJ_NULL) {
        if (ov_map_lookup(&locals->map, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = OV_OBJ_NULL;
        }
        return;
    }
    // Subclasses copied the flags when they were made and would go on using the fast path, missing
    // the new accessor. The change is therefore refused once the class has been subclassed.
    if ((t->flags & OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) == 0 && is_special_accessor(key, dest[1])) {
        if (t->flags & OV_TYPE_FLAG_IS_SUBCLASSED) {
            ov_raise_AttributeError(OV_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        t->flags |= OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    ov_map_lookup(&locals->map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = OV_OBJ_NULL;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_type, OV_QSTR_type, OV_TYPE_FLAG_NONE, ov_slot_make_new(type_make_new),
                         ov_slot_print(type_print), ov_slot_call(type_call), ov_slot_attr(type_attr));

// ---- class tests --------------------------------------------------------------------

// Does the class `object` derive from `classinfo` (itself included)? Bases are
// a single type or a tuple of types in the parent slot.
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo) {
    // Loops along the last base and recurses into the others, like class_lookup. object matches
    // only where it is named as a base, so callers that want it to match every class test for it
    // separately.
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

ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo) {
    size_t len;
    ov_obj_t *items;
    if (ov_obj_is_type(classinfo, &ov_type_type)) {
        len = 1;
        // Treats a single class as a list of one, pointing at the parameter, so that both forms
        // share the loop below. An empty tuple gives False.
        items = &classinfo;
    } else if (ov_obj_is_exact_type(classinfo, &ov_type_tuple)) {
        ov_obj_tuple_get(classinfo, &len, &items);
    } else {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; ++i) {
        if (!ov_obj_is_type(items[i], &ov_type_type)) {
            ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        // Nothing names object among its bases, yet everything derives from
        // it. Entries are tried in order: a match ends the test before a
        // later entry is checked.
        if (items[i] == ov_obj_from_ptr(&ov_type_object) || ov_obj_is_subclass_fast(object, items[i])) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

// ---- super --------------------------------------------------------------------------

static ov_obj_t super_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!ov_obj_is_type(args[0], &ov_type_type)) {
        ov_raise_TypeError(OV_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be an instance or a class; the latter is what a class method or
    // __new__ has at hand.
    ov_obj_t obj_type = ov_obj_is_type(args[1], &ov_type_type) ? args[1] : ov_obj_from_ptr(ov_obj_get_type(args[1]));
    if (!ov_obj_is_subclass_fast(obj_type, args[0])) {
        ov_raise_TypeError(nullptr);
    }
    ov_obj_super_t *o = ov_obj_malloc(ov_obj_super_t, &ov_type_super);
    o->type = ov_obj_to_ptr<const ov_obj_type_t>(args[0]);
    o->obj = args[1];
    return ov_obj_from_ptr(o);
}

static void super_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_super_t *self = ov_obj_to_ptr<const ov_obj_super_t>(self_in);
    ov_print_str(print, "<super: ");
    ov_obj_print_helper(print, ov_obj_from_ptr(self->type), PRINT_STR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, self->obj, PRINT_STR);
    ov_print_str(print, ">");
}

// The search starts at the bases of self->type and does not look at the order of the instance's
// own class. With D(B, C), super(B, d) searches the bases of B and does not go on to C. Members
// found are bound to the original object and not to the super object.
static void super_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // only loads are answered
    }
    const ov_obj_super_t *self = ov_obj_to_ptr<const ov_obj_super_t>(self_in);
    // Only __init__ asks for the slot test, since building the native part is the one operation
    // that needs the marker instead of a member.
    size_t offset = attr == OV_QSTR___init__ ? slot_offset_of(OV_SLOT_make_new) : 0;
    class_lookup_data lookup = {self->obj, attr, offset, dest, false, nullptr};
    const void *parent = ov_type_get_parent(self->type);
    if (parent != nullptr) {
        ov_obj_t p = ov_obj_from_ptr(parent);
        if (ov_obj_is_exact_type(p, &ov_type_tuple)) {
            const ov_obj_tuple_t *bases = ov_obj_to_ptr<const ov_obj_tuple_t>(p);
            // The bases are tried in order until one answers; object is left for the last step.
            for (size_t i = 0; i < bases->len && dest[0] == OV_OBJ_NULL; ++i) {
                if (bases->items[i] != ov_obj_from_ptr(&ov_type_object)) {
                    class_lookup(&lookup, ov_obj_to_ptr<const ov_obj_type_t>(bases->items[i]));
                }
            }
        } else if (parent != &ov_type_object) {
            class_lookup(&lookup, static_cast<const ov_obj_type_t *>(parent));
        }
    }
    if (dest[0] == OV_OBJ_SENTINEL) {
        // __init__ of a native base: the marker builds the native part.
        dest[0] = marker();
        // The instance goes along as self, so native_base_init_wrapper finds it in args[0].
        dest[1] = self->obj;
        return;
    }
    if (dest[0] != OV_OBJ_NULL) {
        // Done without testing the accessor flag, so properties and descriptors work through
        // super() as well.
        apply_descriptor(self->obj, lookup.found_in, dest);
        return;
    }
    // object is a native type and could answer a slot test with the sentinel, which was already
    // handled above. With the offset cleared its dict is searched for the member.
    lookup.slot_offset = 0;
    class_lookup(&lookup, &ov_type_object);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_super, OV_QSTR_super, OV_TYPE_FLAG_NONE, ov_slot_make_new(super_make_new),
                         ov_slot_print(super_print), ov_slot_attr(super_attr));

void ov_load_super_method(qstr attr, ov_obj_t *dest) {
    // dest = (super, class, self): a super object on this frame for the lookup.
    if (!ov_obj_is_type(dest[1], &ov_type_type)) {
        ov_raise_TypeError(OV_ERROR_TEXT("first argument to super() must be type"));
    }
    // Class and object are copied into the record before the lookup overwrites dest. The record
    // may end with this frame because super_attr binds to its obj and not to the super object.
    ov_obj_super_t sup = {{&ov_type_super}, ov_obj_to_ptr<const ov_obj_type_t>(dest[1]), dest[2]};
    ov_load_method(ov_obj_from_ptr(&sup), attr, dest);
}

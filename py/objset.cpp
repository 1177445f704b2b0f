// py/objset.cpp: set and frozenset over the key table of py/map.cpp.
// The two types share every function; frozenset simply lists no mutating
// method, and the in-place operators change only an exact set.
#include "py/objset.h"

#include <cstring>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Implements both set types as a record around one hash table, with ov_set_lookup doing the
// finding, adding, removing and toggling according to its mode. Methods and operators first
// resolve their operand through native_set, then work on its table. Operations that give a new set
// mostly copy the left operand and change the copy, so the result takes its type from the left.
// Named methods accept any iterable, while the operators other than `in` require a set or
// frozenset on the right.
static bool is_set_or_frozenset(ov_obj_t o) {
    return ov_obj_is_type(o, &ov_type_set) || ov_obj_is_type(o, &ov_type_frozenset);
}

// The set behind `self`; methods reach it the same way from instances of
// subclasses, whose native part is the set.
static ov_obj_set_t *native_set(ov_obj_t self) {
    // Tries frozenset first because that cast reports a mismatch as null, which leaves
    // ov_obj_native_self to deal with set and with operands that are neither.
    ov_obj_t frozen = ov_obj_cast_to_native_base(self, &ov_type_frozenset);
    if (frozen == OV_OBJ_NULL) {
        return ov_obj_to_ptr<ov_obj_set_t>(ov_obj_native_self(self, &ov_type_set));
    }
    // The frozenset path checks separately that the native part has been initialised before its
    // table is used.
    ov_obj_assert_native_inited(frozen);
    return ov_obj_to_ptr<ov_obj_set_t>(frozen);
}

static ov_obj_set_t *new_set_of_type(const ov_obj_type_t *type, size_t alloc) {
    ov_obj_set_t *s = ov_obj_malloc(ov_obj_set_t, type);
    // Gives every field of the table a defined value before ov_set_init runs.
    s->set = {};
    ov_set_init(&s->set, alloc);
    return s;
}

// `n` sizes the table up front. With null `items` the set starts empty but still has the room
// asked for. Duplicates collapse, so the set may end up with fewer than n items.
ov_obj_t ov_obj_new_set(size_t n, const ov_obj_t *items) {
    ov_obj_set_t *s = new_set_of_type(&ov_type_set, n);
    for (size_t i = 0; items != nullptr && i < n; ++i) {
        ov_set_lookup(&s->set, items[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return ov_obj_from_ptr(s);
}

void ov_obj_set_store(ov_obj_t self, ov_obj_t item) {
    ov_set_lookup(&native_set(self)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Adds every item of an iterable.
static void set_add_all(ov_obj_set_t *s, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(iterable, &iter_buf);
    for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        ov_set_lookup(&s->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// A set of the same type with the same table.
static ov_obj_t set_copy(ov_obj_t self) {
    const ov_obj_set_t *s = native_set(self);
    // Asks for the same slot count as the source because the table is copied slot for slot. Each
    // item keeps its position, so nothing has to be hashed again.
    ov_obj_set_t *other = new_set_of_type(s->base.type, s->set.alloc);
    other->set.used = s->set.used;
    // A set that has no slots has no table contents to copy.
    if (s->set.alloc != 0) {
        std::memcpy(other->set.table, s->set.table, s->set.alloc * sizeof(ov_obj_t));
    }
    return ov_obj_from_ptr(other);
}

// ---- construction, printing, iteration -------------------------------------------

static ov_obj_t set_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    // Starts with no slots; the table grows as items are added, since the number of items in an
    // iterable is not known beforehand.
    ov_obj_set_t *s = new_set_of_type(type, 0);
    if (n_args == 1) {
        set_add_all(s, args[0]);
    }
    return ov_obj_from_ptr(s);
}

static void set_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_set_t *s = native_set(self);
    // The native record's type decides how the set prints, not the type of `self`.
    bool frozen = s->base.type == &ov_type_frozenset;
    // An empty set cannot print as braces, which Python reads as a dict. The prefix turns "set()"
    // into "frozenset()".
    if (s->set.used == 0) {
        if (frozen) {
            ov_print_str(print, "frozen");
        }
        ov_print_str(print, "set()");
        return;
    }
    if (frozen) {
        ov_print_str(print, "frozenset(");
    }
    ov_print_str(print, "{");
    bool first = true;
    // Items come out in table order, not insertion order, and unfilled slots are skipped without
    // printing a separator.
    for (size_t i = 0; i < s->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&s->set, i)) {
            if (!first) {
                ov_print_str(print, ", ");
            }
            first = false;
            ov_obj_print_helper(print, s->set.table[i], PRINT_REPR);
        }
    }
    ov_print_str(print, "}");
    if (frozen) {
        ov_print_str(print, ")");
    }
}

// `cur` is a slot number rather than a count of items given. The table is looked up again on each
// call, so no pointer to it is held between calls.
static ov_obj_t set_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    const ov_set_t *set = &native_set(it->obj)->set;
    for (size_t i = it->cur; i < set->alloc; ++i) {
        if (ov_set_slot_is_filled(set, i)) {
            it->cur = i + 1;
            return set->table[i];
        }
    }
    // Parks the position at the end so that later calls need not scan the slots again while the
    // table keeps its size.
    it->cur = set->alloc;
    return OV_OBJ_STOP_ITERATION;
}

static ov_obj_t set_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(set_it_iternext, self, iter_buf);
}

// ---- methods ------------------------------------------------------------------

static ov_obj_t set_add(ov_obj_t self, ov_obj_t item) {
    ov_obj_set_store(self, item);
    return ov_const_none;
}

static ov_obj_t set_clear(ov_obj_t self) {
    ov_set_clear(&native_set(self)->set);
    return ov_const_none;
}

// Ignores the lookup's result, so a missing item is no error; set_remove differs only in raising
// KeyError for it.
static ov_obj_t set_discard(ov_obj_t self, ov_obj_t item) {
    ov_set_lookup(&native_set(self)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ov_const_none;
}

static ov_obj_t set_remove(ov_obj_t self, ov_obj_t item) {
    if (ov_set_lookup(&native_set(self)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == OV_OBJ_NULL) {
        ov_raise_type_arg(&ov_type_KeyError, item);
    }
    return ov_const_none;
}

static ov_obj_t set_pop(ov_obj_t self) {
    // Which item comes out depends on the table's layout, so callers cannot rely on any order.
    ov_obj_t item = ov_set_remove_first(&native_set(self)->set);
    if (item == OV_OBJ_NULL) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_ERROR_TEXT("pop from empty %q"), qstr(OV_QSTR_set));
    }
    return item;
}

// args[0] is the set itself and the iterables start at 1; a call without any iterable changes
// nothing.
static ov_obj_t set_update(size_t n_args, const ov_obj_t *args) {
    ov_obj_set_t *s = native_set(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_add_all(s, args[i]);
    }
    return ov_const_none;
}

// Removes the items of every other argument from `target`; the original set
// itself as an argument empties it.
static void set_diff_into(ov_obj_t target, ov_obj_t original, size_t n_others, const ov_obj_t *others) {
    ov_obj_set_t *s = native_set(target);
    for (size_t i = 0; i < n_others; ++i) {
        // Compared by identity with `original`, because `target` may be a copy of it. For the
        // in-place form the two are the same object, and walking it below would remove items from
        // the table being iterated.
        if (others[i] == original) {
            ov_set_clear(&s->set);
            continue;
        }
        ov_obj_iter_buf_t iter_buf;
        // Items that the target does not hold are passed over, so the argument may be any iterable
        // and may repeat items.
        ov_obj_t iter = ov_getiter(others[i], &iter_buf);
        for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
            ov_set_lookup(&s->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

static ov_obj_t set_difference(size_t n_args, const ov_obj_t *args) {
    // The copy receives the removals while args[0] stays as it was and still serves as the
    // identity to compare against.
    ov_obj_t res = set_copy(args[0]);
    set_diff_into(res, args[0], n_args - 1, args + 1);
    return res;
}

static ov_obj_t set_difference_update(size_t n_args, const ov_obj_t *args) {
    set_diff_into(args[0], args[0], n_args - 1, args + 1);
    return ov_const_none;
}

// The items of `other` that are in self, as a new set of self's type; the
// update form moves that table into self.
static ov_obj_t set_intersect(ov_obj_t self, ov_obj_t other, bool update) {
    // A set intersected with itself is unchanged, so the update form has nothing to do and the
    // other form only copies.
    if (self == other) {
        return update ? ov_const_none : set_copy(self);
    }
    ov_obj_set_t *s = native_set(self);
    // Matches are gathered in a separate set even for the update form. `self` is only read during
    // the loop, so an iterable that raises midway leaves it unchanged. Items that `other` repeats
    // are stored once.
    ov_obj_set_t *out = new_set_of_type(s->base.type, 0);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(other, &iter_buf);
    for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        if (ov_set_lookup(&s->set, item, OV_MAP_LOOKUP) != OV_OBJ_NULL) {
            ov_set_lookup(&out->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (!update) {
        return ov_obj_from_ptr(out);
    }
    // The order matters: the old table is released before its pointer is overwritten, then the new
    // one is taken over, and `out` is emptied so that only one set refers to that table.
    ov_set_clear(&s->set);
    s->set = out->set;
    out->set = {};
    return ov_const_none;
}

static ov_obj_t set_intersection(ov_obj_t self, ov_obj_t other) { return set_intersect(self, other, false); }
static ov_obj_t set_intersection_update(ov_obj_t self, ov_obj_t other) { return set_intersect(self, other, true); }

// Stops at the first shared item, so the rest of `other` may remain unread. An empty `other` gives
// True.
static ov_obj_t set_isdisjoint(ov_obj_t self, ov_obj_t other) {
    ov_obj_set_t *s = native_set(self);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(other, &iter_buf);
    for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        if (ov_set_lookup(&s->set, item, OV_MAP_LOOKUP) != OV_OBJ_NULL) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

// `a` is a subset of `b` (a proper one when `proper`); operands that are not
// sets are first collected into temporary sets.
static bool set_is_subset(ov_obj_t a, ov_obj_t b, bool proper) {
    // Only exact sets and frozensets are used directly. Anything else, an instance of a subclass
    // included, is gathered into a temporary set, which gives the loop below a table to scan or
    // probe.
    ov_obj_set_t *sa = is_set_or_frozenset(a) ? native_set(a) : native_set(set_make_new(&ov_type_set, 1, 0, &a));
    ov_obj_set_t *sb = is_set_or_frozenset(b) ? native_set(b) : native_set(set_make_new(&ov_type_set, 1, 0, &b));
    bool res = true;
    // Equal sizes rule out a proper subset at once. If `a` is larger than `b`, the loop is bound
    // to find an item that is missing from `b`, so sizes need no other test. {1, 2} < {1, 2, 3}
    // passes here and then finds both items.
    if (proper && sa->set.used == sb->set.used) {
        res = false;
    } else {
        for (size_t i = 0; i < sa->set.alloc; ++i) {
            if (ov_set_slot_is_filled(&sa->set, i) &&
                ov_set_lookup(&sb->set, sa->set.table[i], OV_MAP_LOOKUP) == OV_OBJ_NULL) {
                res = false;
                break;
            }
        }
    }
    // The temporary tables go back to the heap at once.
    if (ov_obj_from_ptr(sa) != a) {
        // Reached only when `sa` is not `a` itself, so the caller's own set is not emptied.
        ov_set_clear(&sa->set);
    }
    if (ov_obj_from_ptr(sb) != b) {
        ov_set_clear(&sb->set);
    }
    return res;
}

static ov_obj_t set_issubset(ov_obj_t self, ov_obj_t other) { return ov_obj_new_bool(set_is_subset(self, other, false)); }
// Swaps the operands: self is a superset exactly when `other` is a subset of it.
static ov_obj_t set_issuperset(ov_obj_t self, ov_obj_t other) {
    return ov_obj_new_bool(set_is_subset(other, self, false));
}

// Toggles every item of `other` in self. A non-set operand is made a set
// first so that an item it repeats counts once.
static ov_obj_t set_symmetric_difference_update(ov_obj_t self, ov_obj_t other) {
    ov_obj_set_t *s = native_set(self);
    if (!is_set_or_frozenset(other)) {
        // {1, 2} with [2, 3, 3] must give {1, 3}; toggling straight from the list would add 3 and
        // then remove it again.
        other = set_make_new(&ov_type_set, 1, 0, &other);
    } else if (other == self) {
        // Every item would cancel itself out. Handling this apart also avoids changing the table
        // while it is being scanned.
        ov_set_clear(&s->set);
        return ov_const_none;
    }
    const ov_set_t *o = &native_set(other)->set;
    for (size_t i = 0; i < o->alloc; ++i) {
        if (ov_set_slot_is_filled(o, i)) {
            ov_set_lookup(&s->set, o->table[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
    return ov_const_none;
}

static ov_obj_t set_symmetric_difference(ov_obj_t self, ov_obj_t other) {
    // Works on a copy, so passing the same set twice does not meet the identity shortcut: the
    // original is scanned while the copy loses each item.
    ov_obj_t res = set_copy(self);
    set_symmetric_difference_update(res, other);
    return res;
}

static ov_obj_t set_union(ov_obj_t self, ov_obj_t other) {
    // The result has the type of `self`. A frozenset copy may be filled here because nothing else
    // refers to it yet.
    ov_obj_t res = set_copy(self);
    set_add_all(native_set(res), other);
    return res;
}

static ov_obj_t set_contains(ov_obj_t self, ov_obj_t item) {
    return ov_obj_new_bool(ov_set_lookup(&native_set(self)->set, item, OV_MAP_LOOKUP) != OV_OBJ_NULL);
}

// ---- operators -------------------------------------------------------------------

static ov_obj_t set_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_set_t *s = native_set(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(s->set.used != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(s->set.used));
        case OV_UNARY_OP_HASH: {
            // A set can change, so it has no hash; null reports the operation as unsupported.
            if (s->base.type != &ov_type_frozenset) {
                return OV_OBJ_NULL;
            }
            // Seeded with a per-build constant; wraps within the small-int range.
            uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(&ov_type_frozenset));
            // Addition gives the same total in any order, so two frozensets with the same items
            // hash alike even when their tables are laid out differently.
            for (size_t i = 0; i < s->set.alloc; ++i) {
                if (ov_set_slot_is_filled(&s->set, i)) {
                    h += uint32_t(ov_obj_small_int_value(ov_unary_op(OV_UNARY_OP_HASH, s->set.table[i])));
                }
            }
            return ov_obj_new_small_int(ov_int_t(h));
        }
        default:
            return OV_OBJ_NULL;
    }
}

static ov_obj_t set_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // Handled before the check on `rhs`, because here `rhs` is the item being looked for and may
    // be of any type.
    if (op == OV_BINARY_OP_CONTAINS) {
        return set_contains(lhs, rhs);
    }
    // Null reports the operation as unsupported, so {1} | [2] is not computed here although
    // union([2]) is.
    if (!is_set_or_frozenset(rhs)) {
        return OV_OBJ_NULL;
    }
    // In place only on an exact set; anything else gets a new set.
    bool update = ov_obj_is_type(lhs, &ov_type_set);
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(set_is_subset(lhs, rhs, true));
        // There is no separate superset test: both "greater" comparisons swap the operands and ask
        // for a subset.
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(set_is_subset(rhs, lhs, true));
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(set_is_subset(lhs, rhs, false));
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(set_is_subset(rhs, lhs, false));
        case OV_BINARY_OP_EQUAL:
            // With equal counts, one direction is enough: if every item of one set is in the
            // other, there is no room for an extra one. The types are not compared, so a set can
            // equal a frozenset.
            return ov_obj_new_bool(native_set(lhs)->set.used == native_set(rhs)->set.used &&
                                   set_is_subset(lhs, rhs, false));
        case OV_BINARY_OP_INPLACE_OR:
            if (update) {
                set_add_all(native_set(lhs), rhs);
                // The in-place forms return `lhs` itself, so the name being assigned keeps
                // referring to the same object.
                return lhs;
            }
            [[fallthrough]];
        case OV_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case OV_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_symmetric_difference_update(lhs, rhs);
                return lhs;
            }
            [[fallthrough]];
        case OV_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case OV_BINARY_OP_INPLACE_AND:
            if (update) {
                set_intersect(lhs, rhs, true);
                return lhs;
            }
            [[fallthrough]];
        case OV_BINARY_OP_AND:
            return set_intersect(lhs, rhs, false);
        case OV_BINARY_OP_INPLACE_SUBTRACT:
            if (update) {
                set_diff_into(lhs, lhs, 1, &rhs);
                return lhs;
            }
            [[fallthrough]];
        case OV_BINARY_OP_SUBTRACT: {
            ov_obj_t res = set_copy(lhs);
            // `lhs` is passed as the original, so s - s is recognised by identity and the copy is
            // simply cleared.
            set_diff_into(res, lhs, 1, &rhs);
            return res;
        }
        default:
            return OV_OBJ_NULL;
    }
}

// ---- the types ------------------------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
static OV_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
static OV_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
static OV_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// Needs at least self: set_difference and set_difference_update compute n_args - 1 on an unsigned
// count, which would wrap if there were no arguments.
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
static OV_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
static OV_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
static OV_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
static OV_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
static OV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
static OV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

static constinit const ov_rom_map_elem_t set_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_add), OV_ROM_PTR(&set_add_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&set_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&set_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_discard), OV_ROM_PTR(&set_discard_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference), OV_ROM_PTR(&set_difference_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference_update), OV_ROM_PTR(&set_difference_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection), OV_ROM_PTR(&set_intersection_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection_update), OV_ROM_PTR(&set_intersection_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdisjoint), OV_ROM_PTR(&set_isdisjoint_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubset), OV_ROM_PTR(&set_issubset_obj)},
    {OV_ROM_QSTR(OV_QSTR_issuperset), OV_ROM_PTR(&set_issuperset_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&set_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&set_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference), OV_ROM_PTR(&set_symmetric_difference_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference_update), OV_ROM_PTR(&set_symmetric_difference_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_union), OV_ROM_PTR(&set_union_obj)},
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&set_update_obj)},
    {OV_ROM_QSTR(OV_QSTR___contains__), OV_ROM_PTR(&set_contains_obj)},
};
static constinit const ov_obj_dict_t set_locals_dict = ov_rom_dict(set_locals_dict_table);

// A method that changes its set must not be added to this table. The hash of a frozenset is
// computed from its items, so a change would alter the hash of an object that may already be a
// dict key or a member of another set.
static constinit const ov_rom_map_elem_t frozenset_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&set_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference), OV_ROM_PTR(&set_difference_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection), OV_ROM_PTR(&set_intersection_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdisjoint), OV_ROM_PTR(&set_isdisjoint_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubset), OV_ROM_PTR(&set_issubset_obj)},
    {OV_ROM_QSTR(OV_QSTR_issuperset), OV_ROM_PTR(&set_issuperset_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference), OV_ROM_PTR(&set_symmetric_difference_obj)},
    {OV_ROM_QSTR(OV_QSTR_union), OV_ROM_PTR(&set_union_obj)},
    {OV_ROM_QSTR(OV_QSTR___contains__), OV_ROM_PTR(&set_contains_obj)},
};
static constinit const ov_obj_dict_t frozenset_locals_dict = ov_rom_dict(frozenset_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_set, OV_QSTR_set, OV_TYPE_FLAG_NONE, ov_slot_make_new(set_make_new),
                         ov_slot_print(set_print), ov_slot_unary_op(set_unary_op), ov_slot_binary_op(set_binary_op),
                         ov_slot_getiter(set_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&set_locals_dict)));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_frozenset, OV_QSTR_frozenset, OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         ov_slot_make_new(set_make_new), ov_slot_print(set_print), ov_slot_unary_op(set_unary_op),
                         ov_slot_binary_op(set_binary_op), ov_slot_getiter(set_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&frozenset_locals_dict)));

// py/objdict.cpp: dicts and OrderedDict, thin wrappers around a map, and the
// keys/values/items views. A dict whose map is fixed (read-only memory, or an
// instance's __dict__ copy) refuses every change.
#include "py/objdict.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// The dict behind `self`; methods reach it the same way from instances of
// subclasses, whose native part is the dict.
static ov_obj_dict_t *native_dict(ov_obj_t self) {
    return ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_native_self(self, &ov_type_dict));
}

// The gate for changes: storing, deleting, clearing, popping, updating and reordering fetch the
// map through here first, so a fixed map raises before anything in it has been touched. Code that
// only reads takes `native_dict(self)->map` directly and so works on fixed dicts too.
static ov_map_t *map_for_change(ov_obj_t self) {
    ov_map_t *map = &native_dict(self)->map;
    if (map->is_fixed) {
        ov_raise_msg(&ov_type_TypeError, nullptr);
    }
    return map;
}

// The next filled slot at or after *cur, or null; *cur moves past it.
static ov_map_elem_t *dict_iter_next(const ov_map_t *map, size_t *cur) {
    // Empty slots and tombstones are passed over. With 8 slots of which 2 and 5 are filled,
    // successive calls starting from `*cur` = 0 return slot 2 (`*cur` becomes 3), slot 5 (`*cur`
    // becomes 6), then null with `*cur` = 8. The cursor is an index, not a pointer, so it stays
    // usable if the table moves between calls.
    for (size_t pos = *cur; pos < map->alloc; ++pos) {
        if (ov_map_slot_is_filled(map, pos)) {
            *cur = pos + 1;
            return &map->table[pos];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// ---- native interface -----------------------------------------------------------

void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n) {
    dict->base.type = &ov_type_dict;
    ov_map_init(&dict->map, n);
}

ov_obj_t ov_obj_new_dict(size_t n) {
    ov_obj_dict_t *d = ov_obj_malloc(ov_obj_dict_t, &ov_type_dict);
    d->map = {};
    ov_obj_dict_init(d, n);
    return ov_obj_from_ptr(d);
}

ov_obj_t ov_obj_dict_get_maybe(ov_obj_t self, ov_obj_t key) {
    // A plain lookup changes nothing, so this works on fixed dicts. An entry may exist while its
    // value is still null, and the caller can't tell that from a missing key.
    ov_map_elem_t *e = ov_map_lookup(&native_dict(self)->map, key, OV_MAP_LOOKUP);
    return e != nullptr ? e->value : OV_OBJ_NULL;
}

ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key) {
    ov_obj_t v = ov_obj_dict_get_maybe(self, key);
    // Built on the null result above, so an entry that has no value yet raises KeyError just as a
    // missing key does.
    if (v == OV_OBJ_NULL) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    return v;
}

ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value) {
    // The lookup returns the existing slot or adds one, and the value is written into it either
    // way. Overwriting a key of an ordered map therefore keeps its position: after a=1, b=2,
    // storing a=3 still iterates a before b.
    ov_map_lookup(map_for_change(self), key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

ov_obj_t ov_obj_dict_delete(ov_obj_t self, ov_obj_t key) {
    ov_map_t *map = map_for_change(self);
    // The removing lookup hands back the slot the entry was in, with its value still there; null
    // means the key was not found and nothing was removed.
    ov_map_elem_t *e = ov_map_lookup(map, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    // Drops the reference left in the vacated slot, so the garbage collector is not made to keep
    // the deleted value alive.
    e->value = OV_OBJ_NULL;
    return self;
}

// Counts live entries; `alloc` would also count empty slots and tombstones.
size_t ov_obj_dict_len(ov_obj_t self) { return native_dict(self)->map.used; }

// No check for a fixed map is made here: a caller that wants to change the map must look at
// `is_fixed` itself.
ov_map_t *ov_obj_dict_get_map(ov_obj_t self) { return &native_dict(self)->map; }

ov_obj_t ov_obj_dict_copy(ov_obj_t self) {
    const ov_obj_dict_t *d = native_dict(self);
    // The copy gets as many slots as the source, not just `used`, because the table is copied slot
    // for slot below. In a hashed map the place of an entry depends on the table size, so another
    // capacity would put keys where lookups don't find them.
    ov_obj_t res = ov_obj_new_dict(d->map.alloc);
    ov_obj_dict_t *other = ov_obj_to_ptr<ov_obj_dict_t>(res);
    other->base.type = d->base.type;
    other->map.used = d->map.used;
    // These flags describe how the copied table is laid out and searched, so they must go with it.
    // `is_fixed` is left out on purpose: that is what makes the copy of a read-only dict writable.
    other->map.all_keys_are_qstrs = d->map.all_keys_are_qstrs;
    other->map.is_ordered = d->map.is_ordered;
    // An empty map may have no table at all, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (d->map.alloc != 0) {
        std::memcpy(other->map.table, d->map.table, d->map.alloc * sizeof(ov_map_elem_t));
    }
    return res;
}

bool ov_obj_is_dict_or_ordereddict(ov_obj_t o) {
    // Immediate values are ruled out first, as only heap or read-only objects have a type header
    // to inspect. Comparing constructors accepts both types with one test, since they share the
    // same `make_new` slot.
    return ov_obj_is_obj(o) && ov_type_get_make_new(ov_obj_get_type(o)) == ov_obj_dict_make_new;
}

// ---- construction and printing ---------------------------------------------------

ov_obj_t ov_obj_dict_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t self = ov_obj_new_dict(0);
    ov_obj_dict_t *d = ov_obj_to_ptr<ov_obj_dict_t>(self);
    d->base.type = type;
    // The flag is set while the map is still empty, so that the entries added by the update below
    // are laid out in insertion order from the start.
    if (type == &ov_type_ordereddict) {
        d->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        // update(self, *args, **kw), which takes at most one positional argument.
        ov_arg_check_num(n_args + 1, n_kw, 1, 2, true);
        // Without a positional argument the second element is null, but the count passed on is
        // then 1, so update never reads it.
        ov_obj_t upd_args[2] = {self, n_args > 0 ? args[0] : OV_OBJ_NULL};
        ov_map_t kw_args;
        // Keywords follow the positionals in `args` as key, value pairs, so a map can be laid over
        // them without copying. For dict(x, a=1), `args` holds x, 'a', 1: the table starts at
        // `args + 1` and has one entry. It lives on the stack and is used only during the update
        // call.
        ov_map_init_fixed_table(&kw_args, n_kw, reinterpret_cast<const ov_obj_t *>(args + n_args));
        ov_obj_dict_update(n_args + 1, upd_args, &kw_args);
    }
    return self;
}

// Prints {key: value, ...} in slot order. Keys and values go through the general print helper, so
// nested containers print themselves with the same kind.
static void dict_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_dict_t *d = native_dict(self);
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    bool json = kind == PRINT_JSON;
    if (json) {
        // Only a JSON print comes with the extended print structure that holds the separators. The
        // cast is valid under that kind alone, so it must stay inside this branch.
        const ov_print_ext_t *ext = reinterpret_cast<const ov_print_ext_t *>(print);
        item_sep = ext->item_separator;
        key_sep = ext->key_separator;
    } else {
        // Contents are shown as repr even when the dict itself is printed with str, so the key 'a'
        // keeps its quotes.
        kind = PRINT_REPR;
    }
    // Types other than plain dict show their name, as in OrderedDict({'a': 1}). JSON has no such
    // form, so there the braces stand alone.
    bool wrapped = !json && d->base.type != &ov_type_dict;
    if (wrapped) {
        ov_printf(print, "%q(", qstr(d->base.type->name));
    }
    ov_print_str(print, "{");
    bool first = true;
    size_t cur = 0;
    for (const ov_map_elem_t *e; (e = dict_iter_next(&d->map, &cur)) != nullptr;) {
        if (!first) {
            ov_print_str(print, item_sep);
        }
        first = false;
        // JSON object keys are strings: other keys are quoted. An instance
        // of a str subclass prints as its str part, a string already.
        bool quote_key = json && !ov_obj_is_str_or_bytes(e->key) &&
                         ov_obj_cast_to_native_base(e->key, &ov_type_str) == OV_OBJ_NULL &&
                         ov_obj_cast_to_native_base(e->key, &ov_type_bytes) == OV_OBJ_NULL;
        // The quotes go around whatever the key prints as, so {1: 2} becomes {"1": 2}. String keys
        // are skipped because JSON printing already quotes them.
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_obj_print_helper(print, e->key, kind);
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_print_str(print, key_sep);
        ov_obj_print_helper(print, e->value, kind);
    }
    ov_print_str(print, "}");
    if (wrapped) {
        ov_print_str(print, ")");
    }
}

// ---- operators and subscription ------------------------------------------------

static ov_obj_t dict_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_dict_t *d = native_dict(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(d->map.used != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(d->map.used));
        // Null tells the runtime that the operator is not supported here; hashing ends up in this
        // case, which leaves dicts unhashable.
        default:
            return OV_OBJ_NULL;
    }
}

static bool dict_equal(const ov_obj_dict_t *a, ov_obj_t rhs) {
    // The order matters only when both sides are ordered. An ordered dict compared with a plain
    // dict goes on to the lookup-based comparison below.
    if (a->base.type == &ov_type_ordereddict && ov_obj_is_type(rhs, &ov_type_ordereddict)) {
        // Two ordered dicts are equal only with the same entries in the same order.
        const ov_obj_dict_t *b = ov_obj_to_ptr<const ov_obj_dict_t>(rhs);
        // Equal counts let the loop walk `a` alone: once each of its entries has been matched, `b`
        // can't have any left over.
        if (a->map.used != b->map.used) {
            return false;
        }
        size_t ca = 0;
        size_t cb = 0;
        for (const ov_map_elem_t *ea; (ea = dict_iter_next(&a->map, &ca)) != nullptr;) {
            // Both cursors advance by one filled slot per round, so the n-th entry of one side is
            // compared with the n-th of the other. {a:1, b:2} against {b:2, a:1} fails in the
            // first round.
            const ov_map_elem_t *eb = dict_iter_next(&b->map, &cb);
            if (eb == nullptr || !ov_obj_equal(ea->key, eb->key) || !ov_obj_equal(ea->value, eb->value)) {
                return false;
            }
        }
        return true;
    }
    if (!ov_obj_is_type(rhs, &ov_type_dict)) {
        return false;
    }
    ov_obj_dict_t *b = ov_obj_to_ptr<ov_obj_dict_t>(rhs);
    // With the same number of distinct keys on both sides, finding each key of `a` in `b` proves
    // the key sets equal, so no second pass from `b` is needed.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    for (const ov_map_elem_t *e; (e = dict_iter_next(&a->map, &cur)) != nullptr;) {
        const ov_map_elem_t *other = ov_map_lookup(&b->map, e->key, OV_MAP_LOOKUP);
        if (other == nullptr || !ov_obj_equal(e->value, other->value)) {
            return false;
        }
    }
    return true;
}

static ov_obj_t dict_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_dict_t *d = native_dict(lhs);
    switch (op) {
        case OV_BINARY_OP_CONTAINS:
            return ov_obj_new_bool(ov_map_lookup(&d->map, rhs, OV_MAP_LOOKUP) != nullptr);
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(dict_equal(d, rhs));
        case OV_BINARY_OP_OR:
        case OV_BINARY_OP_INPLACE_OR: {
            // `|` works on a copy, so it leaves the left operand alone and accepts a fixed one,
            // and the result has the type of that operand's native dict. `|=` updates the operand
            // itself and returns it, raising if it is fixed. In both cases the right side wins for
            // keys present in both.
            ov_obj_t res = op == OV_BINARY_OP_OR ? ov_obj_dict_copy(lhs) : lhs;
            ov_obj_t args[2] = {res, rhs};
            ov_obj_dict_update(2, args, nullptr);
            return res;
        }
        default:
            return OV_OBJ_NULL;
    }
}

static ov_obj_t dict_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // One slot serves three operations, told apart by `value`: the sentinel means load, null means
    // delete, and anything else is stored.
    if (value == OV_OBJ_SENTINEL) {
        return ov_obj_dict_get(self, index);
    }
    if (value == OV_OBJ_NULL) {
        ov_obj_dict_delete(self, index);
    } else {
        ov_obj_dict_store(self, index, value);
    }
    return ov_const_none;
}

// ---- views and iteration ----------------------------------------------------------

static ov_obj_t dict_view_it_iternext(ov_obj_t self) {
    ov_obj_dict_view_it_t *it = ov_obj_to_ptr<ov_obj_dict_view_it_t>(self);
    // The map is fetched again at each step and only the slot index is kept, so a table
    // reallocated by an insertion is never read through a stale pointer. Entries that change slots
    // in the meantime can still be missed or seen twice, as the index does not follow them.
    const ov_map_elem_t *e = dict_iter_next(&native_dict(it->dict)->map, &it->cur);
    if (e == nullptr) {
        return OV_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
        case OV_DICT_VIEW_KEYS:
            return e->key;
        case OV_DICT_VIEW_VALUES:
            return e->value;
        default: {
            ov_obj_t pair[2] = {e->key, e->value};
            // Each step over items allocates a fresh tuple, which the consumer may keep; later
            // changes to the dict don't show in it.
            return ov_obj_new_tuple(2, pair);
        }
    }
}

extern const ov_obj_type_t ov_type_dict_view_it;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict_view_it, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(dict_view_it_iternext));

// Iterating over a dict and over its views both end up here; only the kind differs. The caller may
// lend a buffer, for instance on its stack, and the iterator is then valid only as long as that
// buffer. With a null buffer it is placed on the heap and can outlive the call.
static ov_obj_t new_view_it(ov_obj_t dict, ov_dict_view_kind_t kind, ov_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ov_obj_iter_buf_t);
    }
    ov_obj_dict_view_it_t *it = reinterpret_cast<ov_obj_dict_view_it_t *>(iter_buf);
    it->base.type = &ov_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return ov_obj_from_ptr(it);
}

static ov_obj_t dict_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return new_view_it(self, OV_DICT_VIEW_KEYS, iter_buf);
}

static ov_obj_t dict_view_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_dict_view_t *v = ov_obj_to_ptr<const ov_obj_dict_view_t>(self);
    return new_view_it(v->dict, v->kind, iter_buf);
}

// Indexed by the view kind, so the order must follow the values of `ov_dict_view_kind_t`: items 0,
// keys 1, values 2.
static constinit const qstr_short_t dict_view_names[] = {OV_QSTR_dict_items, OV_QSTR_dict_keys,
                                                          OV_QSTR_dict_values};

static void dict_view_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_dict_view_t *v = ov_obj_to_ptr<const ov_obj_dict_view_t>(self);
    ov_printf(print, "%q([", qstr(dict_view_names[v->kind]));
    // The iterator does not leave this function, so a stack buffer is enough and printing a view
    // needs no heap memory for it. The items view of {1: 2} prints as dict_items([(1, 2)]).
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = dict_view_getiter(self, &iter_buf);
    bool first = true;
    for (ov_obj_t item; (item = dict_view_it_iternext(it)) != OV_OBJ_STOP_ITERATION;) {
        if (!first) {
            ov_print_str(print, ", ");
        }
        first = false;
        ov_obj_print_helper(print, item, PRINT_REPR);
    }
    ov_print_str(print, "])");
}

static ov_obj_t dict_view_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_dict_view_t *v = ov_obj_to_ptr<const ov_obj_dict_view_t>(self);
    // A values view hashes by identity, from its own object word: 0x1000 gives 0x2001. Two values
    // views of one dict are separate objects and so hash differently. Keys and items views fall
    // through to the dict's operators, where hashing is unsupported while length and truth are
    // answered from the live dict.
    if (op == OV_UNARY_OP_HASH && v->kind == OV_DICT_VIEW_VALUES) {
        return ov_obj_from_word((ov_obj_word(self) << 1) | 1);
    }
    return dict_unary_op(op, v->dict);
}

static ov_obj_t dict_view_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_dict_view_t *v = ov_obj_to_ptr<const ov_obj_dict_view_t>(lhs);
    // Only `in` on a keys view has a direct answer, a single map lookup. For the other kinds and
    // operators null reports that there is no implementation here.
    if (v->kind != OV_DICT_VIEW_KEYS || op != OV_BINARY_OP_CONTAINS) {
        return OV_OBJ_NULL;
    }
    return dict_binary_op(op, v->dict, rhs);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict_view, OV_QSTR_dict_view, OV_TYPE_FLAG_NONE, ov_slot_print(dict_view_print),
                         ov_slot_unary_op(dict_view_unary_op), ov_slot_binary_op(dict_view_binary_op),
                         ov_slot_getiter(dict_view_getiter));

static ov_obj_t new_view(ov_obj_t self, ov_dict_view_kind_t kind) {
    ov_obj_dict_view_t *v = ov_obj_malloc(ov_obj_dict_view_t, &ov_type_dict_view);
    // The view refers to the native dict rather than to a subclass instance around it. It copies
    // no entries, so later changes to the dict show through the view.
    v->dict = ov_obj_from_ptr(native_dict(self));
    v->kind = kind;
    return ov_obj_from_ptr(v);
}

static ov_obj_t dict_keys(ov_obj_t self) { return new_view(self, OV_DICT_VIEW_KEYS); }
static ov_obj_t dict_values(ov_obj_t self) { return new_view(self, OV_DICT_VIEW_VALUES); }
static ov_obj_t dict_items(ov_obj_t self) { return new_view(self, OV_DICT_VIEW_ITEMS); }

// ---- methods ----------------------------------------------------------------------

static ov_obj_t dict_clear(ov_obj_t self) {
    ov_map_clear(map_for_change(self));
    return ov_const_none;
}

static ov_obj_t dict_copy(ov_obj_t self) { return ov_obj_dict_copy(self); }

ov_obj_t ov_obj_dict_fromkeys(size_t n_args, const ov_obj_t *args) {
    // The iterator is obtained first, so an argument that can't be iterated raises before a dict
    // is allocated. It is on the heap, as no buffer is passed.
    ov_obj_t iter = ov_getiter(args[1], nullptr);
    ov_obj_t value = n_args > 2 ? args[2] : ov_const_none;
    ov_obj_t len = ov_obj_len_maybe(args[1]);
    // The length is only a hint that saves regrowing while the keys are stored. Generators, for
    // example, have none and start from zero slots; duplicate keys simply leave some room unused.
    ov_obj_t self = ov_obj_new_dict(len == OV_OBJ_NULL ? 0 : size_t(ov_obj_small_int_value(len)));
    if (args[0] == ov_obj_from_ptr(&ov_type_ordereddict)) {
        ov_obj_dict_t *d = native_dict(self);
        // Type and layout are switched while the dict is still empty; changing `is_ordered` after
        // entries had been hashed into place would break lookups. Any other class in `args[0]`
        // gets a plain dict.
        d->base.type = &ov_type_ordereddict;
        d->map.is_ordered = 1;
    }
    for (ov_obj_t key; (key = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        ov_obj_dict_store(self, key, value);
    }
    return self;
}

enum class lookup_mode : uint8_t { get, set_default, pop };

// get, setdefault and pop: a missing key, or an entry without a value yet,
// yields the default (None when not given) except that pop without a default
// raises KeyError.
static ov_obj_t dict_get_helper(size_t n_args, const ov_obj_t *args, lookup_mode mode) {
    // Only get may read a fixed map. setdefault and pop are refused even when the key is present,
    // or missing, and nothing would have changed.
    ov_map_t *map = mode == lookup_mode::get ? &native_dict(args[0])->map : map_for_change(args[0]);
    ov_map_lookup_kind_t kind = mode == lookup_mode::get           ? OV_MAP_LOOKUP
                                : mode == lookup_mode::set_default ? OV_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                                                   : OV_MAP_LOOKUP_REMOVE_IF_FOUND;
    ov_map_elem_t *e = ov_map_lookup(map, args[1], kind);
    // The value must be read before the pop branch below clears the slot.
    ov_obj_t value = e != nullptr ? e->value : OV_OBJ_NULL;
    if (mode == lookup_mode::pop && e != nullptr) {
        e->value = OV_OBJ_NULL;  // the removed entry no longer keeps its value alive
    }
    if (value == OV_OBJ_NULL) {
        if (n_args > 2) {
            value = args[2];
        } else if (mode == lookup_mode::pop) {
            ov_raise_type_arg(&ov_type_KeyError, args[1]);
        } else {
            value = ov_const_none;
        }
        if (mode == lookup_mode::set_default) {
            // `e` can't be null in this mode, since the lookup adds a missing key. The new entry
            // has a null value until this line fills it in, and an entry that was present without
            // a value is completed the same way.
            e->value = value;
        }
    }
    return value;
}

static ov_obj_t dict_get(size_t n_args, const ov_obj_t *args) { return dict_get_helper(n_args, args, lookup_mode::get); }
static ov_obj_t dict_setdefault(size_t n_args, const ov_obj_t *args) {
    return dict_get_helper(n_args, args, lookup_mode::set_default);
}
static ov_obj_t dict_pop(size_t n_args, const ov_obj_t *args) { return dict_get_helper(n_args, args, lookup_mode::pop); }

static ov_obj_t dict_popitem(ov_obj_t self) {
    ov_map_t *map = map_for_change(self);
    if (map->used == 0) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_ERROR_TEXT("pop from empty %q"), qstr(OV_QSTR_dict));
    }
    // An ordered map gives up its newest entry, a hashed one its first slot.
    size_t cur = map->is_ordered ? map->used - 1 : 0;
    // In an ordered map the live entries are contiguous, so with 3 entries the cursor starts at 2
    // and finds the last one at once. In a hashed map the search from slot 0 passes over empty
    // slots; the count checked above guarantees that there is an entry to find.
    ov_map_elem_t *e = dict_iter_next(map, &cur);
    assert(e != nullptr);
    // The pair is saved before the slot is overwritten. The sentinel key then leaves a tombstone
    // rather than an empty slot, so that in a hashed map a search for a key stored further along
    // the same probe sequence does not stop here.
    ov_obj_t pair[2] = {e->key, e->value};
    map->used--;
    e->key = OV_OBJ_SENTINEL;
    e->value = OV_OBJ_NULL;
    return ov_obj_new_tuple(2, pair);
}

ov_obj_t ov_obj_dict_update(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_check_num(n_args, kw_args == nullptr ? 0 : kw_args->used, 1, 2, true);
    ov_obj_t self = args[0];
    // Called just for its check: a fixed dict is refused even if there turns out to be nothing to
    // add. The map is not kept, as each store below fetches it again.
    map_for_change(self);
    if (n_args == 2) {
        ov_obj_t other = args[1];
        ov_obj_t other_native = ov_obj_cast_to_native_base(other, &ov_type_dict);
        if (other_native != OV_OBJ_NULL && other_native != other) {
            // An instance of a dict subclass: its native dict.
            ov_obj_assert_native_inited(other_native);
            other = other_native;
        }
        if (ov_obj_is_dict_or_ordereddict(other)) {
            // Updating a dict from itself would change nothing, so it is skipped instead of
            // storing into the map being walked.
            if (other != self) {
                const ov_map_t *src = &native_dict(other)->map;
                size_t cur = 0;
                for (const ov_map_elem_t *e; (e = dict_iter_next(src, &cur)) != nullptr;) {
                    ov_obj_dict_store(self, e->key, e->value);
                }
            }
        } else {
            // Any other argument must yield elements that are themselves iterables of two items.
            // Pairs are stored as they arrive, so if a later element is malformed, the earlier
            // ones stay in the dict.
            ov_obj_iter_buf_t iter_buf;
            ov_obj_t iter = ov_getiter(other, &iter_buf);
            for (ov_obj_t elem; (elem = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
                ov_obj_iter_buf_t elem_buf;
                ov_obj_t elem_iter = ov_getiter(elem, &elem_buf);
                ov_obj_t key = ov_iternext(elem_iter);
                // An element that ended before its key is not advanced again. The check below then
                // asks for a third item and expects the end: (1,) and (1, 2, 3) are both rejected,
                // while (1, 2) passes.
                ov_obj_t value = key == OV_OBJ_STOP_ITERATION ? OV_OBJ_STOP_ITERATION : ov_iternext(elem_iter);
                if (value == OV_OBJ_STOP_ITERATION || ov_iternext(elem_iter) != OV_OBJ_STOP_ITERATION) {
                    ov_raise_ValueError(OV_ERROR_TEXT("dict update sequence has wrong length"));
                }
                ov_obj_dict_store(self, key, value);
            }
        }
    }
    // Keywords come last, so they override the same key from the positional argument: dict({'a':
    // 1}, a=2) gives a=2.
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            if (ov_map_slot_is_filled(kw_args, i)) {
                ov_obj_dict_store(self, kw_args->table[i].key, kw_args->table[i].value);
            }
        }
    }
    return ov_const_none;
}

static ov_obj_t dict_move_to_end(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_last };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_last, OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_obj_t self = args[0];
    // The method table is shared with plain dict, so move_to_end can be reached there too. Moving
    // slots about in a hashed map would leave keys where their hash does not lead, hence the
    // check.
    if (!ov_obj_is_type(self, &ov_type_ordereddict)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), qstr(OV_QSTR_self),
                                qstr(OV_QSTR_OrderedDict), ov_obj_get_type_qstr(self));
    }
    ov_arg_val_t vals[2];
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed_args, vals);
    ov_map_t *map = map_for_change(self);
    ov_obj_t key = vals[ARG_key].u_obj;
    ov_map_elem_t *e = ov_map_lookup(map, key, OV_MAP_LOOKUP);
    if (e == nullptr) {
        ov_raise_type_arg(&ov_type_KeyError, key);
    }
    // Entries of an ordered map are the first `used` slots.
    size_t pos = size_t(e - map->table);
    // A copy of the entry is needed because the memmove overwrites its slot.
    ov_map_elem_t moved = *e;
    // Closes the gap and puts the entry last. With 4 entries and `pos` = 1, the two entries at 2
    // and 3 move to 1 and 2, and the saved one goes to slot 3. If it is already last, zero bytes
    // move and it is written back in place.
    if (vals[ARG_last].u_bool) {
        std::memmove(map->table + pos, map->table + pos + 1, (map->used - pos - 1) * sizeof(ov_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // The opposite direction: the `pos` entries before it shift up by one and the saved one
        // takes slot 0. The ranges overlap, so memcpy would not do. `used` stays the same either
        // way.
        std::memmove(map->table + 1, map->table, pos * sizeof(ov_map_elem_t));
        map->table[0] = moved;
    }
    return ov_const_none;
}

static ov_obj_t dict_getitem(ov_obj_t self, ov_obj_t key) { return ov_obj_dict_get(self, key); }
// The native store and delete return the dict, so these wrappers exist to give None to Python
// code.
static ov_obj_t dict_setitem(ov_obj_t self, ov_obj_t key, ov_obj_t value) {
    ov_obj_dict_store(self, key, value);
    return ov_const_none;
}
static ov_obj_t dict_delitem(ov_obj_t self, ov_obj_t key) {
    ov_obj_dict_delete(self, key);
    return ov_const_none;
}

// ---- the types ------------------------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);
// Argument counts here and below include `args[0]`, the class or the dict itself, so 2 to 3 means
// one required argument and one optional.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, ov_obj_dict_fromkeys);
// A class method, so that dict.fromkeys(...) gets the class as args[0].
static constinit const ov_obj_static_class_method_t dict_fromkeys_obj = {{&ov_type_classmethod},
                                                                         OV_ROM_PTR(&dict_fromkeys_fun_obj)};
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, ov_obj_dict_update);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);
static OV_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);
static OV_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);
static OV_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

static constinit const ov_rom_map_elem_t dict_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&dict_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&dict_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromkeys), OV_ROM_PTR(&dict_fromkeys_obj)},
    {OV_ROM_QSTR(OV_QSTR_get), OV_ROM_PTR(&dict_get_obj)},
    {OV_ROM_QSTR(OV_QSTR_items), OV_ROM_PTR(&dict_items_obj)},
    {OV_ROM_QSTR(OV_QSTR_keys), OV_ROM_PTR(&dict_keys_obj)},
    {OV_ROM_QSTR(OV_QSTR_move_to_end), OV_ROM_PTR(&dict_move_to_end_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&dict_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_popitem), OV_ROM_PTR(&dict_popitem_obj)},
    {OV_ROM_QSTR(OV_QSTR_setdefault), OV_ROM_PTR(&dict_setdefault_obj)},
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&dict_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_values), OV_ROM_PTR(&dict_values_obj)},
    {OV_ROM_QSTR(OV_QSTR___getitem__), OV_ROM_PTR(&dict_getitem_obj)},
    {OV_ROM_QSTR(OV_QSTR___setitem__), OV_ROM_PTR(&dict_setitem_obj)},
    {OV_ROM_QSTR(OV_QSTR___delitem__), OV_ROM_PTR(&dict_delitem_obj)},
};
// A fixed, ordered map over the constant table, so the methods of the built-in types can't be
// replaced through it: `map_for_change` raises. The const_cast in the slots below only satisfies
// the slot's type.
static constinit const ov_obj_dict_t dict_locals_dict = ov_rom_dict(dict_locals_dict_table);

// Both types have the same slots; the functions tell them apart by the type pointer and the map's
// `is_ordered` flag. Only the name and the parent differ.
#define DICT_SLOTS                                                                                           \
    ov_slot_make_new(ov_obj_dict_make_new), ov_slot_print(dict_print), ov_slot_unary_op(dict_unary_op),      \
        ov_slot_binary_op(dict_binary_op), ov_slot_subscr(dict_subscr), ov_slot_getiter(dict_getiter),       \
        ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&dict_locals_dict))

OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict, OV_QSTR_dict, OV_TYPE_FLAG_PRINT_JSON, DICT_SLOTS);
OV_DEFINE_CONST_OBJ_TYPE(ov_type_ordereddict, OV_QSTR_OrderedDict, OV_TYPE_FLAG_PRINT_JSON, DICT_SLOTS,
                         ov_slot_parent(&ov_type_dict));
#undef DICT_SLOTS

// py/objtuple.cpp: tuples, immutable arrays of words, and the sequence helpers
// shared with lists, str and bytes. Every empty tuple is the one read-only
// constant. Iteration builds a small iterator record in the caller's iterator
// buffer, so looping over a tuple allocates nothing.
#include "py/objtuple.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Gives tuples their construction, printing, operators, subscription, methods and iteration, and
// ends with array helpers that other sequences can use. Tuple operations first reach the native
// record through native_tuple, then work on its length and items. New tuples come from
// ov_obj_new_tuple, either filled from an array or allocated with empty slots that the caller
// fills before the tuple is handed on. The helpers at the end take bare pointers and lengths, so
// they depend on no tuple layout. An operator returning OV_OBJ_NULL means the operation is not
// supported for those operands.
constinit const ov_rom_obj_tuple_t<0> ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0, {}};

// Copies n words from items. With a null items the slots start as OV_OBJ_NULL and the caller must
// fill them. When n is 0 the result is the shared constant, which must not be written to, so a
// caller that fills the tuple itself has to rule that case out.
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return ov_const_empty_tuple;
    }
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n, &ov_type_tuple);
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = items != nullptr ? items[i] : OV_OBJ_NULL;
    }
    return ov_obj_from_ptr(t);
}

// Hands out a pointer to the tuple's own storage, not a copy, so it is good only while the tuple
// lives. The argument must already have the tuple layout: unlike native_tuple, this does not
// unwrap an instance of a derived class.
void ov_obj_tuple_get(ov_obj_t self, size_t *len, ov_obj_t **items) {
    assert(ov_obj_is_tuple_compatible(self));
    ov_obj_tuple_t *t = ov_obj_to_ptr<ov_obj_tuple_t>(self);
    *len = t->len;
    *items = t->items;
}

// Frees the tuple at once, so the caller must hold the last reference to it. The empty tuple is
// skipped because it is a constant, not a heap block.
void ov_obj_tuple_del(ov_obj_t self) {
    assert(ov_obj_is_exact_type(self, &ov_type_tuple));
    if (self != ov_const_empty_tuple) {
        m_free(ov_obj_to_ptr(self));
    }
}

// The tuple behind `self`: tuple-compatible objects share the tuple layout.
static ov_obj_tuple_t *native_tuple(ov_obj_t self) {
    self = ov_obj_native_self(self, &ov_type_tuple);
    assert(ov_obj_is_tuple_compatible(self));
    return ov_obj_to_ptr<ov_obj_tuple_t>(self);
}

// ---- construction -----------------------------------------------------------

ov_obj_t ov_obj_tuple_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // Takes at most one positional argument and no keywords. The requested type is ignored, so the
    // result here is a plain tuple.
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_const_empty_tuple;
    }
    // An immutable tuple can stand for its own copy. The test is for the exact type, so an
    // instance of a derived class goes through iteration below and gives a plain tuple.
    if (ov_obj_is_exact_type(args[0], &ov_type_tuple)) {
        return args[0];
    }
    // Collect into a temporary array that doubles as needed, then copy it
    // into a tuple of exactly the right size.
    size_t alloc = 4;
    size_t len = 0;
    ov_obj_t *items = m_new(ov_obj_t, alloc);
    ov_obj_iter_buf_t iter_buf;
    // The iterator may live inside iter_buf on this stack frame, so it must not be kept after the
    // function returns.
    ov_obj_t iter = ov_getiter(args[0], &iter_buf);
    for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        if (len >= alloc) {
            // The old capacity is passed along with the new one, so alloc may change only after
            // this call. With five items, the fifth finds len 4 equal to alloc 4 and the array
            // grows to 8.
            items = m_renew(ov_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    ov_obj_t t = ov_obj_new_tuple(len, items);
    // The size given is the capacity, not len, since that is what was allocated.
    m_del(ov_obj_t, items, alloc);
    return t;
}

// ---- printing, operators, subscription --------------------------------------

void ov_obj_tuple_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_tuple_t *t = native_tuple(self);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // In JSON mode the printer must really be an ov_print_ext_t, as the separator is read from
        // its extra fields.
        sep = reinterpret_cast<const ov_print_ext_t *>(print)->item_separator;
        ov_print_str(print, "[");
    } else {
        ov_print_str(print, "(");
        // Items print in repr form even when the tuple itself is printed as str, so a string
        // inside keeps its quotes.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, t->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        ov_print_str(print, "]");
    } else {
        // A single item needs the trailing comma, as in (1,), to differ from a parenthesised
        // value.
        ov_print_str(print, t->len == 1 ? ",)" : ")");
    }
}

ov_obj_t ov_obj_tuple_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_tuple_t *t = native_tuple(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(t->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(t->len));
        case OV_UNARY_OP_HASH: {
            // Seeded with a per-build constant; wraps within the small-int range.
            uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(&ov_const_empty_tuple_obj));
            // The sum does not depend on order, so (1, 2) and (2, 1) share a hash and are told
            // apart by comparison.
            for (size_t i = 0; i < t->len; ++i) {
                h += uint32_t(ov_obj_small_int_value(ov_unary_op(OV_UNARY_OP_HASH, t->items[i])));
            }
            return ov_obj_new_small_int(ov_int_t(h));
        }
        default:
            return OV_OBJ_NULL;
    }
}

// A tuple operand: a tuple-compatible object; instances of tuple subclasses
// reach this slot through their native part.
static ov_obj_tuple_t *tuple_operand_maybe(ov_obj_t o) {
    return ov_obj_is_tuple_compatible(o) ? ov_obj_to_ptr<ov_obj_tuple_t>(o) : nullptr;
}

ov_obj_t ov_obj_tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_tuple_t *a = native_tuple(lhs);
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: {
            const ov_obj_tuple_t *b = tuple_operand_maybe(rhs);
            if (b == nullptr) {
                return OV_OBJ_NULL;
            }
            ov_obj_t res = ov_obj_new_tuple(a->len + b->len, nullptr);
            // Two empty operands give the read-only constant, so return before anything is written
            // through r.
            if (res == ov_const_empty_tuple) {
                return res;
            }
            ov_obj_tuple_t *r = ov_obj_to_ptr<ov_obj_tuple_t>(res);
            std::memcpy(r->items, a->items, a->len * sizeof(ov_obj_t));
            // The right operand starts where the left one ends: for (1, 2) + (3,) the result has 3
            // slots and the 3 lands at index 2.
            std::memcpy(r->items + a->len, b->items, b->len * sizeof(ov_obj_t));
            return res;
        }
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: {
            ov_int_t n;
            if (!ov_obj_get_int_maybe(rhs, &n)) {
                return OV_OBJ_NULL;
            }
            // A negative count must be caught before the cast to size_t, where it would become
            // huge. Ruling out an empty operand as well means the tuple allocated below is never
            // the shared constant.
            if (n <= 0 || a->len == 0) {
                return ov_const_empty_tuple;
            }
            ov_obj_t res = ov_obj_new_tuple(ov_seq_multiply_len(a->len, size_t(n)), nullptr);
            ov_seq_multiply(a->items, sizeof(ov_obj_t), a->len, size_t(n),
                            ov_obj_to_ptr<ov_obj_tuple_t>(res)->items);
            return res;
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL: {
            const ov_obj_tuple_t *b = tuple_operand_maybe(rhs);
            if (b == nullptr) {
                // Equality with something that is not a tuple has an answer, false; ordering has
                // none and is left unsupported.
                return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_OBJ_NULL;
            }
            return ov_obj_new_bool(ov_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        default:
            return OV_OBJ_NULL;
    }
}

// The bounds must already be resolved to positions inside the tuple, because start is added to the
// item pointer unchecked. Slicing [1:3] copies 2 items beginning at items + 1, and an empty range
// gives the shared empty tuple.
ov_obj_t ov_obj_tuple_slice_load(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step) {
    const ov_obj_tuple_t *t = native_tuple(self);
    if (step != 1) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    return ov_obj_new_tuple(ov_seq_slice_len(start, stop, 1), t->items + start);
}

// Loads by integer index or slice; stores and deletes are refused with the
// generic messages.
ov_obj_t ov_obj_tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // OV_OBJ_SENTINEL in value marks a load; other values ask for a store or delete.
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    const ov_obj_tuple_t *t = native_tuple(self);
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        ov_seq_get_fast_slice_indexes(t->len, index, &b);
        return ov_obj_tuple_slice_load(self, b.start, b.stop, b.step);
    }
    return t->items[ov_get_index(ov_obj_get_type(self), t->len, index, false)];
}

// ---- methods --------------------------------------------------------------------

ov_obj_t ov_obj_tuple_count(ov_obj_t self, ov_obj_t value) {
    const ov_obj_tuple_t *t = native_tuple(self);
    return ov_seq_count_obj(t->items, t->len, value);
}
static OV_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, ov_obj_tuple_count);

// args holds the tuple, the value sought, then an optional start and stop, which is why the method
// object accepts 2 to 4 arguments.
ov_obj_t ov_obj_tuple_index(size_t n_args, const ov_obj_t *args) {
    const ov_obj_tuple_t *t = native_tuple(args[0]);
    return ov_seq_index_obj(t->items, t->len, n_args, args);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, ov_obj_tuple_index);

static constinit const ov_rom_map_elem_t tuple_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&tuple_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&tuple_index_obj)},
};
static constinit const ov_obj_dict_t tuple_locals_dict = ov_rom_dict(tuple_locals_dict_table);

// ---- iteration ----------------------------------------------------------------

static ov_obj_t polymorph_it_iternext(ov_obj_t self) {
    // Forwards to the function stored in the record, so one iterator type can serve different
    // kinds of container.
    return ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self)->iternext(self);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_polymorph_iter, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(polymorph_it_iternext));

ov_obj_t ov_obj_new_polymorph_iter(ov_iternext_fun_t iternext, ov_obj_t obj, ov_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the record goes on the heap. With one, the buffer must outlive the
    // iterator, and the record must fit within ov_obj_iter_buf_t.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ov_obj_iter_buf_t);
    }
    ov_obj_polymorph_iter_t *it = reinterpret_cast<ov_obj_polymorph_iter_t *>(iter_buf);
    it->base.type = &ov_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = 0;
    return ov_obj_from_ptr(it);
}

static ov_obj_t tuple_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    // The object is read with the tuple layout directly, without native_tuple, so the iterator
    // must be created on a native tuple.
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(it->obj);
    // cur stays at the end once reached, so further calls keep reporting the stop.
    if (it->cur >= t->len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(tuple_it_iternext, self, iter_buf);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_tuple, OV_QSTR_tuple, OV_TYPE_FLAG_PRINT_JSON, ov_slot_make_new(ov_obj_tuple_make_new),
                         ov_slot_print(ov_obj_tuple_print), ov_slot_unary_op(ov_obj_tuple_unary_op),
                         ov_slot_binary_op(ov_obj_tuple_binary_op), ov_slot_subscr(ov_obj_tuple_subscr),
                         ov_slot_getiter(ov_obj_tuple_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&tuple_locals_dict)));

// ---- sequence helpers ------------------------------------------------------------

size_t ov_seq_multiply_len(size_t len, size_t times) {
    // Multiplying in 64 bits matters where size_t has 32: 65536 times 65536 would wrap to 0 there,
    // but here it exceeds INT32_MAX and raises.
    uint64_t n = uint64_t(len) * uint64_t(times);
    if (n > uint64_t(INT32_MAX)) {
        ov_raise_OverflowError_varg(OV_ERROR_TEXT("small int overflow"));
    }
    return size_t(n);
}

// dest must have room for times * len items and must not overlap the source, as memcpy is used.
void ov_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t bytes = item_sz * len;
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; ++i, d += bytes) {
        std::memcpy(d, items, bytes);
    }
}

// After an equal common prefix, the shorter sequence is the smaller one.
static bool cmp_lengths(ov_binary_op_t op, size_t len1, size_t len2) {
    switch (op) {
        case OV_BINARY_OP_LESS:
            return len1 < len2;
        case OV_BINARY_OP_LESS_EQUAL:
            return len1 <= len2;
        case OV_BINARY_OP_MORE:
            return len1 > len2;
        case OV_BINARY_OP_MORE_EQUAL:
            return len1 >= len2;
        // Equality ends up here.
        default:
            return len1 == len2;
    }
}

// The first unequal pair decides an ordering: (1, 5, 0) < (1, 7) stops at index 1 and answers 5 <
// 7, ignoring the lengths. Only when the common prefix is equal do the lengths count.
bool ov_seq_cmp_objs(ov_binary_op_t op, const ov_obj_t *items1, size_t len1, const ov_obj_t *items2, size_t len2) {
    if (op == OV_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        if (!ov_obj_equal(items1[i], items2[i])) {
            if (op == OV_BINARY_OP_EQUAL) {
                return false;
            }
            return ov_obj_is_true(ov_binary_op(op, items1[i], items2[i]));
        }
    }
    return cmp_lengths(op, len1, len2);
}

bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    if (op == OV_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    size_t n = len1 < len2 ? len1 : len2;
    // memcmp is skipped for a zero length, where the data pointers might be null. It compares
    // bytes as unsigned values.
    int cmp = n == 0 ? 0 : std::memcmp(data1, data2, n);
    if (cmp == 0) {
        return cmp_lengths(op, len1, len2);
    }
    switch (op) {
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
            // cmp is not zero at this point, so the strict and non-strict forms give the same
            // answer.
            return cmp < 0;
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            return cmp > 0;
        default:
            return false;
    }
}

ov_obj_t ov_seq_index_obj(const ov_obj_t *items, size_t len, size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ov_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = ov_get_index(type, len, args[3], true);
        }
    }
    // The index returned counts from the start of the sequence, not from the start argument. If
    // start is not below stop, nothing is searched and the ValueError follows.
    for (size_t i = start; i < stop; ++i) {
        if (ov_obj_equal(items[i], args[1])) {
            return ov_obj_new_small_int(ov_int_t(i));
        }
    }
    ov_raise_ValueError(OV_ERROR_TEXT("object not in sequence"));
}

ov_obj_t ov_seq_count_obj(const ov_obj_t *items, size_t len, ov_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (ov_obj_equal(items[i], value)) {
            ++n;
        }
    }
    return ov_obj_new_small_int(ov_int_t(n));
}

// Counts the positions visited, with stop excluded; step must not be zero, since the second branch
// divides by it.
size_t ov_seq_slice_len(ov_int_t start, ov_int_t stop, ov_int_t step) {
    if (step > 0) {
        // Rounds up so a partial last stride counts: 0 to 5 by 2 gives (5 + 1) / 2 = 3, for
        // positions 0, 2 and 4.
        return stop > start ? size_t((stop - start + step - 1) / step) : 0;
    }
    // The mirror case for a negative step: 5 down to 0 by -2 gives (5 + 2 - 1) / 2 = 3, for
    // positions 5, 3 and 1.
    return start > stop ? size_t((start - stop - step - 1) / -step) : 0;
}

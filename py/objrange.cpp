// py/objrange.cpp: range objects and their iterator.
//
// The bounds are machine integers; lengths and items are computed in 64 bits
// so that ranges near the ends of the word neither overflow nor wrap.
#include <cstdint>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Represents an arithmetic progression by its start, stop and step, and works out everything else
// on demand. Arguments pass through range_make_new to new_range, and no function here writes to a
// range's fields afterwards. Truth, len(), hashing, equality, membership and indexing all depend
// on range_len, so a change there reaches each of them. Iteration does not use it: range_getiter
// copies the bounds into a separate record, whose `cur` then steps towards `stop`.
extern const ov_obj_type_t ov_type_range;
extern const ov_obj_type_t ov_type_range_it;

namespace {

struct ov_obj_range_t {
    ov_obj_base_t base;
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
};
static_assert(ov_record<ov_obj_range_t>);

// Keeps its own copy of the bounds rather than a pointer to the range; `cur` is the next item to
// give. The record has to fit in ov_obj_iter_buf_t because range_getiter may build it inside the
// caller's buffer.
struct ov_obj_range_it_t {
    ov_obj_base_t base;
    ov_int_t cur;
    ov_int_t stop;
    ov_int_t step;
};
static_assert(sizeof(ov_obj_range_it_t) <= sizeof(ov_obj_iter_buf_t));

const ov_obj_range_t *native_range(ov_obj_t o) { return ov_obj_to_ptr<const ov_obj_range_t>(o); }

}  // namespace

// The item count, never negative. A step of -1 negates instead of dividing.
static long long range_len(ov_int_t start, ov_int_t stop, ov_int_t step) {
    // Widened before subtracting, since the distance between the lowest and highest word values
    // does not fit in a word.
    long long span = (long long)stop - start;
    long long len;
    if (step > 0) {
        // Rounds up so that a partial last step still counts: range(0, 10, 3) gives (10 + 3 - 1) /
        // 3 = 4, for 0, 3, 6 and 9.
        len = (span + step - 1) / step;
    } else if (step == -1) {
        len = -span;
    } else {
        // The same rounding for a falling range: range(10, 0, -3) has span -10, and (-10 - 3 + 1)
        // / -3 = 4, for 10, 7, 4 and 1.
        len = (span + step + 1) / step;
    }
    // Bounds that run against the step come out negative: range(5, 0) gives -5, which becomes 0.
    return len < 0 ? 0 : len;
}

// ---- iteration ------------------------------------------------------------------

static ov_obj_t range_it_iternext(ov_obj_t self) {
    ov_obj_range_it_t *it = ov_obj_to_ptr<ov_obj_range_it_t>(self);
    // `stop` is exclusive in both directions, so the sign of the step decides which comparison
    // ends the iteration.
    if (it->step > 0 ? it->cur >= it->stop : it->cur <= it->stop) {
        return OV_OBJ_STOP_ITERATION;
    }
    ov_int_t value = it->cur;
    // The builtin stores the wrapped sum even when it reports overflow. Left alone, that value
    // could lie before `stop` again and the iteration would carry on; setting `cur` to `stop`
    // makes the next call end, whatever the step's sign.
    if (__builtin_add_overflow(it->cur, it->step, &it->cur)) {
        it->cur = it->stop;  // past the end of the word: this was the last item
    }
    return ov_obj_new_int(value);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_range_it, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(range_it_iternext));

static ov_obj_t range_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_range_t *r = native_range(self);
    ov_obj_range_it_t *it = iter_buf != nullptr ? reinterpret_cast<ov_obj_range_it_t *>(iter_buf)
                                                 : ov_obj_malloc(ov_obj_range_it_t, &ov_type_range_it);
    // Set for both cases, because a caller's buffer has not been through ov_obj_malloc and carries
    // no type yet.
    it->base.type = &ov_type_range_it;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return ov_obj_from_ptr(it);
}

// ---- the type ---------------------------------------------------------------------

static ov_obj_t new_range(ov_int_t start, ov_int_t stop, ov_int_t step) {
    ov_obj_range_t *r = ov_obj_malloc(ov_obj_range_t, &ov_type_range);
    r->start = start;
    r->stop = stop;
    r->step = step;
    return ov_obj_from_ptr(r);
}

static ov_obj_t range_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    ov_int_t start = 0;
    ov_int_t stop;
    ov_int_t step = 1;
    if (n_args == 1) {
        stop = ov_obj_get_int(args[0]);
    } else {
        start = ov_obj_get_int(args[0]);
        stop = ov_obj_get_int(args[1]);
        if (n_args == 3) {
            step = ov_obj_get_int(args[2]);
            // range_len and range_contains divide by the step, so zero has to be refused before a
            // range is built.
            if (step == 0) {
                ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), qstr(OV_QSTR_range));
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_range_t *r = native_range(self);
    ov_printf(print, "range(%d, %d", int(r->start), int(r->stop));
    if (r->step == 1) {
        ov_print_str(print, ")");
    } else {
        ov_printf(print, ", %d)", int(r->step));
    }
}

static ov_obj_t range_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_range_t *r = native_range(self);
    long long len = range_len(r->start, r->stop, r->step);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len > 0);
        case OV_UNARY_OP_LEN:
            // The from_ll form is always a big int; most lengths are small.
            return len <= OV_SMALL_INT_MAX ? ov_obj_new_small_int(ov_int_t(len)) : ov_obj_new_int_from_ll(len);
        case OV_UNARY_OP_HASH: {
            // Equal ranges hash alike: only what equality looks at is mixed in.
            uint32_t h = uint32_t(len);
            // The start is left out for empty ranges and the step for single items, because
            // range_equal ignores them there. range(0, 1) and range(0, 1, 5) both hold just 0, so
            // they must share a hash.
            if (len > 0) {
                h = h * 1000003u ^ uint32_t(r->start);
            }
            if (len > 1) {
                h = h * 1000003u ^ uint32_t(r->step);
            }
            // Keeps the low 30 bits, so the result is never negative.
            return ov_obj_new_small_int(ov_int_t(h & 0x3fffffffu));
        }
        default:
            return OV_OBJ_NULL;
    }
}

// Ranges are equal when they hold the same items; the bounds themselves need
// not match (range(0, 3, 2) == range(0, 4, 2)).
static bool range_equal(const ov_obj_range_t *a, const ov_obj_range_t *b) {
    long long len = range_len(a->start, a->stop, a->step);
    if (len != range_len(b->start, b->stop, b->step)) {
        return false;
    }
    if (len == 0) {
        return true;
    }
    // The lengths already match, so the same start and step mean the same items. With one item the
    // step is never applied and may differ.
    return a->start == b->start && (len == 1 || a->step == b->step);
}

static bool range_contains(const ov_obj_range_t *r, ov_obj_t value) {
    ov_int_t v;
    bool is_int = ov_obj_is_int(value) || ov_obj_is_bool(value);
    if (is_int && ov_obj_get_int_maybe(value, &v)) {
        // The item's position is off / step, found without walking the range. In range(0, 10, 3),
        // with length 4, the value 9 gives position 3 and is inside; 12 gives 4 and is outside; -3
        // gives -1; and 10 fails the remainder test.
        long long off = (long long)v - r->start;
        long long len = range_len(r->start, r->stop, r->step);
        return off % r->step == 0 && off / r->step >= 0 && off / r->step < len;
    }
    if (is_int) {
        return false;  // beyond the machine word, so beyond any range
    }
    // Anything else may still compare equal to an item (2.0 in range(3)).
    long long len = range_len(r->start, r->stop, r->step);
    // Unlike the integer path, this takes time in proportion to the length, with an equality call
    // for each item until one matches.
    for (long long i = 0; i < len; ++i) {
        if (ov_obj_equal(ov_obj_new_int_from_ll(r->start + i * r->step), value)) {
            return true;
        }
    }
    return false;
}

static ov_obj_t range_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_range_t *r = native_range(lhs);
    switch (op) {
        case OV_BINARY_OP_EQUAL:
            if (!ov_obj_is_type(rhs, &ov_type_range)) {
                return ov_const_false;
            }
            return ov_obj_new_bool(range_equal(r, native_range(rhs)));
        case OV_BINARY_OP_CONTAINS:
            return ov_obj_new_bool(range_contains(r, rhs));
        default:
            return OV_OBJ_NULL;
    }
}

// Only loads: an index gives an item, a slice gives a new range.
static ov_obj_t range_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // The sentinel marks a load; any other value is a store or delete, which is declined.
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    const ov_obj_range_t *r = native_range(self);
    long long len = range_len(r->start, r->stop, r->step);
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        ov_obj_slice_indices(index, ov_int_t(len), &b);
        // Maps positions in the slice back to values. For range(0, 10, 2) with slice bounds 1, 3
        // and step 1, the result is range(2, 6, 2), which holds 2 and 4.
        return new_range(ov_int_t(r->start + (long long)r->step * b.start),
                         ov_int_t(r->start + (long long)r->step * b.stop), ov_int_t((long long)r->step * b.step));
    }
    long long i;
    if (len <= INT32_MAX) {
        i = (long long)ov_get_index(&ov_type_range, size_t(len), index, false);
    } else {
        // Longer than the signed word (range(-2**31 + 1, 2**31 - 1)): the
        // shared index check would wrap, so count from the end in 64 bits.
        ov_int_t given = ov_obj_get_int(index);
        i = given < 0 ? given + len : given;
        if (i < 0 || i >= len) {
            ov_raise_IndexError_varg(OV_ERROR_TEXT("%q out of range"), qstr(OV_QSTR_index));
        }
    }
    // For range(10, 0, -3), position 3 gives 10 + 3 * -3 = 1, the last item.
    return ov_obj_new_int_from_ll(r->start + i * r->step);
}

static void range_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    // dest[0] is null on a load. An unknown name leaves it null, so no value is reported.
    if (dest[0] != OV_OBJ_NULL) {
        return;  // read-only
    }
    const ov_obj_range_t *r = native_range(self);
    if (attr == OV_QSTR_start) {
        dest[0] = ov_obj_new_int(r->start);
    } else if (attr == OV_QSTR_stop) {
        dest[0] = ov_obj_new_int(r->stop);
    } else if (attr == OV_QSTR_step) {
        dest[0] = ov_obj_new_int(r->step);
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_range, OV_QSTR_range, OV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         ov_slot_make_new(range_make_new), ov_slot_print(range_print),
                         ov_slot_unary_op(range_unary_op), ov_slot_binary_op(range_binary_op),
                         ov_slot_attr(range_attr), ov_slot_subscr(range_subscr), ov_slot_getiter(range_getiter));

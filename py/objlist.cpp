// py/objlist.cpp: lists, growable arrays of words. The item array is a
// separate heap block of `alloc` words; unused entries are kept zero so that
// the collector does not keep removed items alive.
#include "py/objlist.h"

#include <cstring>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Smallest item array that init, clear and the first append allocate. list_pop_at leaves an array
// of this size or smaller as it is, so short lists do not keep reallocating.
static constexpr size_t LIST_MIN_ALLOC = 4;

// The list behind `self`; methods reach it the same way from instances of
// subclasses, whose native part is the list.
static ov_obj_list_t *native_list(ov_obj_t self) {
    // The result is the native list, which for a subclass instance is a different object from
    // `self`. Code that returns or compares the Python object must therefore keep using `self`,
    // while item access goes through this pointer.
    return ov_obj_to_ptr<ov_obj_list_t>(ov_obj_native_self(self, &ov_type_list));
}

// Fills in a list header the caller has already allocated. The fields describe an empty list while
// the array is being allocated, and get their real values only once it exists. The array has at
// least LIST_MIN_ALLOC words: n = 2 gives len 2 and alloc 4, n = 10 gives 10 and 10.
void ov_obj_list_init(ov_obj_list_t *l, size_t n) {
    l->base.type = &ov_type_list;
    l->alloc = 0;
    l->len = 0;
    l->items = nullptr;
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    l->items = m_new0(ov_obj_t, alloc);
    l->alloc = alloc;
    l->len = n;
}

// With null `items` the new list already has length n but every entry is a null word. The caller
// must fill all n entries before Python code can see the list, as list_binary_op and
// ov_obj_list_slice_load do.
ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items) {
    ov_obj_list_t *l = ov_obj_malloc(ov_obj_list_t, &ov_type_list);
    ov_obj_list_init(l, n);
    if (items != nullptr) {
        std::memcpy(l->items, items, n * sizeof(ov_obj_t));
    }
    return ov_obj_from_ptr(l);
}

// Hands out the live array, not a copy. The pointer goes stale as soon as something resizes the
// list, so do not hold it across an append, pop or clear, or across a call that may run Python
// code.
void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items) {
    ov_obj_list_t *l = native_list(self);
    *len = l->len;
    *items = l->items;
}

// Only shortens: an n at or above the current length changes nothing. The dropped entries are
// zeroed to keep the unused part clear, and the capacity stays as it was.
void ov_obj_list_set_len(ov_obj_t self, size_t n) {
    ov_obj_list_t *l = native_list(self);
    if (n < l->len) {
        std::memset(l->items + n, 0, (l->len - n) * sizeof(ov_obj_t));
        l->len = n;
    }
}

void ov_obj_list_store(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *l = native_list(self);
    // ov_get_index turns the index object into a position within the current length; the store
    // itself makes no further check and never extends the list.
    l->items[ov_get_index(&ov_type_list, l->len, index, false)] = value;
}

// Resizes the item array to exactly `alloc` words, zeroing any new words.
static void list_set_alloc(ov_obj_list_t *l, size_t alloc) {
    // The caller must pass an `alloc` no smaller than the length, since a smaller one would cut
    // off live items. The old capacity is still needed after this call to find where the new words
    // start, so l->alloc is updated last.
    l->items = m_renew(ov_obj_t, l->items, l->alloc, alloc);
    if (alloc > l->alloc) {
        std::memset(l->items + l->alloc, 0, (alloc - l->alloc) * sizeof(ov_obj_t));
    }
    l->alloc = alloc;
}

// Doubling the capacity when full keeps the average cost of an append constant: 4, 8, 16 and so
// on. The separate case for 0 is needed because a list being sorted has no array at all, and
// doubling 0 would never make room.
ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t arg) {
    ov_obj_list_t *l = native_list(self);
    if (l->len >= l->alloc) {
        list_set_alloc(l, l->alloc == 0 ? LIST_MIN_ALLOC : l->alloc * 2);
    }
    l->items[l->len++] = arg;
    return ov_const_none;
}

ov_obj_t ov_obj_list_extend(ov_obj_t self, ov_obj_t arg) {
    ov_obj_list_t *l = native_list(self);
    // An exact list can be copied in one block. Anything else, including an instance of a list
    // subclass, is read through its iterator further down.
    if (ov_obj_is_exact_type(arg, &ov_type_list)) {
        const ov_obj_list_t *other = ov_obj_to_ptr<const ov_obj_list_t>(arg);
        // For l.extend(l) the length is read once, before l->len changes, and other->items is read
        // again after a possible resize, so it names the new array. With 3 items, entries 0-2 are
        // copied to 3-5 and the two ranges do not overlap.
        size_t other_len = other->len;  // other may be self
        if (l->len + other_len > l->alloc) {
            // Grows to the exact need plus 4 spare words instead of doubling, so a few appends can
            // follow without another resize.
            list_set_alloc(l, l->len + other_len + 4);
        }
        std::memcpy(l->items + l->len, other->items, other_len * sizeof(ov_obj_t));
        l->len += other_len;
        return ov_const_none;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(arg, &iter_buf);
    for (ov_obj_t item; (item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION;) {
        // Goes through the normal append for each item, because the iterator's length is not known
        // in advance. Items added before an exception in the iterator stay in the list.
        ov_obj_list_append(self, item);
    }
    return ov_const_none;
}

// Removes the item at `index`; halves the capacity when it is mostly unused.
static ov_obj_t list_pop_at(ov_obj_list_t *l, size_t index) {
    // The caller guarantees index < len. The item is read before the tail slides down over it, and
    // the vacated last entry is then nulled so the collector does not see the last item twice or
    // keep it alive.
    ov_obj_t item = l->items[index];
    std::memmove(l->items + index, l->items + index + 1, (l->len - index - 1) * sizeof(ov_obj_t));
    l->items[--l->len] = OV_OBJ_NULL;
    // Halving only below half use leaves at least one free word, so a pop followed by an append
    // does not resize back and forth. With alloc 16, the pop that brings len to 7 reduces the
    // array to 8.
    if (l->alloc > LIST_MIN_ALLOC && l->len < l->alloc / 2) {
        list_set_alloc(l, l->alloc / 2);
    }
    return item;
}

// For C callers that already have a position. Only the empty list is checked here; `index` must be
// below the length. The Python method is list_pop, which resolves negative and out-of-range
// indices first.
ov_obj_t ov_obj_list_pop(ov_obj_t self, size_t index) {
    ov_obj_list_t *l = native_list(self);
    if (l->len == 0) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("pop from empty %q"), qstr(OV_QSTR_list));
    }
    return list_pop_at(l, index);
}

ov_obj_t ov_obj_list_insert(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *l = native_list(self);
    ov_int_t i = ov_obj_get_int(index);
    // Out-of-range positions are clamped, not rejected. For a list of 3, index -1 becomes 2 and
    // inserts before the last item, -10 becomes 0, and 3 or more falls through to a plain append.
    if (i < 0) {
        i += ov_int_t(l->len);
        if (i < 0) {
            i = 0;
        }
    }
    size_t at = size_t(i);
    if (at >= l->len) {
        return ov_obj_list_append(self, value);
    }
    // The null is a placeholder that raises the length by one. The count in the following move is
    // len - 1 - at because len already includes it: inserting at 1 in a list of 3 moves 2 items.
    ov_obj_list_append(self, OV_OBJ_NULL);  // grows the array by the usual rule
    std::memmove(l->items + at + 1, l->items + at, (l->len - 1 - at) * sizeof(ov_obj_t));
    l->items[at] = value;
    return ov_const_none;
}

ov_obj_t ov_obj_list_clear(ov_obj_t self) {
    ov_obj_list_t *l = native_list(self);
    l->len = 0;
    // The array is cut back to the minimum size and then zeroed completely, since the words that
    // survive the resize still hold old items. It also leaves a real array behind when the list
    // had none, which ov_obj_list_sort relies on to notice a clear.
    l->items = m_renew(ov_obj_t, l->items, l->alloc, LIST_MIN_ALLOC);
    l->alloc = LIST_MIN_ALLOC;
    std::memset(l->items, 0, LIST_MIN_ALLOC * sizeof(ov_obj_t));
    return ov_const_none;
}

static ov_obj_t list_count(ov_obj_t self, ov_obj_t value) {
    ov_obj_list_t *l = native_list(self);
    return ov_seq_count_obj(l->items, l->len, value);
}

static ov_obj_t list_index(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_t *l = native_list(args[0]);
    return ov_seq_index_obj(l->items, l->len, n_args, args);
}

ov_obj_t ov_obj_list_remove(ov_obj_t self, ov_obj_t value) {
    ov_obj_t args[2] = {self, value};
    // The search is the one behind list.index, so a missing value ends here with that function's
    // error and nothing is removed. Only the first match goes.
    ov_obj_t index = list_index(2, args);
    (void)list_pop_at(native_list(self), size_t(ov_obj_small_int_value(index)));
    return ov_const_none;
}

static ov_obj_t list_pop(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_t *l = native_list(args[0]);
    // Without an argument the index is -1, the last item. ov_get_index resolves it against the
    // length before list_pop_at, which does no checking of its own.
    ov_obj_t index = n_args == 1 ? ov_obj_new_small_int(-1) : args[1];
    return list_pop_at(l, ov_get_index(&ov_type_list, l->len, index, false));
}

static ov_obj_t list_reverse(ov_obj_t self) {
    ov_obj_list_t *l = native_list(self);
    // j is one past the right-hand item, so it can start at len without the unsigned underflow
    // that len - 1 would give for an empty list. The loop stops when at most one item is left
    // between the two ends.
    for (size_t i = 0, j = l->len; i + 1 < j; ++i, --j) {
        ov_obj_t t = l->items[i];
        l->items[i] = l->items[j - 1];
        l->items[j - 1] = t;
    }
    return ov_const_none;
}

static ov_obj_t list_copy(ov_obj_t self) {
    ov_obj_list_t *l = native_list(self);
    return ov_obj_new_list(l->len, l->items);
}

// ---- sort ---------------------------------------------------------------------

// A stable merge sort that works in place: short runs are sorted by binary
// insertion, then neighbouring runs are merged by rotation (symmetric merge),
// so no memory is needed beyond a C stack of logarithmic depth. Only LESS is
// used and keys are recomputed at each comparison, for the same reason.

namespace {

struct sort_ctx_t {
    ov_obj_t key_fn;  // null for the items themselves
    // The array detached from the list for the duration of the sort, so it does not move while
    // keys and comparisons run.
    ov_obj_t *items;
};

// Length of the runs that sort_items sorts by insertion before merging starts.
constexpr ptrdiff_t SORT_RUN = 16;

// Calls the key function afresh for every comparison, so it may run many times for one item. It
// can also raise; the sort code moves items only between comparisons, so at that moment the array
// still holds each original item exactly once.
ov_obj_t sort_key(const sort_ctx_t &ctx, ov_obj_t item) {
    return ctx.key_fn == OV_OBJ_NULL ? item : ov_call_function_1(ctx.key_fn, item);
}

// items[i] < items[j] by key.
bool sort_less(const sort_ctx_t &ctx, ptrdiff_t i, ptrdiff_t j) {
    ov_obj_t a = sort_key(ctx, ctx.items[i]);
    return ov_obj_is_true(ov_binary_op(OV_BINARY_OP_LESS, a, sort_key(ctx, ctx.items[j])));
}

// Reverses the half-open range [a, b). The first --b makes b the last index, and empty or one-item
// ranges fall straight through.
void sort_reverse(ov_obj_t *items, ptrdiff_t a, ptrdiff_t b) {
    for (--b; a < b; ++a, --b) {
        ov_obj_t x = items[a];
        items[a] = items[b];
        items[b] = x;
    }
}

// Turns [a, m) [m, b) into [m, b) [a, m).
void sort_rotate(ov_obj_t *items, ptrdiff_t a, ptrdiff_t m, ptrdiff_t b) {
    // Reversing each part and then the whole swaps the parts while keeping the order inside them.
    // With 1 2 3 | 4 5 the steps give 3 2 1 5 4 and then 4 5 1 2 3.
    sort_reverse(items, a, m);
    sort_reverse(items, m, b);
    sort_reverse(items, a, b);
}

void sort_insertion(const sort_ctx_t &ctx, ptrdiff_t a, ptrdiff_t b) {
    for (ptrdiff_t i = a + 1; i < b; ++i) {
        // First position whose item is greater than items[i]: equal items
        // stay in front, which keeps the order stable.
        ptrdiff_t lo = a;
        ptrdiff_t hi = i;
        while (lo < hi) {
            ptrdiff_t mid = lo + (hi - lo) / 2;
            if (sort_less(ctx, i, mid)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // The position was found without moving anything; only now is the block [lo, i) shifted up
        // one place. When lo equals i the item is already where it belongs.
        if (lo < i) {
            ov_obj_t x = ctx.items[i];
            std::memmove(ctx.items + lo + 1, ctx.items + lo, size_t(i - lo) * sizeof(ov_obj_t));
            ctx.items[lo] = x;
        }
    }
}

// Merges the sorted ranges [a, m) and [m, b).
void sort_merge(const sort_ctx_t &ctx, ptrdiff_t a, ptrdiff_t m, ptrdiff_t b) {
    // The function calls itself on two halves of the range, so the depth grows with the logarithm
    // of its length, on top of whatever the caller has used.
    ov_cstack_check();
    // The emptiness tests must come first: they make m and m - 1 valid indices for the comparison.
    // If the first right item is not less than the last left one, the whole range is already in
    // order, which makes merging presorted runs cost a single comparison.
    if (a >= m || m >= b || !sort_less(ctx, m, m - 1)) {
        return;  // one side empty, or already in order
    }
    if (m - a == 1) {
        // Move items[a] behind every item of the right side that is less.
        ptrdiff_t lo = m;
        ptrdiff_t hi = b;
        while (lo < hi) {
            ptrdiff_t mid = lo + (hi - lo) / 2;
            if (sort_less(ctx, mid, a)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        // lo is the first right item not less than items[a], so the rotation carries items[a] past
        // the smaller ones only. An equal item on the right stays behind it, as stability
        // requires.
        sort_rotate(ctx.items, a, m, lo);
        return;
    }
    if (b - m == 1) {
        // Move items[m] in front of every item of the left side greater than it.
        ptrdiff_t lo = a;
        ptrdiff_t hi = m;
        while (lo < hi) {
            ptrdiff_t mid = lo + (hi - lo) / 2;
            if (sort_less(ctx, m, mid)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        sort_rotate(ctx.items, lo, m, b);
        return;
    }
    // Split both sides around the middle of the whole range so that after one
    // rotation each half can be merged on its own.
    ptrdiff_t mid = a + (b - a) / 2;
    // Pairs index c with index n - 1 - c. The search finds the smallest `start` from which the
    // left items are greater than their partners on the right; those blocks, [start, m) and [m, n
    // - start), are the ones to swap.
    ptrdiff_t n = mid + m;
    ptrdiff_t start;
    ptrdiff_t r;
    if (m > mid) {
        // When the left side reaches past the middle, c is limited so that its partner p - c stays
        // below b. In the other case the left side itself sets the limits.
        start = n - b;
        r = mid;
    } else {
        start = a;
        r = m;
    }
    ptrdiff_t p = n - 1;
    while (start < r) {
        ptrdiff_t c = start + (r - start) / 2;
        // Equal items move `start` onward, so a left item is never swapped behind an equal right
        // one. Take 1 3 5 7 | 2 4 6 8, with n = 8 and p = 7: c = 2 compares 4 with 5 and sets r =
        // 2, then c = 1 compares 6 with 3 and sets start = 2.
        if (!sort_less(ctx, p - c, c)) {
            start = c + 1;
        } else {
            r = c;
        }
    }
    ptrdiff_t end = n - start;
    if (start < m && m < end) {
        // In the same example end is 6, and rotating 5 7 | 2 4 gives 1 3 2 4 5 7 6 8. Nothing left
        // of `mid` now belongs right of it, so the halves 1 3 | 2 4 and 5 7 | 6 8 can be merged
        // independently.
        sort_rotate(ctx.items, start, m, end);
    }
    sort_merge(ctx, a, start, mid);
    sort_merge(ctx, mid, end, b);
}

void sort_items(const sort_ctx_t &ctx, ptrdiff_t n) {
    for (ptrdiff_t a = 0; a < n; a += SORT_RUN) {
        sort_insertion(ctx, a, a + SORT_RUN < n ? a + SORT_RUN : n);
    }
    // Merges neighbouring runs at doubling widths; a run without a right neighbour waits for a
    // later pass. For n = 40 the runs are 0-16, 16-32 and 32-40: width 16 merges the first two,
    // and width 32 merges the result with the last 8.
    for (ptrdiff_t width = SORT_RUN; width < n; width *= 2) {
        for (ptrdiff_t a = 0; a + width < n; a += 2 * width) {
            sort_merge(ctx, a, a + width, a + 2 * width < n ? a + 2 * width : n);
        }
    }
}

// While the sort runs, the list is left empty so that a key function or
// comparison that changes it cannot move the array being sorted.
struct sort_detached_t {
    ov_obj_list_t *list;
    ov_obj_t *items;
    size_t len;
    size_t alloc;
};

// Puts the sorted array back and overwrites whatever the list gained in the meantime. It takes a
// void pointer because ov_with_cleanup calls it with the argument it was given.
void sort_reattach(void *arg) {
    auto *d = static_cast<sort_detached_t *>(arg);
    ov_obj_list_t *l = d->list;
    l->items = d->items;
    l->len = d->len;
    l->alloc = d->alloc;
}

}  // namespace

ov_obj_t ov_obj_list_sort(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_reverse, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t vals[2];
    // args[0] is the list itself, so parsing starts after it. Both options are keyword-only.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed_args, vals);
    ov_obj_list_t *l = native_list(args[0]);
    // Lists of zero or one item return before the key function is ever called.
    if (l->len < 2) {
        return ov_const_none;
    }
    sort_detached_t d = {l, l->items, l->len, l->alloc};
    // From here until sort_reattach, Python code sees an empty list with no array. Appending to it
    // allocates a new one, so the array held in `d` is untouched.
    l->items = nullptr;
    l->len = 0;
    l->alloc = 0;
    bool modified = false;
    ov_with_cleanup(sort_reattach, &d, [&] {
        sort_ctx_t ctx = {vals[ARG_key].u_obj == ov_const_none ? OV_OBJ_NULL : vals[ARG_key].u_obj, d.items};
        bool reverse = vals[ARG_reverse].u_bool;
        // Reversing before and after keeps equal items in their first order.
        if (reverse) {
            // For reverse=True on 2a 1 2b, where 2a and 2b compare equal, this gives 2b 1 2a, the
            // sort gives 1 2b 2a, and the second reversal gives 2a 2b 1.
            sort_reverse(d.items, 0, ptrdiff_t(d.len));
        }
        sort_items(ctx, ptrdiff_t(d.len));
        if (reverse) {
            sort_reverse(d.items, 0, ptrdiff_t(d.len));
        }
        // Must be read inside the callback, while the list is still detached; after reattaching,
        // the array is non-null in any case. Testing the pointer as well as the length also
        // catches an append followed by a pop, which leaves an empty list with an array.
        modified = l->items != nullptr || l->len != 0;
    });
    if (modified) {
        ov_raise_ValueError(OV_ERROR_TEXT("list modified during sort"));
    }
    return ov_const_none;
}

// ---- construction, printing, operators ---------------------------------------

static ov_obj_t list_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_obj_new_list(0, nullptr);
    }
    // Sources with a directly readable array are copied at their exact length. Everything else,
    // list subclasses included, is collected through ov_obj_list_extend.
    if (ov_obj_is_tuple_compatible(args[0]) || ov_obj_is_exact_type(args[0], &ov_type_list)) {
        size_t len;
        ov_obj_t *items;
        ov_obj_get_array(args[0], &len, &items);
        return ov_obj_new_list(len, items);
    }
    ov_obj_t l = ov_obj_new_list(0, nullptr);
    ov_obj_list_extend(l, args[0]);
    return l;
}

static void list_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_list_t *l = native_list(self);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // The JSON caller must pass an ov_print_ext_t as `print`, since the separator is read from
        // it. For other kinds the items are printed as repr, so strings inside a list keep their
        // quotes even under str().
        sep = reinterpret_cast<const ov_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    ov_print_str(print, "[");
    // Re-read the list at every step: printing an item may run code that
    // changes it.
    for (size_t i = 0; i < l->len; ++i) {
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, l->items[i], kind);
    }
    ov_print_str(print, "]");
}

static ov_obj_t list_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_list_t *l = native_list(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(l->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(l->len));
        default:
            return OV_OBJ_NULL;
    }
}

static ov_obj_t list_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_list_t *a = native_list(lhs);
    switch (op) {
        case OV_BINARY_OP_ADD: {
            // Only an exact list can be added; a null result means the operation is not supported.
            // The in-place form below is looser and takes any iterable.
            if (!ov_obj_is_exact_type(rhs, &ov_type_list)) {
                return OV_OBJ_NULL;
            }
            const ov_obj_list_t *b = ov_obj_to_ptr<const ov_obj_list_t>(rhs);
            ov_obj_t res = ov_obj_new_list(a->len + b->len, nullptr);
            ov_obj_list_t *r = ov_obj_to_ptr<ov_obj_list_t>(res);
            std::memcpy(r->items, a->items, a->len * sizeof(ov_obj_t));
            std::memcpy(r->items + a->len, b->items, b->len * sizeof(ov_obj_t));
            return res;
        }
        case OV_BINARY_OP_INPLACE_ADD:
            ov_obj_list_extend(lhs, rhs);
            // Returns the original object, not the native list, so the name in `a += b` stays
            // bound to the same object, also for a subclass instance.
            return lhs;
        case OV_BINARY_OP_MULTIPLY: {
            ov_int_t n;
            if (!ov_obj_get_int_maybe(rhs, &n)) {
                return OV_OBJ_NULL;
            }
            // A negative count acts as zero and yields an empty list. The result length is
            // computed by ov_seq_multiply_len before anything is allocated.
            size_t times = n < 0 ? 0 : size_t(n);
            ov_obj_t res = ov_obj_new_list(ov_seq_multiply_len(a->len, times), nullptr);
            ov_seq_multiply(a->items, sizeof(ov_obj_t), a->len, times, ov_obj_to_ptr<ov_obj_list_t>(res)->items);
            return res;
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL: {
            if (!ov_obj_is_exact_type(rhs, &ov_type_list)) {
                // Equality with another type is answered with False, whereas ordering is reported
                // as unsupported.
                return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_OBJ_NULL;
            }
            const ov_obj_list_t *b = ov_obj_to_ptr<const ov_obj_list_t>(rhs);
            return ov_obj_new_bool(ov_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        default:
            return OV_OBJ_NULL;
    }
}

// ---- slices and subscription ------------------------------------------------

ov_obj_t ov_obj_list_slice_load(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step) {
    // The bounds must already be resolved against the length, as list_subscr does; they are used
    // as array positions without another check.
    ov_obj_list_t *l = native_list(self);
    size_t n = ov_seq_slice_len(start, stop, step);
    if (step == 1) {
        return ov_obj_new_list(n, l->items + start);
    }
    ov_obj_t res = ov_obj_new_list(n, nullptr);
    ov_obj_t *dest = ov_obj_to_ptr<ov_obj_list_t>(res)->items;
    for (size_t k = 0; k < n; ++k) {
        // The signed cast lets k * step go negative: start 4 with step -2 reads entries 4, 2 and
        // 0.
        dest[k] = l->items[start + ov_int_t(k) * step];
    }
    return res;
}

// Replaces [start, stop) with the items of `value`, or deletes the range when `value` is null.
// Bounds must be resolved already, and steps other than 1 are refused for both uses.
void ov_obj_list_slice_store(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step, ov_obj_t value) {
    ov_obj_list_t *l = native_list(self);
    if (step != 1) {
        ov_raise_NotImplementedError(nullptr);
    }
    if (stop < start) {
        // A reversed range counts as empty at `start`, so l[3:1] = x inserts before entry 3 and
        // removes nothing.
        stop = start;
    }
    size_t value_len = 0;
    ov_obj_t *value_items = nullptr;
    if (value != OV_OBJ_NULL) {
        if (value == self) {
            // l[a:b] = l: take the items before the array moves under them.
            value = ov_obj_new_list(l->len, l->items);
        }
        // Done before the list is changed, so an error raised for an unsuitable value leaves it
        // intact.
        ov_obj_get_array(value, &value_len, &value_items);
    }
    size_t old_len = l->len;
    size_t slice_len = size_t(stop - start);
    // Assigning 3 items to l[1:3] of a list of 5 gives 5 - 2 + 3 = 6; the tail of 2 items then
    // moves from entry 3 to entry 4. Growth is to exactly the new length, and a shorter result
    // keeps its capacity.
    size_t new_len = old_len - slice_len + value_len;
    if (new_len > l->alloc) {
        list_set_alloc(l, new_len);
    }
    // Move the tail to its new place, then fill the gap.
    std::memmove(l->items + start + value_len, l->items + stop, (old_len - size_t(stop)) * sizeof(ov_obj_t));
    if (new_len < old_len) {
        // After the list shrinks, the old end of the tail still holds copies of moved items; they
        // are cleared to keep unused entries zero.
        std::memset(l->items + new_len, 0, (old_len - new_len) * sizeof(ov_obj_t));
    }
    if (value_len != 0) {
        std::memcpy(l->items + start, value_items, value_len * sizeof(ov_obj_t));
    }
    l->len = new_len;
}

// Integer indices load, store and delete (delete pops); slices are resolved
// against the length and go to the slice helpers above.
static ov_obj_t list_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *l = native_list(self);
    if (ov_obj_is_type(index, &ov_type_slice)) {
        // `value` selects the operation for slices and integers alike: OV_OBJ_SENTINEL loads,
        // OV_OBJ_NULL deletes, and anything else is stored.
        ov_bound_slice_t b;
        ov_seq_get_fast_slice_indexes(l->len, index, &b);
        if (value == OV_OBJ_SENTINEL) {
            return ov_obj_list_slice_load(self, b.start, b.stop, b.step);
        }
        ov_obj_list_slice_store(self, b.start, b.stop, b.step, value);
        return ov_const_none;
    }
    size_t i = ov_get_index(ov_obj_get_type(self), l->len, index, false);
    if (value == OV_OBJ_SENTINEL) {
        return l->items[i];
    }
    if (value == OV_OBJ_NULL) {
        (void)list_pop_at(l, i);
    } else {
        l->items[i] = value;
    }
    return ov_const_none;
}

// ---- iteration ------------------------------------------------------------------

static ov_obj_t list_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    const ov_obj_list_t *l = native_list(it->obj);
    // The length is read again at each step, so items appended during a loop are visited too, and
    // a list that shrinks below the position ends the loop.
    if (it->cur >= l->len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return l->items[it->cur++];
}

ov_obj_t ov_obj_list_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(list_it_iternext, self, iter_buf);
}

// ---- the type -----------------------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, ov_obj_list_append);
static OV_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, ov_obj_list_clear);
static OV_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static OV_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static OV_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, ov_obj_list_extend);
// The argument counts include the list itself: index takes a value and up to two more arguments,
// and pop an optional index.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static OV_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, ov_obj_list_insert);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
static OV_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, ov_obj_list_remove);
static OV_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static OV_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, ov_obj_list_sort);

static constinit const ov_rom_map_elem_t list_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&list_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&list_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&list_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&list_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&list_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&list_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_insert), OV_ROM_PTR(&list_insert_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&list_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&list_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_reverse), OV_ROM_PTR(&list_reverse_obj)},
    {OV_ROM_QSTR(OV_QSTR_sort), OV_ROM_PTR(&list_sort_obj)},
};
static constinit const ov_obj_dict_t list_locals_dict = ov_rom_dict(list_locals_dict_table);

// The list methods are found through the locals dict, while operators, subscripts, iteration and
// printing go through the slots. The const_cast only satisfies the slot's pointer type; the dict
// is constant data and must not be written.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_list, OV_QSTR_list, OV_TYPE_FLAG_PRINT_JSON, ov_slot_make_new(list_make_new),
                         ov_slot_print(list_print), ov_slot_unary_op(list_unary_op),
                         ov_slot_binary_op(list_binary_op), ov_slot_subscr(list_subscr),
                         ov_slot_getiter(ov_obj_list_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&list_locals_dict)));

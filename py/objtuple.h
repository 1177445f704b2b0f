// py/objtuple.h: tuples, the shared sequence helpers and the polymorph iterator.
//
// A tuple is a length and its items inline; it never changes once published
// (C code fills a tuple made with null items before anyone else sees it).
// Every empty tuple is the read-only constant ov_const_empty_tuple_obj.
//
// The ov_seq_* helpers are shared by lists, tuples, str and bytes: repetition
// with its overflow check, lexicographic comparison, index/count and slicing
// over ranges already resolved against the sequence length (start, stop, step
// as the slice-bound computation gives them: for a positive step 0 <= start,
// stop <= len; for a negative one -1 <= start, stop <= len - 1).
//
// Lists, tuples and sets iterate through one four-word record built in the
// caller's iterator buffer: the type polymorph_iter, the container type's own
// iternext function, the container and an index.
#pragma once

#include "py/obj.h"

// ---- tuples -------------------------------------------------------------------

// A tuple of n items copied from `items`, or with null entries for the caller
// to fill when `items` is null; n = 0 gives the empty-tuple constant.
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items);
// Direct access to the items of any tuple-compatible object (asserted).
void ov_obj_tuple_get(ov_obj_t self, size_t *len, ov_obj_t **items);
// Frees an exact tuple at once (its items are not touched).
void ov_obj_tuple_del(ov_obj_t self);
// The getiter slot of tuples: its presence marks "tuple compatible".
ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// The slots shared with named tuples and attribute tuples.
ov_obj_t ov_obj_tuple_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_tuple_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind);
ov_obj_t ov_obj_tuple_unary_op(ov_unary_op_t op, ov_obj_t self);
ov_obj_t ov_obj_tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
ov_obj_t ov_obj_tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value);

// The items start..stop (resolved bounds) as a new tuple of the same items.
// A step other than 1 raises NotImplementedError.
ov_obj_t ov_obj_tuple_slice_load(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step);

// The methods count and index (also used by named tuples).
ov_obj_t ov_obj_tuple_count(ov_obj_t self, ov_obj_t value);
ov_obj_t ov_obj_tuple_index(size_t n_args, const ov_obj_t *args);

extern const ov_obj_type_t ov_type_polymorph_iter;

// ---- sequence helpers ----------------------------------------------------------

// len * times, raising OverflowError "small int overflow" when the product
// does not fit a signed machine word.
size_t ov_seq_multiply_len(size_t len, size_t times);
// `times` copies of the len items of item_sz bytes each, written to dest.
void ov_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);

// The comparison operators LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL applied
// lexicographically (items compared by equality, then the first unequal pair
// decides with the operator itself; otherwise the shorter one is smaller).
bool ov_seq_cmp_objs(ov_binary_op_t op, const ov_obj_t *items1, size_t len1, const ov_obj_t *items2, size_t len2);
// The same over bytes, with one memory comparison.
bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);

// index(value[, start[, end]]) over items: args[0] is the sequence (its type
// names the bounds in messages), args[1] the value. ValueError "object not in
// sequence" when absent.
ov_obj_t ov_seq_index_obj(const ov_obj_t *items, size_t len, size_t n_args, const ov_obj_t *args);
// The number of items equal to value.
ov_obj_t ov_seq_count_obj(const ov_obj_t *items, size_t len, ov_obj_t value);

// Number of items of the range start..stop by step (resolved bounds), never negative.
size_t ov_seq_slice_len(ov_int_t start, ov_int_t stop, ov_int_t step);

// ---- the shared iterator ---------------------------------------------------------

struct ov_obj_polymorph_iter_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t obj;
    size_t cur;
};
static_assert(sizeof(ov_obj_polymorph_iter_t) <= sizeof(ov_obj_iter_buf_t));

// Builds a polymorph iterator over `obj` in iter_buf (allocated when null).
ov_obj_t ov_obj_new_polymorph_iter(ov_iternext_fun_t iternext, ov_obj_t obj, ov_obj_iter_buf_t *iter_buf);

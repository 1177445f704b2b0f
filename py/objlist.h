// py/objlist.h: lists.
//
// A list is a record with its capacity (`alloc`), its length and a separate
// heap array of `alloc` words; entries past `len` are kept zero so that the
// collector does not keep removed items alive. The capacity follows fixed
// rules: at least 4; append doubles it when full; extend with a list grows it
// to (length + other length + 4); clear shrinks it to 4; pop halves it when
// it is above 4 and the length falls below half of it; slice assignment grows
// it to exactly the new length.
#pragma once

#include "py/obj.h"

// A new list of n items copied from `items`, or n zero entries when it is null.
ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items);
// Initialises a list record in place with n zero items (capacity max(n, 4)).
void ov_obj_list_init(ov_obj_list_t *list, size_t n);

void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items);
// Shortens the list to n items (n <= len); used by unpacking.
void ov_obj_list_set_len(ov_obj_t self, size_t n);
// Stores value at index (negative counts from the end), with the usual index errors.
void ov_obj_list_store(ov_obj_t self, ov_obj_t index, ov_obj_t value);

// The methods, callable from C; each returns what the Python method returns.
ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t arg);
ov_obj_t ov_obj_list_extend(ov_obj_t self, ov_obj_t arg);
ov_obj_t ov_obj_list_insert(ov_obj_t self, ov_obj_t index, ov_obj_t value);
ov_obj_t ov_obj_list_remove(ov_obj_t self, ov_obj_t value);
ov_obj_t ov_obj_list_clear(ov_obj_t self);
// sort(*, key=None, reverse=False): args[0] is the list; used by sorted() too.
ov_obj_t ov_obj_list_sort(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);
// Removes and returns the item at index (already resolved, 0 <= index < len);
// an empty list raises IndexError "pop from empty list".
ov_obj_t ov_obj_list_pop(ov_obj_t self, size_t index);

// Slices over bounds already resolved against the length (see py/objtuple.h).
// Loading copies the range (stepping when step is not 1); storing a tuple or
// list (value) or deleting (value null) works only with step 1.
ov_obj_t ov_obj_list_slice_load(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step);
void ov_obj_list_slice_store(ov_obj_t self, ov_int_t start, ov_int_t stop, ov_int_t step, ov_obj_t value);

// The list's iterator (a polymorph iterator in iter_buf).
ov_obj_t ov_obj_list_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

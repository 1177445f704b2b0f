// py/objslice.h: slice objects and the bound computation of sliceable types.
//
// A slice keeps its three objects as given (None where omitted). Containers
// never read them directly: they ask for the bounds resolved against their
// length, which are machine integers with these guarantees: step != 0; for a
// positive step 0 <= start, stop <= len; for a negative one
// -1 <= start, stop <= len - 1.
#pragma once

#include "py/obj.h"

struct ov_obj_slice_t {
    ov_obj_base_t base;
    ov_obj_t start;
    ov_obj_t stop;
    ov_obj_t step;
};
static_assert(ov_record<ov_obj_slice_t>);

struct ov_bound_slice_t {
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
};

extern const ov_obj_type_t ov_type_slice;

// A new heap slice of the three objects (BUILD_SLICE and slice()).
ov_obj_t ov_obj_new_slice(ov_obj_t start, ov_obj_t stop, ov_obj_t step);
// The three stored objects.
void ov_obj_slice_get(ov_obj_t self, ov_obj_t *start, ov_obj_t *stop, ov_obj_t *step);
// Resolves the slice against a sequence of `length` items, as slice.indices
// does. A zero step raises ValueError; non-integer bounds raise TypeError.
void ov_obj_slice_indices(ov_obj_t self, ov_int_t length, ov_bound_slice_t *result);

// For the subscr slots of sequences: resolves `slice` against len and tells
// whether the step is 1. For a positive step a stop below start is raised to
// start, so stop - start is the item count and a slice store inserts there.
bool ov_seq_get_fast_slice_indexes(size_t len, ov_obj_t slice, ov_bound_slice_t *indexes);

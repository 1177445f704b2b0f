// py/objset.h: set and frozenset.
//
// Both wrap an ov_set_t (py/obj.h), an open-addressing table of bare keys with
// the map's empty and deleted markers. A frozenset is a set that offers no
// mutating method; operations that build a new set give it the type of the
// left operand (or of self), so a frozenset stays frozen.
#pragma once

#include "py/obj.h"

struct ov_obj_set_t {
    ov_obj_base_t base;
    ov_set_t set;
};
static_assert(ov_record<ov_obj_set_t>);

extern const ov_obj_type_t ov_type_set;
extern const ov_obj_type_t ov_type_frozenset;

// A new set with a table of exactly n slots, then each of the n items added.
ov_obj_t ov_obj_new_set(size_t n, const ov_obj_t *items);
// Adds item to the set (nothing happens when it is present).
void ov_obj_set_store(ov_obj_t self, ov_obj_t item);

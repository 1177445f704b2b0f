// py/objcell.h: cells, the boxes that closures share a variable through.
// A variable that an inner function captures lives in a cell held in the
// outer frame's slot; the closure carries the same cell. An empty (null)
// `obj` is an unbound variable.
#pragma once

#include "py/obj.h"

struct ov_obj_cell_t {
    ov_obj_base_t base;
    ov_obj_t obj;
};
static_assert(ov_record<ov_obj_cell_t>);

extern const ov_obj_type_t ov_type_cell;

ov_obj_t ov_obj_new_cell(ov_obj_t obj);

inline ov_obj_t ov_obj_cell_get(ov_obj_t self) { return ov_obj_to_ptr<ov_obj_cell_t>(self)->obj; }
inline void ov_obj_cell_set(ov_obj_t self, ov_obj_t obj) { ov_obj_to_ptr<ov_obj_cell_t>(self)->obj = obj; }

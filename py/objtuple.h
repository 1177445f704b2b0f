// py/objtuple.h: tuples. The empty tuple is a constant.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items);
// The getiter slot of tuples: its presence marks "tuple compatible".
ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// py/objlist.h: lists.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items);
void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items);
ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t arg);

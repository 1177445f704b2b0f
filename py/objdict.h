// py/objdict.h: dicts.
#pragma once

#include "py/obj.h"

ov_obj_t ov_obj_new_dict(size_t n_args);
void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args);
ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value);
ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key);  // null when absent

// A dict in read-only memory over a constant table: all keys qstrs, fixed, ordered.
template <size_t N>
consteval ov_obj_dict_t ov_rom_dict(const ov_rom_map_elem_t (&table)[N]) {
    return {{&ov_type_dict}, {1, 1, 1, N, N, const_cast<ov_map_elem_t *>(table)}};
}

// py/objdict.h: dicts, OrderedDict and the dict views.
//
// A dict is a thin wrapper around an ov_map_t (py/obj.h): hash-shaped for
// dict, insertion-ordered for OrderedDict (the dict type with parent dict and
// the same slots). A dict whose map is fixed is read-only: those in read-only
// memory and the copies handed out as an instance's __dict__; every mutating
// operation on one raises TypeError without message.
//
// keys(), values() and items() return views (dict, kind) that iterate the
// map's slots in order, yielding keys, values or (key, value) tuples.
#pragma once

#include "py/obj.h"

enum ov_dict_view_kind_t : uint8_t {
    OV_DICT_VIEW_ITEMS = 0,
    OV_DICT_VIEW_KEYS = 1,
    OV_DICT_VIEW_VALUES = 2,
};

struct ov_obj_dict_view_t {
    ov_obj_base_t base;
    ov_obj_t dict;
    ov_dict_view_kind_t kind;
};

// Fits an iterator buffer; `cur` is the next slot to examine.
struct ov_obj_dict_view_it_t {
    ov_obj_base_t base;
    ov_dict_view_kind_t kind;
    ov_obj_t dict;
    size_t cur;
};
static_assert(sizeof(ov_obj_dict_view_it_t) <= sizeof(ov_obj_iter_buf_t));

extern const ov_obj_type_t ov_type_ordereddict;
extern const ov_obj_type_t ov_type_dict_view;

// A new empty dict whose map has room for n entries.
ov_obj_t ov_obj_new_dict(size_t n);
void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n);
// d[key]; raises KeyError(key) when absent.
ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key);
// d[key], or null when absent (or present without a value yet).
ov_obj_t ov_obj_dict_get_maybe(ov_obj_t self, ov_obj_t key);
// d[key] = value; returns self.
ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value);
// del d[key]; raises KeyError(key) when absent; returns self.
ov_obj_t ov_obj_dict_delete(ov_obj_t self, ov_obj_t key);
size_t ov_obj_dict_len(ov_obj_t self);
// A copy of the same type and capacity, the table copied as it is (order and
// tombstones included); the copy is writable.
ov_obj_t ov_obj_dict_copy(ov_obj_t self);
ov_map_t *ov_obj_dict_get_map(ov_obj_t self);
// True for dict, OrderedDict and read-only dicts: objects whose type builds
// with the dict constructor.
bool ov_obj_is_dict_or_ordereddict(ov_obj_t o);

// update([other], **kw): args[0] is the dict.
ov_obj_t ov_obj_dict_update(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);

// fromkeys(iterable[, value]) of the class in args[0]: a new dict (ordered for
// OrderedDict) sized by the iterable's length when known, every key mapped to
// value (None by default).
ov_obj_t ov_obj_dict_fromkeys(size_t n_args, const ov_obj_t *args);

// The dict constructor, shared with OrderedDict.
ov_obj_t ov_obj_dict_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);

// A dict in read-only memory over a constant table: all keys qstrs, fixed, ordered.
template <size_t N>
consteval ov_obj_dict_t ov_rom_dict(const ov_rom_map_elem_t (&table)[N]) {
    return {{&ov_type_dict}, {1, 1, 1, N, N, const_cast<ov_map_elem_t *>(table)}};
}

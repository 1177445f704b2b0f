// py/objnamedtuple.h: named tuple types made by collections.namedtuple, and
// the attribute tuples that native modules build from a field-name table.
//
// A named tuple type is a run-time type record with eight slots followed by
// its field names; its instances are plain tuple records whose type is that
// record, so every tuple operation applies to them unchanged.
//
// An attribute tuple is a tuple with one extra item beyond `len`: a pointer
// to the array of field-name qstrs (stored as 16-bit values). Declare that
// array alignas(4) so the pointer word reads as an object pointer.
#pragma once

#include "py/obj.h"

inline constexpr size_t OV_NAMEDTUPLE_NUM_SLOTS = 8;

struct ov_obj_namedtuple_type_t {
    ov_obj_type_t base;
    ov_slot_fn_t slots[OV_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[];
};
static_assert(ov_record<ov_obj_namedtuple_type_t>);

// A new named tuple type called `name` with the given fields.
ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields);
// collections.namedtuple(name, fields).
ov_obj_t ov_obj_new_namedtuple_type_from_args(ov_obj_t name, ov_obj_t fields);

extern const ov_obj_type_t ov_type_attrtuple;

// An attribute tuple of n items named by `fields` (which must outlive it).
ov_obj_t ov_obj_new_attrtuple(const uint16_t *fields, size_t n, const ov_obj_t *items);

// A constant attribute tuple `sym` of N items named by the uint16_t array
// `fields`; the items are given as OV_ROM_* words.
#define OV_DEFINE_ATTRTUPLE(sym, fields, N, ...) \
    constinit const ov_rom_obj_tuple_t<(N) + 1> sym = {{&ov_type_attrtuple}, (N), {__VA_ARGS__, OV_ROM_PTR(fields)}}

// shared-bindings/struct/__init__.h: the struct module.
//
// A format is an optional byte-order character ('@' or none: native order,
// sizes and alignment; '<' little-endian, '>' and '!' big-endian, both
// unaligned; '=' is accepted but only 's' works after it) and then items, each
// an optional decimal count and a code from the binary codec (py/binary.h)
// or 's' (a byte string of count bytes, one value). Native alignment is
// counted from the start of the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const ov_obj_module_t struct_module;

// The size of the record fmt (a str or bytes) describes.
size_t shared_modules_struct_calcsize(ov_obj_t fmt);
// The values to pack: args itself, or a copy in which every instance of a
// class is already converted to the int or float its code takes. Converting
// an instance runs its __int__ or __float__, which may resize the very buffer
// being packed into, so callers convert before they take the buffer's
// address and the packing itself runs no Python code.
const ov_obj_t *shared_modules_struct_prepare_values(ov_obj_t fmt, size_t n_args, const ov_obj_t *args);
// Packs args into the record at p (zero bytes are not written for missing
// values, so the caller zero-fills a new record). RuntimeError "Buffer too
// small" when [p, end) cannot hold it, before anything is written; ValueError
// when the argument count differs from the format's value count, after the
// values present were written.
void shared_modules_struct_pack_into(ov_obj_t fmt, uint8_t *p, uint8_t *end, size_t n_args, const ov_obj_t *args);
// The values of the record at p as a tuple. With `exact` len must equal the
// record's size (RuntimeError "buffer size must match format"), otherwise be
// at least that (RuntimeError "buffer too small").
ov_obj_t shared_modules_struct_unpack_from(ov_obj_t fmt, const uint8_t *p, size_t len, bool exact);

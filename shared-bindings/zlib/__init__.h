// shared-bindings/zlib/__init__.h: the zlib module (decompression only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

extern const ov_obj_module_t zlib_module;

// The inflated form of the len bytes at data as a new bytearray. wbits picks
// the wrapper: below 0 raw DEFLATE, 0 to 15 zlib, 16 and above gzip. A bad
// header or stream raises ValueError with the inflater's negative status.
ov_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, ov_int_t wbits);

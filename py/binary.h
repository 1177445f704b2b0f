// py/binary.h: packed machine values, converted to and from Python objects by
// type code. The same codec serves array.array, bytearray and memoryview (the
// "array" functions: native layout, items indexed from a base) and the struct
// module (the "struct" functions: a byte order, and for native order an
// alignment counted from the start of the record).
//
// Type codes and sizes; upper case is unsigned, lower case signed (every code
// above 'Z' counts as signed for range checks):
//   1 (bytearray), B, b, x (padding)   1 byte
//   H, h, e (half-precision float)     2 bytes
//   I, L, i, l, f                      4 bytes
//   Q, q, d                            8 bytes
// The mode selects byte order and alignment: '@' native (little-endian on
// every target, each value aligned to its own size), '<' little-endian and
// '>' or '!' big-endian (no alignment). Code 1 exists only in native mode.
//
// Integers that do not fit their item raise OverflowError "value must fit in
// %d byte(s)". A 'd' item holds a double but reads back as a single-precision
// float, because floats are single precision everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The type code of bytearray, and the native-mode character.
inline constexpr char OV_BINARY_BYTEARRAY_TYPECODE = 1;
inline constexpr char OV_BINARY_MODE_NATIVE = '@';

// Size in bytes of one `code` value in `mode`, and its alignment when `align`
// is not null. Any other code or mode raises ValueError "bad typecode".
size_t ov_binary_get_size(char mode, char code, size_t *align);

// ---- native layout (arrays) -------------------------------------------------

// Item `index` of the packed items; small ints where the value fits.
ov_obj_t ov_binary_get_val_array(char code, const void *items, size_t index);
// Stores `value` as item `index`: 'f' and 'd' take anything that converts to
// a float, the integer codes anything that converts to an int, range-checked.
void ov_binary_set_val_array(char code, void *items, size_t index, ov_obj_t value);

// ---- struct layout -----------------------------------------------------------

// Reads the value at *ptr (first rounded up to the alignment, measured from
// `base`, in native mode) and moves *ptr past it. Padding ('x') gives null.
ov_obj_t ov_binary_get_val(char mode, char code, const uint8_t *base, const uint8_t **ptr);
// Writes `value` the same way; padding writes a zero byte and ignores value.
void ov_binary_set_val(char mode, char code, ov_obj_t value, uint8_t *base, uint8_t **ptr);

// The `size`-byte integer at src (1 to 8 bytes), sign-extended when is_signed.
long long ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// The low `size` bytes of value at dest.
void ov_binary_set_int(size_t size, bool big_endian, uint8_t *dest, long long value);

// IEEE 754 binary16 conversions. Encoding rounds by the first dropped bit;
// values past the largest finite half become infinities and values below the
// subnormal range signed zeros. Decoding is exact.
uint16_t ov_binary_float_to_half(float f);
float ov_binary_half_to_float(uint16_t h);

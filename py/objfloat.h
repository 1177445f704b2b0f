// py/objfloat.h: floats, complex numbers and the float text converters.
//
// A float lives in the object word (py/obj.h): packing drops the two lowest
// mantissa bits and canonicalises NaN, so every stored float has 22 fraction
// bits and two floats that differ only below them are the same value. The
// printer is built around that: it produces the shortest text (at most nine
// significant digits) that reads back, through this system's own decimal
// parser, to the same stored value. A complex number is a heap record of two
// unpacked floats, immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- floats -------------------------------------------------------------------

// f truncated toward zero to 32 bits as the board's conversion instruction
// does it: saturated at the 32-bit limits, 0 for NaN. Hashes are built from it.
ov_int_t ov_float_to_int32_saturated(float f);

// Floor quotient into *x and modulo into *y (the modulo takes y's sign). y is
// not zero.
void ov_obj_float_divmod(float *x, float *y);

// The float operator table and the complex one are declared in py/runtime.h
// (ov_obj_float_binary_op, ov_obj_complex_binary_op).

// ---- complex ------------------------------------------------------------------

struct ov_obj_complex_t {
    ov_obj_base_t base;  // always exactly ov_type_complex
    float real;
    float imag;
};
static_assert(ov_record<ov_obj_complex_t>);

ov_obj_t ov_obj_new_complex(float real, float imag);
// The parts of an exact complex object.
void ov_obj_complex_get(ov_obj_t self, float *real, float *imag);

// ---- float to text (formatfloat.cpp) ------------------------------------------

// Significant digits produced at most; the digits of a longer text are zeros.
inline constexpr int MAX_MANTISSA_DIGITS = 9;
// The smallest buffer ov_format_float accepts.
inline constexpr size_t MIN_BUF_SIZE = MAX_MANTISSA_DIGITS + 10;
// The precision that asks for the shortest text that reads back (repr).
inline constexpr int OV_FLOAT_REPR_PREC = 99;

// Presentation modes and the case bit (set for lower-case letters) of the
// flags handed to ov_format_mantissa.
enum : unsigned {
    FMT_MODE_E = 0x01,
    FMT_MODE_G = 0x02,
    FMT_MODE_F = 0x04,
    FMT_E_CASE = 0x20,
};

// ov_format_float (declared in py/ovprint.h) writes f in presentation fmt
// ('e', 'f', 'g' or upper case; anything else is 'e') with prec digits (-1:
// 6; OV_FLOAT_REPR_PREC: the shortest text that reads back) after an optional
// sign character for non-negative values, NUL-terminated, into buf_size >=
// MIN_BUF_SIZE bytes, and returns the length.

// Writes the num_digits digits of `mantissa` at s (plus the point, the
// trailing zeros, the positional form of G mode and the exponent, as fmt_flags
// and the decimal point position dec and exponent e ask; dec 255 means the
// point is written already) and a NUL. Returns the length from buf.
int ov_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int num_digits,
                       int max_exp_zeros, int trailing_zeros, int dec, int e, unsigned fmt_flags);

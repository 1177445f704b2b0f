// py/objint.h: Python ints.
//
// An int in the small range (-2**30 .. 2**30-1) lives in the object word; any
// other value is an ov_obj_int_t holding an arbitrary-precision number
// (py/mpz.h). The runtime computes on two small ints itself, in machine words
// with an overflow test; everything else, including a small operation that
// overflowed, goes to ov_obj_int_binary_op, which accepts small ints and int
// objects on either side. Results of the binary operators that fit the small
// range are always turned back into small ints, so long-lived values stay
// small; unary results and the constructors for 64-bit values are not.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct ov_obj_int_t {
    ov_obj_base_t base;  // always exactly ov_type_int
    mpz_t mpz;
};
static_assert(ov_record<ov_obj_int_t>);

// The floor-rounding helpers for small ints (ov_small_int_floor_divide,
// ov_small_int_modulo) are in py/runtime.h, next to the small-int fast paths.

// ---- construction -------------------------------------------------------------

// Small when it fits, else an int object.
ov_obj_t ov_obj_new_int(ov_int_t value);
ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value);
// Always int objects: callers that want the small form use ov_obj_new_int.
ov_obj_t ov_obj_new_int_from_ll(long long value);
ov_obj_t ov_obj_new_int_from_ull(unsigned long long value);
// The integer part of a float: OverflowError for an infinity, ValueError for NaN.
ov_obj_t ov_obj_new_int_from_float(float value);
// An int object from the digits of `base` at *str (underscores skipped);
// advances *str past the characters used. For values beyond the small range.
ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);
// A fresh int object holding 0, for the caller to compute into.
ov_obj_int_t *ov_obj_int_new_mpz();

// ---- conversion to C values ---------------------------------------------------
// These take a small int or an int object.

// The value if it fits a machine word (magnitude at most 0x7fffffff).
[[nodiscard]] bool ov_obj_int_get_checked_maybe(ov_obj_t self, ov_int_t *value);
// As above; raises OverflowError "overflow converting long int to machine word".
ov_int_t ov_obj_int_get_checked(ov_obj_t self);
// The low 32 bits of the magnitude, negated when negative; never fails.
ov_int_t ov_obj_int_get_truncated(ov_obj_t self);
// -1, 0 or 1.
int ov_obj_int_sign(ov_obj_t self);
float ov_obj_int_as_float_impl(ov_obj_t self);
inline float ov_obj_int_as_float(ov_obj_t self) { return ov_obj_int_as_float_impl(self); }

// ---- text ---------------------------------------------------------------------

// Bytes needed for the text of a value of num_bits bits (sign, prefix, digits,
// grouping characters and the NUL). base is 2-16.
size_t ov_int_format_size(size_t num_bits, unsigned base, const char *prefix, char comma);
// The text of `self` in `base` (2-16): '-', the prefix (may be null), then the
// digits (letters from base_char), grouped by `comma` in threes for base 10
// and fours otherwise (0: no grouping). Writes into *buf, which is replaced by
// a heap buffer (and *buf_size updated) when too small; the caller frees a
// replaced buffer. Returns the start of the NUL-terminated text and sets
// *fmt_size to its length.
char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_obj_t self, unsigned base,
                           const char *prefix, char base_char, char comma);

// ---- the int type -------------------------------------------------------------

void ov_obj_int_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind);
ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t self);
// The binary slot: lhs is a small int or an int object, rhs anything. Floats
// and complex numbers on the right hand the operation to their operators;
// bools and sequences to ov_obj_int_binary_op_extra_cases.
ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
// Right operands that are not numbers: bools count as 0 and 1, and int * seq
// is redone as seq * int. Null when not supported.
ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
// pow(base, exponent, modulus) on ints; the result is always an int object.
ov_obj_t ov_obj_int_pow3(ov_obj_t base, ov_obj_t exponent, ov_obj_t modulus);

// Raise OverflowError "value must fit in %d byte(s)" unless the value fits
// `nbytes` bytes (two's complement when is_signed).
void ov_small_int_buffer_overflow_check(ov_int_t value, size_t nbytes, bool is_signed);
void ov_obj_int_buffer_overflow_check(ov_obj_t self, size_t nbytes, bool is_signed);

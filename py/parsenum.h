// py/parsenum.h: number text to number objects.
// Shared by the parser (number literals), int(), float() and complex(). With a
// lexer given, malformed text raises SyntaxError with a traceback entry at the
// lexer's current token; without one, ValueError.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct ov_lexer_t;

// Integer text in `base` (2-36, or 0: a 0x/0o/0b prefix picks the base, and a
// leading 0 otherwise allows only zeros). Leading and trailing white space, one
// sign and underscores between digits are accepted. Raises ValueError
// "%q must be %d-%d" for a bad base and "invalid syntax for integer with base %d".
ov_obj_t ov_parse_num_integer(const char *str, size_t len, size_t base, ov_lexer_t *lex);

// Decimal text: digits with an optional point and exponent, "inf", "infinity"
// or "nan" in any case, after white space and one sign. With allow_imag a
// trailing j makes the value imaginary; force_complex also reads a second,
// imaginary part ("1+2j") and always gives a complex. Raises "invalid syntax
// for number".
ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ov_lexer_t *lex);

// Reads the digits, point and exponent at str into *res. Returns the position
// after the text read (str itself when nothing was read), or null when the
// text ends in an exponent marker without digits.
[[nodiscard]] const char *ov_parse_float_internal(const char *str, size_t len, float *res);

// num * 10^dec_exp in single precision: num * 2^dec_exp, then divided by
// 5^-dec_exp for -10 <= dec_exp <= -1 (exact divisors) or multiplied by
// powf(5, dec_exp) otherwise.
float ov_decimal_exp(float num, int dec_exp);

// py/parsenum.cpp: integer and decimal text to number objects.
// Integers accumulate in a machine word and leave it only when the value
// outgrows the small-int range. Decimals build a 32-bit decimal mantissa and a
// decimal exponent and scale once at the end in single precision, as the board
// computes: the power of two of 10^k goes into the exponent field and the
// power of five is one division (exact divisors up to 5^10) or one
// multiplication. Zero digits are only counted until a later non-zero digit
// needs them, so long runs of zeros never overflow the mantissa. The float
// printer reads its candidate texts back through the same code.
#include "py/parsenum.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "py/lexer.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Raises `exc_type` (or SyntaxError at the current token when a lexer is
// given) with the message.
[[noreturn]] void raise_number_error(ov_lexer_t *lex, const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ov_obj_t exc = ov_obj_new_exception_msg_vlist(lex != nullptr ? &ov_type_SyntaxError : exc_type, fmt, args);
    va_end(args);
    if (lex != nullptr) {
        ov_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, OV_QSTRnull);
    }
    ov_raise_o(exc);
}

// The value of a digit character in bases up to 36; 36 or more for anything else.
unsigned digit_value(uint8_t c) {
    if ('0' <= c && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if ('a' <= c && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

const char *skip_space(const char *str, const char *top) {
    while (str < top && unichar_isspace(uint8_t(*str))) {
        ++str;
    }
    return str;
}

// The digits from *str on, for values beyond the small-int range. Advances
// *str past the digits read. The arbitrary-precision parser replaces this;
// until it exists values are limited to 64 bits and larger ones raise
// OverflowError as every other int result outside the small range does.
ov_obj_t int_from_long_digits(const char **str, const char *top, bool neg, unsigned base) {
    return ov_obj_new_int_from_str_len(str, size_t(top - *str), neg, base);
}

bool starts_with_nocase(const char *str, const char *top, const char *word, size_t n) {
    if (size_t(top - str) < n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if ((uint8_t(str[i]) | 0x20) != uint8_t(word[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- integers -----------------------------------------------------------------

ov_obj_t ov_parse_num_integer(const char *str, size_t len, size_t base, ov_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d-%d"), qstr(OV_QSTR_base), 2, 36);
    }

    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        ++str;
    }

    if (top - str >= 2 && str[0] == '0') {
        uint8_t c = uint8_t(str[1]) | 0x20;
        if ((base == 0 || base == 16) && c == 'x') {
            base = 16;
            str += 2;
        } else if ((base == 0 || base == 8) && c == 'o') {
            base = 8;
            str += 2;
        } else if ((base == 0 || base == 2) && c == 'b') {
            base = 2;
            str += 2;
        } else if (base == 0) {
            // "0" and more without a prefix: only zeros, as a digit below 1.
            base = 1;
        }
    }
    if (base == 0) {
        base = 10;
    }

    const char *digits = str;
    bool have_digit = false;
    ov_int_t value = 0;
    ov_obj_t result = OV_OBJ_NULL;
    for (; str < top; ++str) {
        if (*str == '_') {
            continue;
        }
        unsigned dig = digit_value(uint8_t(*str));
        if (dig >= base) {
            break;
        }
        have_digit = true;
        if (__builtin_mul_overflow(value, ov_int_t(base), &value) ||
            __builtin_add_overflow(value, ov_int_t(dig), &value) || !ov_small_int_fits(value)) {
            str = digits;
            result = int_from_long_digits(&str, top, neg, unsigned(base));
            break;
        }
    }
    if (result == OV_OBJ_NULL) {
        result = ov_obj_new_small_int(neg ? -value : value);
    }

    str = skip_space(str, top);
    if (!have_digit || str != top) {
        raise_number_error(lex, &ov_type_ValueError, OV_ERROR_TEXT("invalid syntax for integer with base %d"),
                           base == 1 ? 0 : int(base));
    }
    return result;
}

// ---- decimals -----------------------------------------------------------------

// The decimal mantissa grows while below this value, so ten times it plus a
// digit always fits 32 bits.
static constexpr uint32_t MANTISSA_MAX = 0x19999998;
static_assert(uint64_t(MANTISSA_MAX) * 10 + 9 <= UINT32_MAX);

namespace {

// 5^1 .. 5^10, exact in single precision.
constexpr float powers_of_five[] = {5.0f,     25.0f,     125.0f,     625.0f,      3125.0f,
                                    15625.0f, 78125.0f,  390625.0f,  1953125.0f,  9765625.0f};

}  // namespace

float ov_decimal_exp(float num, int dec_exp) {
    if (num == 0.0f || dec_exp == 0) {
        return num;
    }
    // 10^k = 2^k * 5^k: the power of two goes into the exponent field.
    uint32_t u = std::bit_cast<uint32_t>(num);
    int field = int((u >> 23) & 0xff);
    if (field != 0 && field != 0xff && field + dec_exp >= 1 && field + dec_exp <= 0xfe) {
        num = std::bit_cast<float>(u + (uint32_t(dec_exp) << 23));
    } else {
        // Subnormal, infinite or leaving the normal range.
        num = std::ldexp(num, dec_exp);
    }
    if (dec_exp >= -10 && dec_exp <= -1) {
        return num / powers_of_five[-dec_exp - 1];
    }
    return num * std::pow(5.0f, float(dec_exp));
}

const char *ov_parse_float_internal(const char *str, size_t len, float *res) {
    const char *top = str + len;
    enum class part : uint8_t { integer, fraction, exponent };
    part in = part::integer;
    uint32_t mantissa = 0;
    int exp_adjust = 0;  // decimal exponent from digits the mantissa did not take
    int exp_value = 0;   // the written exponent
    bool exp_neg = false;
    unsigned int_zeros = 0;   // zero digits not folded in yet, integer part
    unsigned frac_zeros = 0;  // and fraction part

    while (str < top) {
        char c = *str;
        if (c == '_') {
            ++str;
            continue;
        }
        if ('0' <= c && c <= '9') {
            unsigned dig = unsigned(c - '0');
            if (in == part::exponent) {
                if (exp_value < 107374181) {
                    exp_value = exp_value * 10 + int(dig);
                }
            } else if (dig == 0) {
                if (in == part::integer) {
                    ++int_zeros;
                } else {
                    ++frac_zeros;
                }
            } else if (in == part::integer) {
                // The zeros before this digit, then the digit; once the
                // mantissa is full they only scale.
                for (; int_zeros > 0 && mantissa < MANTISSA_MAX; --int_zeros) {
                    mantissa *= 10;
                }
                exp_adjust += int(int_zeros);
                int_zeros = 0;
                if (mantissa < MANTISSA_MAX) {
                    mantissa = mantissa * 10 + dig;
                } else {
                    ++exp_adjust;
                }
            } else {
                // Pending integer zeros all belong before the point.
                for (; int_zeros > 0 && mantissa < MANTISSA_MAX; --int_zeros) {
                    mantissa *= 10;
                }
                exp_adjust += int(int_zeros);
                int_zeros = 0;
                // Fraction digits that find the mantissa full are dropped.
                for (; frac_zeros > 0 && mantissa < MANTISSA_MAX; --frac_zeros) {
                    mantissa *= 10;
                    --exp_adjust;
                }
                frac_zeros = 0;
                if (mantissa < MANTISSA_MAX) {
                    mantissa = mantissa * 10 + dig;
                    --exp_adjust;
                }
            }
            ++str;
        } else if (c == '.' && in == part::integer) {
            in = part::fraction;
            ++str;
        } else if ((c == 'e' || c == 'E') && in != part::exponent) {
            in = part::exponent;
            ++str;
            if (str < top && (*str == '+' || *str == '-')) {
                exp_neg = *str == '-';
                ++str;
            }
            if (str == top) {
                return nullptr;
            }
        } else {
            break;
        }
    }

    int dec_exp = (exp_neg ? -exp_value : exp_value) + exp_adjust + int(int_zeros);
    *res = ov_decimal_exp(float(mantissa), dec_exp);
    return str;
}

ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, ov_lexer_t *lex) {
    const char *top = str + len;
    bool second_part = false;
    float real = 0.0f;
    for (;;) {
        str = skip_space(str, top);
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            ++str;
        }
        const char *start = str;
        float value;
        if (starts_with_nocase(str, top, "inf", 3)) {
            value = INFINITY;
            str += starts_with_nocase(str, top, "infinity", 8) ? 8 : 3;
        } else if (starts_with_nocase(str, top, "nan", 3)) {
            value = NAN;
            str += 3;
        } else {
            str = ov_parse_float_internal(str, size_t(top - str), &value);
            if (str == nullptr) {
                break;
            }
        }
        bool imag = false;
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            if (str == start) {
                value = 1.0f;  // a bare j
            }
            imag = true;
            ++str;
        }
        if (str == start) {
            break;
        }
        if (neg) {
            value = -value;
        }
        str = skip_space(str, top);
        if (str < top) {
            if (force_complex && !second_part && !imag) {
                real = value;
                second_part = true;
                continue;
            }
            break;
        }
        if (second_part) {
            if (!imag) {
                break;
            }
            return ov_obj_new_complex(real, value);
        }
        if (imag) {
            return ov_obj_new_complex(0.0f, value);
        }
        if (force_complex) {
            return ov_obj_new_complex(value, 0.0f);
        }
        return ov_obj_new_float(value);
    }
    raise_number_error(lex, &ov_type_ValueError, OV_ERROR_TEXT("invalid syntax for number"));
}

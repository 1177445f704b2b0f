// py/formatfloat.cpp: text of a single-precision float.
//
// The digits come from the float itself: f is scaled by a power of ten so
// that the wanted number of digits lands before the point, rounded to an
// unsigned mantissa, and written out with the point, zeros and exponent the
// presentation asks for. A float keeps only 24 bits (22 once packed), so a
// rounded decimal of six digits is often not the value; every candidate text
// is therefore read back with this system's own decimal parser, and one that
// does not give the same stored value is corrected: the mantissa is moved
// towards f in halving steps, and when that does not find it, one more digit
// is taken, up to nine. Digits wanted beyond the ninth are written as zeros.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "py/objfloat.h"
#include "py/ovprint.h"
#include "py/parsenum.h"

namespace {

constexpr uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};

// Equal as stored in the object word, which drops the two lowest bits.
bool same_stored_value(float a, float b) {
    return ((std::bit_cast<uint32_t>(a) ^ std::bit_cast<uint32_t>(b)) & ~3u) == 0;
}

// The value the text reads back as.
float read_back(const char *text, int len) {
    float value = 0.0f;
    (void)ov_parse_float_internal(text, size_t(len), &value);
    return value;
}

char *write_text(char *s, const char *text) {
    while (*text != '\0') {
        *s++ = *text++;
    }
    return s;
}

}  // namespace

int ov_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int num_digits,
                       int max_exp_zeros, int trailing_zeros, int dec, int e, unsigned fmt_flags) {
    unsigned mode = fmt_flags & (FMT_MODE_E | FMT_MODE_G | FMT_MODE_F);
    if (mantissa >= mantissa_cap) {
        // Rounding carried into a new leading digit.
        if (mode == FMT_MODE_F) {
            assert(e >= 0);
            ++dec;
            ++num_digits;
        } else {
            mantissa /= 10;
            ++e;
        }
    }

    if (mode == FMT_MODE_G && e != 0) {
        if (e >= -4 && e <= -1) {
            // Small numbers are written positionally: "0." and the zeros
            // take the room of the mantissa's trailing zeros.
            for (int k = 0; k < -e && mantissa % 10 == 0; ++k) {
                mantissa /= 10;
                --num_digits;
            }
            *s++ = '0';
            *s++ = '.';
            for (int k = 0; k < -e - 1; ++k) {
                *s++ = '0';
            }
            dec = 255;
            e = 0;
        } else if (e > 0 && e < max_exp_zeros) {
            dec += e;
            e = 0;
            if (dec >= num_digits) {
                trailing_zeros = dec - num_digits + 1;
            }
        }
    }

    char digits[MAX_MANTISSA_DIGITS + 1];
    for (int i = num_digits - 1; i >= 0; --i) {
        digits[i] = char('0' + mantissa % 10);
        mantissa /= 10;
    }
    for (int i = 0; i < num_digits; ++i) {
        *s++ = digits[i];
        if (i == dec && dec + 1 < num_digits) {
            *s++ = '.';
        }
    }
    for (int k = 0; k < trailing_zeros; ++k) {
        if (num_digits + k == dec + 1) {
            *s++ = '.';
        }
        *s++ = '0';
    }

    if (mode == FMT_MODE_G) {
        bool has_point = false;
        for (const char *p = buf; p < s; ++p) {
            has_point |= *p == '.';
        }
        if (has_point) {
            while (s[-1] == '0') {
                --s;
            }
            if (s[-1] == '.') {
                --s;
            }
        }
    }

    if (mode == FMT_MODE_E || (mode == FMT_MODE_G && e != 0)) {
        *s++ = (fmt_flags & FMT_E_CASE) ? 'e' : 'E';
        if (e < 0) {
            *s++ = '-';
            e = -e;
        } else {
            *s++ = '+';
        }
        if (e >= 100) {
            *s++ = char('0' + e / 100);
            e %= 100;
        }
        *s++ = char('0' + e / 10);
        *s++ = char('0' + e % 10);
    }
    *s = '\0';
    return int(s - buf);
}

int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    assert(buf_size >= MIN_BUF_SIZE);
    if (buf_size < MIN_BUF_SIZE) {
        if (buf_size > 0) {
            buf[0] = '\0';
        }
        return 0;
    }

    char *s = buf;
    if (std::signbit(f) && !std::isnan(f)) {
        *s++ = '-';
        f = -f;
        --buf_size;
    } else if (sign != 0) {
        *s++ = sign;
        --buf_size;
    }
    const int sign_len = int(s - buf);

    const unsigned e_case = unsigned(fmt) & FMT_E_CASE;
    if (std::isinf(f) || std::isnan(f)) {
        s = write_text(s, std::isinf(f) ? (e_case ? "inf" : "INF") : (e_case ? "nan" : "NAN"));
        *s = '\0';
        return int(s - buf);
    }

    unsigned mode;
    if (fmt == 'f' || fmt == 'F') {
        mode = FMT_MODE_F;
    } else if (fmt == 'g' || fmt == 'G') {
        mode = FMT_MODE_G;
    } else {
        mode = FMT_MODE_E;
    }

    const int size = int(buf_size);
    int max_digits = size - 3;
    int max_exp_zeros;
    if (prec < 0) {
        prec = 6;
        max_exp_zeros = std::min(6, max_digits);
    } else if (prec == OV_FLOAT_REPR_PREC) {
        prec = MAX_MANTISSA_DIGITS;
        max_exp_zeros = 16;
    } else {
        max_exp_zeros = std::min(prec, max_digits);
    }

    // The decimal exponent, floor(log10 f): a first guess from the binary
    // exponent, then corrected against the powers of ten the parser uses.
    int e = 0;
    if (f != 0.0f) {
        int bin_exp = int((std::bit_cast<uint32_t>(f) >> 23) & 0xff);
        e = int(float(bin_exp - 127) * 0.30103f);
        if (f >= 1.0f) {
            while (f >= ov_decimal_exp(1.0f, e + 1)) {
                ++e;
            }
        } else {
            while (f < ov_decimal_exp(1.0f, e)) {
                --e;
            }
        }
    }

    // g: the significant digits computed; extra: zeros written after them.
    int g;
    int extra = 0;
    int lead_zeros = 0;
    int overhead;
    if (mode == FMT_MODE_F && e > 0 && size < prec + e + 2) {
        // The positional text would not fit.
        mode = FMT_MODE_G;
        prec += 1;
    }
    if (mode == FMT_MODE_F) {
        if (prec < size - 2) {
            max_digits = prec;
        }
        if (e >= 0) {
            g = e + 1 + max_digits;
        } else if (e == -1 || e == -2 || max_digits <= 2) {
            g = max_digits + 1;  // with the units digit 0
        } else {
            lead_zeros = std::min(-e, max_digits) - 2;
            g = max_digits - lead_zeros;
        }
        overhead = 3;
    } else {
        g = mode == FMT_MODE_G ? (prec == 0 ? 1 : prec) : prec + 1;
        overhead = 7;
    }
    if (g > MAX_MANTISSA_DIGITS) {
        extra = g - MAX_MANTISSA_DIGITS;
        g = MAX_MANTISSA_DIGITS;
    }
    const int total = std::min(g + extra, size - overhead);

    int num_digits = std::min(g, 6);
    const unsigned fmt_flags = mode | e_case;
    for (;;) {
        // A candidate with num_digits digits.
        int trailing_zeros = total - num_digits;
        char *digits_at = s;
        int dec;
        int scale = num_digits - e - 1;
        if (f == 0.0f) {
            dec = 0;
            scale = 0;
        } else if (mode != FMT_MODE_F) {
            dec = 0;
        } else if (e >= 0) {
            dec = e;
        } else if (lead_zeros > 0) {
            *digits_at++ = '0';
            *digits_at++ = '.';
            for (int k = 0; k < lead_zeros; ++k) {
                *digits_at++ = '0';
            }
            dec = 255;
            scale = lead_zeros + num_digits;
        } else {
            dec = 0;
            scale = num_digits - 1;  // the first digit is the units digit 0
        }

        const uint32_t mantissa_cap = powers_of_ten[num_digits];
        // Keep the scaled value within the float's exact range and multiply
        // the whole-number mantissa afterwards.
        uint32_t multiplier = 1;
        if (num_digits >= 7 && scale >= 2) {
            if (num_digits == 7 || scale == 2) {
                scale -= 1;
                multiplier = 10;
            } else {
                scale -= 2;
                multiplier = 100;
            }
        }
        uint32_t mantissa = multiplier * uint32_t(ov_decimal_exp(f, scale) + 0.5f);

        auto format = [&](uint32_t m) {
            int len = ov_format_mantissa(m, mantissa_cap, s, digits_at, num_digits, max_exp_zeros, trailing_zeros,
                                         dec, e, fmt_flags);
            assert(len + 1 <= (int)buf_size);
            return len;
        };
        int len = format(mantissa);
        float back = read_back(s, len);
        if (same_stored_value(back, f)) {
            return sign_len + len;
        }

        // Move the mantissa towards f in halving steps, keeping the closest.
        uint32_t err_range = num_digits <= 6 ? 1 : 1u << (3 * num_digits - 18);
        uint32_t best = mantissa;
        float best_err = std::fabs(back - f);
        for (int round = 0; round < 12; ++round) {
            if (back < f) {
                mantissa += err_range;
            } else {
                assert(mantissa >= err_range);
                if (mantissa < err_range) {
                    break;
                }
                mantissa -= err_range;
            }
            len = format(mantissa);
            back = read_back(s, len);
            if (same_stored_value(back, f)) {
                return sign_len + len;
            }
            float err = std::fabs(back - f);
            if (err < best_err || (err == best_err && mantissa % 10 == 0)) {
                best = mantissa;
                best_err = err;
            }
            if (err_range == 1) {
                break;
            }
            err_range >>= 1;
        }
        if (num_digits >= g) {
            if (best != mantissa) {
                len = format(best);
            }
            return sign_len + len;
        }
        ++num_digits;
    }
}

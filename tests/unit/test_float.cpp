// Unit tests of float text: the formatter's presentations and precisions, the
// round trip of repr through the decimal parser over a sweep of float values,
// the shortest text for short decimals, the parser's rounding (against the C
// library's correctly rounded strtof where the single-precision scaling is
// exact), its digit and exponent bookkeeping, complex text, and the floor
// division helper's signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The value as the object word keeps it.
float stored(float f) { return ov_obj_float_value(ov_obj_new_float(f)); }

std::string format(float f, char fmt, int prec, char sign = 0) {
    char buf[33];
    int n = ov_format_float(f, buf, sizeof(buf), fmt, prec, sign);
    EXPECT_EQ(size_t(n), std::strlen(buf)) << f << " " << fmt << prec;
    return std::string(buf);
}

// What repr() prints: the printer's shortest text with ".0" for whole numbers.
std::string repr(float f) {
    std::string text;
    ov_print_t print{&text, [](void *data, const char *str, size_t len) {
                         static_cast<std::string *>(data)->append(str, len);
                     }};
    ov_print_float(&print, f, 'g', PF_FLAG_ALWAYS_DECIMAL, '\0', 0, OV_FLOAT_REPR_PREC);
    return text;
}

float parse(const std::string &text) {
    float f = -1.0f;
    const char *end = ov_parse_float_internal(text.data(), text.size(), &f);
    EXPECT_EQ(end, text.data() + text.size()) << text;
    return f;
}

// A float given as text, read with this system's parser (so that a printed
// text that reads back is certain to give the very same value), or one of
// the specials.
float value_of(const std::string &text) {
    bool neg = text[0] == '-';
    std::string rest = neg ? text.substr(1) : text;
    float f = rest == "inf" ? INFINITY : rest == "nan" ? NAN : parse(rest);
    return neg ? -f : f;
}

struct format_case_t {
    const char *value;
    char fmt;
    int prec;
    char sign;
    const char *out;
};

TEST(float_format, presentations_and_precisions) {
    static const format_case_t cases[] = {
        // repr: the shortest text that reads back; positional from 1e-4 up
        // to below 1e16
        {"0.1", 'g', OV_FLOAT_REPR_PREC, 0, "0.1"},
        {"1", 'g', OV_FLOAT_REPR_PREC, 0, "1"},
        {"-0", 'g', OV_FLOAT_REPR_PREC, 0, "-0"},
        {"1e15", 'g', OV_FLOAT_REPR_PREC, 0, "1000000000000000"},
        {"1e16", 'g', OV_FLOAT_REPR_PREC, 0, "1e+16"},
        {"1e-5", 'g', OV_FLOAT_REPR_PREC, 0, "1e-05"},
        {"1e-4", 'g', OV_FLOAT_REPR_PREC, 0, "0.0001"},
        {"9.5e-5", 'g', OV_FLOAT_REPR_PREC, 0, "9.5e-05"},
        {"123456789", 'g', OV_FLOAT_REPR_PREC, 0, "123456780"},  // the same stored value
        // the halving search from the seven-digit start 1024.060 stops at the
        // first eight-digit text inside the value's four-unit range
        {"1024.0625", 'g', OV_FLOAT_REPR_PREC, 0, "1024.0628"},
        {"1e16", 'G', OV_FLOAT_REPR_PREC, 0, "1E+16"},
        // e: prec digits after the point, two exponent digits at least
        {"12345.678", 'e', -1, 0, "1.234568e+04"},
        {"1.5", 'e', 3, 0, "1.500e+00"},
        {"1.5", 'E', 3, '+', "+1.500E+00"},
        {"0.5", 'e', 0, 0, "5e-01"},
        {"0", 'e', 2, 0, "0.00e+00"},
        {"1e-3", 'e', 3, ' ', " 1.000e-03"},
        {"0.1", 'e', 12, 0, "1.000000000000e-01"},  // digits beyond the ninth are zeros
        {"12345", 'e', 3, 0, "1.235e+04"},           // a tie rounds up
        // f: the units digit 0 before small values, leading zeros, carries
        {"2.5", 'f', 3, 0, "2.500"},
        {"1234.5", 'f', 1, 0, "1234.5"},
        {"0.5", 'f', 3, 0, "0.500"},
        {"0.05", 'f', 3, 0, "0.050"},
        {"0.00123", 'f', 6, 0, "0.001230"},
        {"0.000123", 'f', 6, 0, "0.000123"},
        {"0.00012345", 'f', 4, 0, "0.0001"},
        {"1e-10", 'f', 6, 0, "0.000000"},
        {"1e-7", 'f', 2, 0, "0.00"},
        {"9.96", 'f', 1, 0, "10.0"},
        {"0.999", 'f', 2, 0, "1.00"},
        // a tie rounds up, unless the other candidate ends in 0
        {"-1.5", 'f', 0, 0, "-2"},
        {"2.5", 'f', 0, 0, "3"},
        {"0.5", 'f', 0, 0, "0"},
        {"10.5", 'f', 0, 0, "10"},
        {"0", 'f', 3, 0, "0.000"},
        {"0.1", 'f', 12, 0, "0.100000000000"},
        {"1e15", 'f', 1, 0, "1000000000000000.0"},
        {"1e20", 'f', 0, 0, "100000000000000000000"},
        {"16777216", 'F', 2, 0, "16777220.00"},  // 2^24 + 4 is stored alike
        // f whose integer digits do not fit the buffer becomes g with one
        // more digit of precision
        {"1e30", 'f', 2, 0, "1e+30"},
        {"3e38", 'f', 6, '+', "+3e+38"},
        // g: prec significant digits, exponent form from 10^prec and below 1e-4
        {"1e-5", 'g', -1, 0, "1e-05"},
        {"1e-4", 'g', -1, 0, "0.0001"},
        {"123456", 'g', -1, 0, "123456"},
        {"1234567", 'g', -1, 0, "1.23457e+06"},
        {"99999.95", 'g', 6, 0, "100000"},
        {"999999.5", 'g', 6, 0, "1e+06"},
        {"100", 'g', 2, 0, "1e+02"},
        {"100", 'g', 3, 0, "100"},
        {"0.125", 'g', 3, 0, "0.125"},
        {"15", 'g', 0, 0, "2e+01"},  // precision 0 counts as 1
        {"1.234e-5", 'g', 3, 0, "1.23e-05"},
        {"1e-5", 'G', -1, 0, "1E-05"},
        // specials take the case of the presentation; NaN never has a '-'
        {"inf", 'g', -1, 0, "inf"},
        {"-inf", 'F', 2, 0, "-INF"},
        {"nan", 'e', -1, '+', "+nan"},
        {"-nan", 'g', OV_FLOAT_REPR_PREC, 0, "nan"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(value_of(c.value), c.fmt, c.prec, c.sign), c.out)
            << c.value << " '" << c.fmt << "' prec " << c.prec;
    }
}

TEST(float_format, fits_the_buffer_it_is_given) {
    // The 33 bytes of the printing layer, with and without a sign: the text
    // and its NUL always fit, for every presentation and precision.
    static const float values[] = {3.4028235e38f, 1e25f, 123456789.0f, 1.5f, 1e-30f, 0x1p-149f};
    static const char fmts[] = {'e', 'f', 'g'};
    for (float v : values) {
        for (char fmt : fmts) {
            for (int prec : {0, 6, 9, 20, 31, 40, OV_FLOAT_REPR_PREC}) {
                for (char sign : {'\0', '+'}) {
                    char buf[34];
                    buf[33] = 'X';
                    int n = ov_format_float(v, buf, 33, fmt, prec, sign);
                    EXPECT_EQ(buf[33], 'X') << v << fmt << prec;
                    EXPECT_LT(n, 33);
                    EXPECT_EQ(size_t(n), std::strlen(buf)) << v << fmt << prec;
                }
            }
        }
    }
    // The smallest buffer accepted still takes the longest repr.
    for (float v : {-0x1.fffffep-100f, -1.2345679e-10f, 3.1415927e-30f}) {
        char small[MIN_BUF_SIZE];
        int n = ov_format_float(v, small, sizeof(small), 'g', OV_FLOAT_REPR_PREC, 0);
        EXPECT_EQ(small, format(v, 'g', OV_FLOAT_REPR_PREC));
        EXPECT_EQ(size_t(n), std::strlen(small));
    }
}

// Every stored float prints as text that reads back to itself, in at most nine
// significant digits; whole numbers below 1e16 print without an exponent.
TEST(float_format, repr_reads_back_over_a_sweep) {
    int checked = 0;
    for (uint64_t b = 0x00800000; b < 0x7f800000; b += 4093) {
        float f = stored(std::bit_cast<float>(uint32_t(b)));
        std::string text = format(f, 'g', OV_FLOAT_REPR_PREC);
        float back = parse(text);
        ASSERT_EQ(ov_obj_new_float(back), ov_obj_new_float(f)) << std::hex << b << " printed " << text;
        // Significant digits: from the first non-zero one to the last.
        std::string mantissa = text.substr(0, text.find('e'));
        mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
        size_t first = mantissa.find_first_not_of('0');
        size_t last = mantissa.find_last_not_of('0');
        ASSERT_LE(last - first + 1, 9u) << text;
        if (f >= 1.0f && f < 1e16f && f == std::floor(f)) {
            ASSERT_EQ(text.find_first_of(".e"), std::string::npos) << text;
        }
        ++checked;
    }
    EXPECT_GT(checked, 500000);
}

// A decimal of up to six significant digits prints as exactly that decimal, in
// the notation Python's repr uses.
TEST(float_format, short_decimals_print_as_written) {
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string digits(1, char('1' + next() % 9));
        for (unsigned n = next() % 6; n > 0; --n) {
            digits += char('0' + next() % 10);
        }
        while (digits.size() > 1 && digits.back() == '0') {
            digits.pop_back();
        }
        int e = int(next() % 75) - 37;  // the decimal exponent of the first digit
        std::string text;
        if (e < -4 || e >= 16) {
            text = digits.substr(0, 1);
            if (digits.size() > 1) {
                text += "." + digits.substr(1);
            }
            char exp[8];
            std::snprintf(exp, sizeof(exp), "e%c%02d", e < 0 ? '-' : '+', std::abs(e));
            text += exp;
        } else if (e < 0) {
            text = "0." + std::string(size_t(-e - 1), '0') + digits;
        } else if (digits.size() <= size_t(e) + 1) {
            text = digits + std::string(size_t(e) + 1 - digits.size(), '0') + ".0";
        } else {
            text = digits.substr(0, size_t(e) + 1) + "." + digits.substr(size_t(e) + 1);
        }
        float f = stored(parse(text));
        ASSERT_EQ(repr(f), text);
    }
}

// ---- the decimal parser -------------------------------------------------------

// With a mantissa below 2^24 and an exponent within ten, the single-precision
// scaling rounds once: the result is the correctly rounded float.
TEST(float_parse, rounds_correctly_where_the_scaling_is_exact) {
    uint32_t seed = 77;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 20000; ++i) {
        unsigned n_digits = 1 + next() % 7;
        std::string digits;
        for (unsigned d = 0; d < n_digits; ++d) {
            digits += char('0' + next() % 10);
        }
        unsigned point = next() % (n_digits + 1);
        std::string text = digits.substr(0, point) + "." + digits.substr(point);
        int frac = int(n_digits - point);
        int exp = int(next() % 21) - 10 + frac;
        // The parser scales the digits without their trailing zeros by
        // 10^(exp - frac + the zeros dropped).
        size_t kept = digits.find_last_not_of('0');
        int scaling = exp - frac + int(kept == std::string::npos ? 0 : n_digits - 1 - kept);
        if (scaling < -10 || scaling > 10) {
            continue;
        }
        text += "e" + std::to_string(exp);
        float want = std::strtof(text.c_str(), nullptr);
        ASSERT_EQ(bits(parse(text)), bits(want)) << text;
    }
    static const char *const texts[] = {"0.1", "0.3", "1.1", "123.456", "1e10", "1e-10", "16777215", "0.000123",
                                        "9999999e-10", "3.1415926"};
    for (const char *t : texts) {
        EXPECT_EQ(bits(parse(t)), bits(std::strtof(t, nullptr))) << t;
    }
}

TEST(float_parse, digits_zeros_and_exponent) {
    static const struct {
        const char *text;
        size_t used;  // characters read
        float value;
    } cases[] = {
        {"1_0.2_5e1_0", 11, 10.25e10f},
        {"1.5x", 3, 1.5f},
        {"1.5.2", 3, 1.5f},
        {"2e3e4", 3, 2e3f},
        {"1e+x", 3, 1.0f},  // an exponent without digits counts as 0
        {".", 1, 0.0f},
        {"", 0, 0.0f},
        {"abc", 0, 0.0f},
        {"1j", 1, 1.0f},
        // zeros wait for a later digit, so a long tail of them is harmless
        {"100", 3, 100.0f},
        {"1.000000000000000000000000000000000000000000000000000000001", 59, 1.0f},
        {"0.0000000000000000000000000000000000000000000000000001e52", 57, 1.0f},
        // the mantissa stops at 0x19999998: later integer digits scale, later
        // fraction digits are dropped
        {"429496728", 9, 429496728.0f},
        {"4294967295", 10, 4294967290.0f},
        {"4294967.2959999", 15, 4294967.29f},
        {"1e-50", 5, 0.0f},
        {"1e39", 4, INFINITY},
        {"1e99999999999", 13, INFINITY},  // the exponent stops growing
        {"1e-99999999999", 14, 0.0f},
    };
    for (const auto &c : cases) {
        float f = -1.0f;
        const char *end = ov_parse_float_internal(c.text, std::strlen(c.text), &f);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.used) << c.text;
        EXPECT_EQ(f, c.value) << c.text;
    }
    for (const char *t : {"1e", "1E+", "2.5e-", "e"}) {
        float f;
        EXPECT_EQ(ov_parse_float_internal(t, std::strlen(t), &f), nullptr) << t;
    }
}

TEST(float_parse, decimal_exp) {
    static const struct {
        float num;
        int dec_exp;
        float value;
    } cases[] = {
        {1.0f, 0, 1.0f},
        {0.0f, 30, 0.0f},
        {-0.0f, -3, -0.0f},
        {1.0f, 1, 10.0f},
        {3.0f, 10, 3e10f},
        {1.0f, -1, 0.1f},
        {7.0f, -10, 7e-10f},
        {4.0f, 38, INFINITY},
        {1.0f, -50, 0.0f},
        {-2.0f, 40, -INFINITY},
        {0x1p-140f, 2, 0x1p-140f * 100.0f},  // a subnormal is scaled exactly by 2^k first
    };
    for (const auto &c : cases) {
        float got = ov_decimal_exp(c.num, c.dec_exp);
        EXPECT_EQ(got, c.value) << c.num << "e" << c.dec_exp;
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.num << "e" << c.dec_exp;
    }
}

// ---- number text to objects ---------------------------------------------------

class float_vm : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }

    // The parsed object, or null with the exception in *exc.
    static ov_obj_t parse_obj(const char *text, bool allow_imag, bool force_complex, ov_obj_t *exc) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_obj_t o = ov_parse_num_decimal(text, std::strlen(text), allow_imag, force_complex, nullptr);
            nlr_pop();
            return o;
        }
        *exc = ov_obj_from_ptr(nlr.ret_val);
        return OV_OBJ_NULL;
    }
};

TEST_F(float_vm, complex_text) {
    static const struct {
        const char *text;
        bool force_complex;
        float real;
        float imag;
    } cases[] = {
        {"1+2j", true, 1.0f, 2.0f},
        {" -1.5-2.5J ", true, -1.5f, -2.5f},
        {"j", true, 0.0f, 1.0f},
        {"-j", true, 0.0f, -1.0f},
        {"3", true, 3.0f, 0.0f},
        {"1 2j", true, 1.0f, 2.0f},  // the second part may follow white space
        {"infj", true, 0.0f, INFINITY},
        {"2e3j", false, 0.0f, 2e3f},
        {"1_0j", false, 0.0f, 10.0f},
    };
    for (const auto &c : cases) {
        ov_obj_t exc = OV_OBJ_NULL;
        ov_obj_t o = parse_obj(c.text, true, c.force_complex, &exc);
        ASSERT_TRUE(ov_obj_is_exact_type(o, &ov_type_complex)) << c.text;
        float real, imag;
        ov_obj_complex_get(o, &real, &imag);
        EXPECT_EQ(real, c.real) << c.text;
        EXPECT_EQ(imag, c.imag) << c.text;
    }
    // A real value is a float unless a complex is forced.
    ov_obj_t exc = OV_OBJ_NULL;
    EXPECT_EQ(parse_obj("2.5", true, false, &exc), ov_obj_new_float(2.5f));
    for (const char *bad : {"1 2", "1+2", "2j+1", "1j 2j", "1+", "+", "1+2jj", "1e5e"}) {
        exc = OV_OBJ_NULL;
        EXPECT_EQ(parse_obj(bad, true, true, &exc), OV_OBJ_NULL) << bad;
        ASSERT_NE(exc, OV_OBJ_NULL) << bad;
        EXPECT_EQ(ov_obj_get_type(exc), &ov_type_ValueError) << bad;
    }
}

// ---- floor division -----------------------------------------------------------

TEST(float_divmod, quotient_floors_and_remainder_takes_the_divisor_sign) {
    static const struct {
        float x, y, quo, rem;
    } cases[] = {
        {7.0f, 2.0f, 3.0f, 1.0f},     {-7.0f, 2.0f, -4.0f, 1.0f},   {7.0f, -2.0f, -4.0f, -1.0f},
        {-7.0f, -2.0f, 3.0f, -1.0f},  {7.5f, 2.0f, 3.0f, 1.5f},     {6.0f, 3.0f, 2.0f, 0.0f},
        {-6.0f, 3.0f, -2.0f, 0.0f},   {6.0f, -3.0f, -2.0f, -0.0f},  {0.0f, -1.0f, -0.0f, -0.0f},
        {-0.0f, 1.0f, -0.0f, 0.0f},   {1.0f, 0.1f, 9.0f, 0.09999998658895493f}, {0.5f, INFINITY, 0.0f, 0.5f},
        {-0.5f, INFINITY, -1.0f, INFINITY},
    };
    for (const auto &c : cases) {
        float x = c.x, y = c.y;
        ov_obj_float_divmod(&x, &y);
        EXPECT_EQ(x, c.quo) << c.x << " // " << c.y;
        EXPECT_EQ(std::signbit(x), std::signbit(c.quo)) << c.x << " // " << c.y;
        EXPECT_EQ(y, c.rem) << c.x << " % " << c.y;
        EXPECT_EQ(std::signbit(y), std::signbit(c.rem)) << c.x << " % " << c.y;
    }
}

}  // namespace

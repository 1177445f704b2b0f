// Unit tests of the formatter and the padding and number printers: directives
// and flags, padding chunks and digit-group patterns, the Python integer and
// float printers, and what reaches the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/qstr.h"

namespace {

// A sink that keeps every call, so tests can see both the text and how it was
// cut into calls.
struct capture_t {
    // Holds a pointer to its own capture_t, so the object must be used where it was built: a copy
    // would still write to the original.
    ov_print_t print;
    std::string text;
    std::vector<std::string> calls;

    capture_t() : print{this, &capture_t::strn} {}

    // The text comes with a length, not a terminator, and is copied at once, so the printer may
    // reuse its buffer for the next call.
    static void strn(void *data, const char *str, size_t len) {
        auto *self = static_cast<capture_t *>(data);
        self->text.append(str, len);
        self->calls.emplace_back(str, len);
    }
};

// The formatted text; fails the test when the returned count disagrees.
std::string fmt(const char *format, ...) {
    capture_t c;
    va_list ap;
    va_start(ap, format);
    int n = ov_vprintf(&c.print, format, ap);
    va_end(ap);
    // EXPECT is used because ASSERT needs a function that returns void. A negative count also
    // fails here, since it turns into a huge size_t.
    EXPECT_EQ(size_t(n), c.text.size()) << "format " << format;
    return c.text;
}

std::string strn(const char *s, unsigned flags, char fill, int width) {
    capture_t c;
    int n = ov_print_strn(&c.print, s, strlen(s), flags, fill, width);
    EXPECT_EQ(size_t(n), c.text.size());
    return c.text;
}

// The separator travels inside the flag word, starting at bit PF_FLAG_SEP_POS, so it can be joined
// with other flags by a plain OR.
constexpr unsigned sep(char c) {
    return unsigned(c) << PF_FLAG_SEP_POS;
}

TEST(print, string_fields) {
    EXPECT_EQ(fmt("%5s", "ab"), "   ab");
    EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
    EXPECT_EQ(fmt("%1s", "abc"), "abc");  // never truncated by the width
    EXPECT_EQ(fmt("%.3s", "abcdef"), "abc");
    // The star takes its int from the arguments ahead of the string.
    EXPECT_EQ(fmt("%.*s", 2, "abcdef"), "ab");
    EXPECT_EQ(fmt("%.*s", -4, "abcdef"), "");  // a negative precision is 0
    EXPECT_EQ(fmt("%.10s", "abc"), "abc");
    EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
    // The precision also cuts the replacement text for a null pointer, here down to nothing.
    EXPECT_EQ(fmt("[%.0s]", static_cast<const char *>(nullptr)), "[]");
    // Only the low byte of the argument counts: 'A' + 256 prints as A, padded to three columns.
    EXPECT_EQ(fmt("%c%3c", 'x', 'A' + 256), "x  A");
    // Any value other than 0 is true, and the width applies to the word.
    EXPECT_EQ(fmt("%b %b %6b", 0, 7, 1), "false true   true");
}

TEST(print, precision_does_not_read_past_the_limit) {
    // There is no terminating zero, so the formatter may not measure the string beyond the
    // precision before printing it.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("%.3s", unterminated), "abc");
}

TEST(print, integer_directives) {
    // Each row passes one int. Zero padding goes between the sign and the digits, and the sign
    // counts towards the width: -42 under %05d gives -0042, five columns in all.
    static const struct {
        const char *format;
        int arg;
        const char *out;
    } cases[] = {
        {"%d", 0, "0"},
        {"%d", -42, "-42"},
        {"%05d", -42, "-0042"},
        {"%05d", 42, "00042"},
        {"%+d", 7, "+7"},
        {"% d", 7, " 7"},
        {"%+05d", 7, "+0007"},
        {"%5d", -42, "  -42"},
        {"%-5d|", -42, "-42  |"},
        {"%d", INT_MIN, "-2147483648"},
        {"%ld", 123, "123"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%08x", 0xbeef, "0000beef"},
        {"%u", -1, "4294967295"},
        {"%x", -1, "ffffffff"},
        {"%+u", 5, "5"},  // only %d has a sign
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fmt(c.format, c.arg), c.out) << c.format << " of " << c.arg;
    }
}

TEST(print, pointers_print_prefix_and_digits_as_two_fields) {
    void *p = reinterpret_cast<void *>(uintptr_t(0x1234abcd));
    EXPECT_EQ(fmt("%p", p), "0x1234abcd");
    // The capital letter changes only the digits; the prefix keeps its small x.
    EXPECT_EQ(fmt("%P", p), "0x1234ABCD");
    // The width of 4 applies to each field in turn: two spaces and 0x, then two spaces and 1f,
    // eight columns together.
    EXPECT_EQ(fmt("%4p", reinterpret_cast<void *>(uintptr_t(0x1f))), "  0x  1f");
}

TEST(print, percent_and_unfinished_directives) {
    EXPECT_EQ(fmt("%%"), "%");
    EXPECT_EQ(fmt("%-5%|%d", 3), "%|3");  // flags and width ignored, no argument taken
    // A format that ends inside a directive prints nothing for it. The helper also checks that the
    // returned count leaves it out.
    EXPECT_EQ(fmt("ab%"), "ab");
    EXPECT_EQ(fmt("ab%5"), "ab");
    EXPECT_EQ(fmt("ab%-0.3l"), "ab");
    EXPECT_EQ(fmt(""), "");
}

TEST(print, literal_runs_are_one_sink_call_each) {
    capture_t c;
    ov_printf(&c.print, "abc%ddef", 1);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"abc", "1", "def"}));
}

TEST(print, empty_strings_make_no_sink_call) {
    capture_t c;
    EXPECT_EQ(ov_print_str(&c.print, ""), 0);
    // With no text and no width there is nothing to send, and the sink must not see a call of
    // length 0.
    EXPECT_EQ(ov_print_strn(&c.print, "", 0, 0, ' ', 0), 0);
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(ov_print_str(&c.print, "xyz"), 3);
    EXPECT_EQ(c.calls, std::vector<std::string>{"xyz"});
}

TEST(print, padding_is_sent_in_chunks_of_sixteen) {
    capture_t c;
    // Width 42 less two characters leaves 40 spaces, sent as 16, 16 and 8. The text comes last
    // because the default is to align right.
    EXPECT_EQ(ov_print_strn(&c.print, "ab", 2, 0, ' ', 42), 42);
    ASSERT_EQ(c.calls.size(), 4u);
    EXPECT_EQ(c.calls[0], std::string(16, ' '));
    EXPECT_EQ(c.calls[1], std::string(16, ' '));
    EXPECT_EQ(c.calls[2], std::string(8, ' '));
    EXPECT_EQ(c.calls[3], "ab");
}

TEST(print, padding_placement_and_fill) {
    // Five spaces are to be shared out: two go left and three right, so the odd one lands after
    // the text.
    EXPECT_EQ(strn("ab", PF_FLAG_CENTER_ADJUST, ' ', 7), "  ab   ");
    // When both flags are set, centring wins.
    EXPECT_EQ(strn("ab", PF_FLAG_CENTER_ADJUST | PF_FLAG_LEFT_ADJUST, '*', 6), "**ab**");
    // A fill of zero stands for a space.
    EXPECT_EQ(strn("ab", PF_FLAG_LEFT_ADJUST, '\0', 4), "ab  ");
    EXPECT_EQ(strn("ab", 0, '*', 4), "**ab");
    // Nineteen zeros need more than one chunk, so the zero fill is checked across a chunk boundary
    // as well.
    EXPECT_EQ(strn("7", 0, '0', 20), std::string(19, '0') + "7");
    EXPECT_EQ(strn("", 0, '-', 3), "---");
}

TEST(print, zero_padding_continues_digit_groups) {
    // The printer gets no number base here, so the separator decides the group length: three
    // digits for a comma, four for an underscore. For 1,234 at width 8, filling exactly would give
    // ,001,234 with a separator in front, so one more zero is added and the text is nine wide.
    static const struct {
        const char *digits;
        char separator;
        int width;
        const char *out;
    } cases[] = {
        {"1,234", ',', 8, "0,001,234"},  // width a multiple of 4: one wider
        {"1,234", ',', 7, "001,234"},
        {"1,234", ',', 6, "01,234"},
        {"1,234", ',', 5, "1,234"},
        {"1,234", ',', 13, "0,000,001,234"},
        {"1234", '_', 9, "0000_1234"},
        {"1234", '_', 10, "0_0000_1234"},  // a multiple of 5: one wider
        {"1234", '_', 7, "00_1234"},
        {"1_2345", '_', 30, "0_0000_0000_0000_0000_0001_2345"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strn(c.digits, sep(c.separator), '0', c.width), c.out)
            << c.digits << " '" << c.separator << "' width " << c.width;
    }
    // Only a zero fill follows the groups.
    EXPECT_EQ(strn("1,234", sep(','), ' ', 8), "   1,234");
}

TEST(print, floats_from_the_formatter) {
    // Without a precision, six decimals are printed.
    EXPECT_EQ(fmt("%f", 1.5), "1.500000");
    EXPECT_EQ(fmt("%.2f|%8.3f", 1.25, -2.5), "1.25|  -2.500");
    EXPECT_EQ(fmt("%+.1f % .1f", 2.0, 2.0), "+2.0  2.0");
    // The zeros follow the minus sign, which takes one of the eight columns.
    EXPECT_EQ(fmt("%08.2f", -1.5), "-0001.50");
    EXPECT_EQ(fmt("%g %G", 0.1, 1e-10), "0.1 1E-10");
    // A tie rounds up: the float formatter rounds the scaled value half up.
    EXPECT_EQ(fmt("%.3e|%E", 12345.0, 0.5), "1.235e+04|5.000000E-01");
    // Arguments are narrowed to single precision first, whose text has at
    // most nine significant digits.
    EXPECT_EQ(fmt("%.10f", 0.1), "0.1000000000");
}

// Interned strings, stored messages and Python integers are tested with the interpreter running.
// The tests in the plain print suite do without it.
struct print_vm : testing::Test {
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

TEST_F(print_vm, interned_strings_and_messages) {
    EXPECT_EQ(fmt("<%q>", qstr(OV_QSTR_append)), "<append>");
    // Precision and width act on the text of the interned string, as they do for %s.
    EXPECT_EQ(fmt("<%.3q>", qstr(OV_QSTR_append)), "<app>");
    EXPECT_EQ(fmt("<%-8q>", qstr(OV_QSTR_object)), "<object  >");
    for (const ov_message_entry_t &e : ov_message_table) {
        // A stored message is passed as the address of its first byte in the blob, which the table
        // gives as an offset.
        auto msg = reinterpret_cast<ov_rom_error_text_t>(&ov_message_blob[e.offset]);
        EXPECT_EQ(fmt("[%S]", msg), "[" + std::string(e.text) + "]");
        // The precision counts characters of the expanded text, not stored bytes.
        EXPECT_EQ(fmt("%.4S", msg), std::string(e.text).substr(0, 4));
    }
}

// The stored message text with each directive replaced as ov_printf would.
std::string expand(std::string text, const char *directive, const char *value) {
    // Each pass replaces one two-character directive and searches again from the start, so value
    // must not contain the directive, or the loop would not end.
    for (size_t at; (at = text.find(directive)) != std::string::npos;) {
        text.replace(at, 2, value);
    }
    return text;
}

TEST_F(print_vm, compressed_messages_as_formats) {
    int plain = 0;
    int with_q = 0;
    for (const ov_message_entry_t &e : ov_message_table) {
        std::string text = e.text;
        auto msg = reinterpret_cast<ov_rom_error_text_t>(&ov_message_blob[e.offset]);
        // Only messages without a percent sign, or with a single %q, can be printed here. Other
        // directives would need arguments that this loop cannot choose, so those messages are
        // skipped.
        size_t percents = std::count(text.begin(), text.end(), '%');
        capture_t c;
        if (percents == 0) {
            EXPECT_EQ(ov_cprintf(&c.print, msg), int(text.size()));
            EXPECT_EQ(c.text, text);
            ++plain;
        } else if (percents == 1 && text.find("%q") != std::string::npos) {
            ov_cprintf(&c.print, msg, qstr(OV_QSTR_index));
            EXPECT_EQ(c.text, expand(text, "%q", "index"));
            ++with_q;
        }
    }
    // the firmware has both kinds; the empty message is always there
    EXPECT_GT(plain, 0);
    // The two counters keep the test from passing when the loop has checked nothing.
    EXPECT_GT(with_q, 0) << "no stored message with a single %q";
}

// One call of the integer printer. The flags, fill and width work as for strings, except that
// PF_FLAG_PAD_AFTER_SIGN puts the fill behind the sign and prefix.
struct int_case_t {
    ov_int_t value;
    unsigned base;
    // Sets the case of the digits above 9 and of the prefix: 255 gives 0xff with 'a' and 0XFF with
    // 'A'.
    char base_char;
    unsigned flags;
    char fill;
    int width;
    // The least number of digits, without sign or prefix; 0 asks for no minimum. For -42 with
    // width 8 and precision 5, the digits become 00042, the sign makes six characters, and two
    // spaces fill the rest.
    int prec;
    const char *out;  // what CPython's format() or % gives
};

TEST_F(print_vm, python_integers) {
    // The row for '#08x' shows how the width is spent: -255 takes one column for the sign, two for
    // 0x and two for ff, so three zeros go between prefix and digits.
    static const int_case_t cases[] = {
        {0, 10, 'a', 0, ' ', 0, 0, "0"},
        {-42, 10, 'a', 0, ' ', 0, 0, "-42"},
        {42, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0, "+42"},
        {42, 10, 'a', PF_FLAG_SPACE_SIGN, ' ', 0, 0, " 42"},
        {-42, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 0, "-42"},
        {255, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0xff"},
        {255, 16, 'A', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0XFF"},
        {-255, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 8, 0, "   -0xff"},            // '#8x'
        {-255, 16, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_PAD_AFTER_SIGN, '0', 8, 0, "-0x000ff"},  // '#08x'
        {8, 8, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "010"},
        {8, 8, 'a', PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {5, 2, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "0b101"},
        {5, 2, 'a', PF_FLAG_SHOW_SIGN | PF_FLAG_SHOW_PREFIX, ' ', 0, 0, "+0b101"},
        {1234567, 10, 'a', sep(','), ' ', 0, 0, "1,234,567"},
        {-1234567, 10, 'a', sep('_'), ' ', 0, 0, "-1_234_567"},
        {0x12345, 16, 'a', sep('_'), ' ', 0, 0, "1_2345"},
        {1234, 10, 'a', sep(',') | PF_FLAG_PAD_AFTER_SIGN, '0', 8, 0, "0,001,234"},  // '08,'
        {0x12345, 16, 'a', sep('_') | PF_FLAG_PAD_AFTER_SIGN, '0', 9, 0, "0001_2345"},  // '09_x'
        {-1073741824, 2, 'a', PF_FLAG_SHOW_PREFIX | sep('_'), ' ', 0, 0,
         "-0b100_0000_0000_0000_0000_0000_0000_0000"},  // more than the stack buffer holds
        {1073741823, 2, 'a', 0, ' ', 0, 0, "111111111111111111111111111111"},
        {42, 10, 'a', 0, '*', 6, 0, "****42"},
        {42, 10, 'a', PF_FLAG_CENTER_ADJUST, '*', 6, 0, "**42**"},
        // precision, as %-formatting passes it
        {42, 10, 'a', 0, ' ', 0, 5, "00042"},                                  // '%.5d'
        {-42, 10, 'a', 0, ' ', 8, 5, "  -00042"},                              // '%8.5d'
        {-42, 10, 'a', PF_FLAG_LEFT_ADJUST, ' ', 8, 5, "-00042  "},            // '%-8.5d'
        {255, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 8, 5, " 0x000ff"},            // '%#8.5x'
        {42, 10, 'a', PF_FLAG_SHOW_SIGN, ' ', 0, 4, "+0042"},                  // '%+.4d'
        {42, 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 3, 6, "000042"},            // '%03.6d'
        {-42, 10, 'a', PF_FLAG_PAD_AFTER_SIGN, '0', 6, 0, "-00042"},           // '%06d'
    };
    for (const auto &c : cases) {
        capture_t cap;
        int n = ov_print_ov_int(&cap.print, ov_obj_new_small_int(c.value), c.base, c.base_char, c.flags, c.fill,
                                c.width, c.prec);
        EXPECT_EQ(cap.text, c.out) << c.value << " base " << c.base << " flags " << std::hex << c.flags;
        EXPECT_EQ(size_t(n), cap.text.size());
    }
}

TEST_F(print_vm, python_bools_print_as_integers) {
    capture_t c;
    ov_print_ov_int(&c.print, ov_const_true, 10, 'a', 0, ' ', 0, 0);
    ov_print_ov_int(&c.print, ov_const_false, 16, 'a', PF_FLAG_SHOW_PREFIX, ' ', 0, 0);
    // Both calls write to one sink: 1 for True, then 0x0 for False in base 16 with its prefix.
    EXPECT_EQ(c.text, "10x0");
}

struct float_case_t {
    float value;
    char fmt;
    unsigned flags;
    char fill;
    int width;
    int prec;
    const char *out;
};

TEST(print, python_floats) {
    // PF_FLAG_ALWAYS_DECIMAL adds .0 only to text that would otherwise read as an integer: 2
    // becomes 2.0, while 1e+20, inf and nan stay as they are. PF_FLAG_ADD_PERCENT appends the sign
    // without scaling the value, so 0.5 prints as 0.5%.
    static const float_case_t cases[] = {
        {1.5f, 'g', 0, ' ', 0, -1, "1.5"},
        {2.0f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1, "2.0"},
        {1e20f, 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1, "1e+20"},
        {__builtin_inff(), 'g', PF_FLAG_ALWAYS_DECIMAL, ' ', 0, -1, "inf"},
        {-__builtin_inff(), 'f', 0, ' ', 0, -1, "-inf"},
        {__builtin_nanf(""), 'g', PF_FLAG_ALWAYS_DECIMAL | PF_FLAG_SHOW_SIGN, ' ', 0, -1, "+nan"},
        {__builtin_inff(), 'E', 0, ' ', 0, -1, "INF"},
        {0.5f, 'f', PF_FLAG_ADD_PERCENT, ' ', 0, 1, "0.5%"},
        {1.5f, 'f', PF_FLAG_SHOW_SIGN, ' ', 0, 1, "+1.5"},
        {1.5f, 'f', PF_FLAG_SPACE_SIGN, ' ', 0, 1, " 1.5"},
        {-0.0f, 'f', PF_FLAG_SHOW_SIGN, ' ', 0, 1, "-0.0"},
        {-1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 8, 2, "-0001.50"},
        {1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN | PF_FLAG_SHOW_SIGN, '0', 7, 2, "+001.50"},
        {1.5f, 'f', PF_FLAG_PAD_AFTER_SIGN, '0', 7, 2, "0001.50"},
        {1.5f, 'e', PF_FLAG_LEFT_ADJUST, ' ', 12, 2, "1.50e+00    "},
        {1.0f, 'f', 0, ' ', 0, -5, "1.000000"},  // a negative precision is 6
    };
    for (const auto &c : cases) {
        capture_t cap;
        int n = ov_print_float(&cap.print, c.value, c.fmt, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(cap.text, c.out) << c.value << " " << c.fmt << " flags " << std::hex << c.flags;
        EXPECT_EQ(size_t(n), cap.text.size());
    }
}

TEST(print, float_text_fits_its_buffer) {
    char buf[33];
    // too many integer digits for fixed notation
    int n = ov_format_float(3.0e38f, buf, sizeof(buf), 'f', 6, '+');
    EXPECT_EQ(size_t(n), strlen(buf));
    EXPECT_LT(n, int(sizeof(buf)));
    EXPECT_EQ(buf[0], '+');
    // 3.0e38 has 39 digits before the point, more than the buffer holds, so the formatter must
    // switch to an exponent instead of cutting the number short.
    EXPECT_NE(strchr(buf, 'e'), nullptr) << buf;
    // too many fraction digits: fewer are printed (room is kept for the
    // printer's ".0" and '%')
    n = ov_format_float(1.5f, buf, sizeof(buf), 'f', 40, 0);
    // The 31 characters are 1, the point and 29 of the 40 decimals asked for. With the terminating
    // zero they use 32 of the 33 bytes.
    EXPECT_EQ(n, 31);
    EXPECT_EQ(size_t(n), strlen(buf));
    // Only the start is compared, so the test does not depend on the later digits.
    EXPECT_EQ(std::string(buf, 4), "1.50");
}

}  // namespace

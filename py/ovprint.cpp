// py/ovprint.cpp: print sinks, padding, the printf-style formatter and the
// number printers shared with format() and %-formatting.
// Padding comes from constant runs of up to 16 characters, so a wide field
// costs a few sink calls and no buffer.
#include "py/ovprint.h"

#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "py/errtext.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/ovhal.h"
#include "py/qstr.h"
#include "py/stream.h"

// ---- the standard sinks -------------------------------------------------------

namespace {

// The sink of ov_plat_print: it ignores its data word and goes straight to the console, with
// newlines cooked by the port.
void plat_print_strn(void *, const char *str, size_t len) {
    ov_hal_stdout_tx_strn_cooked(str, len);
}

}  // namespace

constinit const ov_print_t ov_plat_print = {nullptr, plat_print_strn};
// Through the stream layer, so that output follows what sys.stdout does.
constinit const ov_print_t ov_sys_stdout_print = {
    const_cast<void *>(static_cast<const void *>(&ov_sys_stdout_obj)), ov_stream_write_adaptor};

// ---- strings and padding ------------------------------------------------------

namespace {

constexpr size_t pad_run = 16;
constinit const char pad_spaces[] = "                ";
constinit const char pad_zeroes[] = "0000000000000000";
// Two periods of each grouped pattern, so that a chunk may start anywhere in
// the first period.
constinit const char pad_zeroes_comma[] = "000,000,";
// The period is five characters here, so the highest start offset, 4, plus one chunk of 5 still
// stays inside the ten characters.
constinit const char pad_zeroes_underscore[] = "0000_0000_";
static_assert(sizeof(pad_spaces) == pad_run + 1 && sizeof(pad_zeroes) == pad_run + 1);

// The grouping separator travels as a character in eight bits of the flags word, starting at
// PF_FLAG_SEP_POS.
inline char sep_char(unsigned flags) {
    return char((flags >> PF_FLAG_SEP_POS) & 0xff);
}

// Each pass restarts at the beginning of `pattern`, so for a grouped pattern `chunk` must be a
// whole period or the separators would drift. With chunk 16, n = 20 gives runs of 16 and 4; zero
// or negative n prints nothing.
void emit_padding(const ov_print_t *print, const char *pattern, int chunk, int n) {
    while (n > 0) {
        int k = n < chunk ? n : chunk;
        print->print_strn(print->data, pattern, size_t(k));
        n -= k;
    }
}

}  // namespace

int ov_print_str(const ov_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return int(len);
}

// Prints `str` as one field and returns the characters handed to the sink, padding included.
// `width` is a minimum: longer text is never cut. Centring takes precedence over left adjustment,
// and right alignment is the default.
int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    int left = 0;
    int right = 0;
    int pad = width - int(len);
    const char *pattern = pad_spaces;
    int chunk = int(pad_run);
    if (pad > 0) {
        if (fill == ' ' || fill == '\0') {
            // the run of spaces above
        } else if (fill == '0') {
            char sep = sep_char(flags);
            if (sep == ',' || sep == '_') {
                pattern = sep == ',' ? pad_zeroes_comma : pad_zeroes_underscore;
                chunk = sep == ',' ? 4 : 5;
                // Example with ',' and "123": width 7 needs four characters and starts at offset
                // 0, giving "000,123". Width 8 would begin with a comma, so it grows to 9; the
                // offset is then 4 - 1 - 1 = 2 and the six padding characters "0,000," give
                // "0,000,123".
                if (width % chunk == 0) {
                    // a field never starts with a separator
                    ++pad;
                    ++width;
                }
                // Chooses the phase of the pattern from the total width, so that the last padding
                // character lines up with the separators already inside the text.
                pattern += chunk - 1 - width % chunk;
            } else {
                pattern = pad_zeroes;
            }
        } else {
            // Points at the parameter itself, which lives until the return. It has no run behind
            // it, so the chunk must be 1.
            pattern = &fill;
            chunk = 1;
        }
        if (flags & PF_FLAG_CENTER_ADJUST) {
            // An odd remainder goes to the right: a pad of 5 becomes 2 before and 3 after.
            left = pad / 2;
            right = pad - left;
        } else if (flags & PF_FLAG_LEFT_ADJUST) {
            right = pad;
        } else {
            left = pad;
        }
    }
    emit_padding(print, pattern, chunk, left);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    emit_padding(print, pattern, chunk, right);
    return left + int(len) + right;
}

// ---- machine integers for the formatter ---------------------------------------

namespace {

// Digits right to left into a 16-byte buffer; the sign goes in front unless
// zero padding puts the padding between the two.
int print_uint(const ov_print_t *print, uint32_t x, char sign, unsigned base, char base_char, unsigned flags,
               char fill, int width) {
    // Large enough for the bases passed here, 10 and 16: a 32-bit value has at most ten decimal
    // digits, plus a sign. A smaller base could need more room than this.
    char buf[16];
    char *b = buf + sizeof(buf);
    if (x == 0) {
        *--b = '0';
    }
    while (x != 0) {
        unsigned d = x % base;
        x /= base;
        *--b = char(d < 10 ? '0' + d : base_char + (d - 10));
    }
    int chrs = 0;
    if (sign != 0) {
        // The sign is printed as a field of width 1, hence without padding, and its column is
        // taken off the rest. "%+05d" with 42 prints '+' and then "0042" in the remaining four
        // columns.
        if (flags & PF_FLAG_PAD_AFTER_SIGN) {
            chrs += ov_print_strn(print, &sign, 1, flags, fill, 1);
            --width;
        } else {
            *--b = sign;
        }
    }
    chrs += ov_print_strn(print, b, size_t(buf + sizeof(buf) - b), flags, fill, width);
    return chrs;
}

// strlen bounded by the precision, which may stop before a missing NUL.
size_t text_len(const char *s, int prec) {
    if (prec < 0) {
        return strlen(s);
    }
    size_t n = 0;
    // The count is tested before the byte is read, so nothing at or beyond s[prec] is touched.
    while (n < size_t(prec) && s[n] != '\0') {
        ++n;
    }
    return n;
}

}  // namespace

// ---- the formatter ------------------------------------------------------------

int ov_printf(const ov_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = ov_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// Each pass prints the literal run up to the next '%' and then one directive, adding both to the
// returned count. The argument types must match the letters exactly, since each case pulls its own
// type from `args`.
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            ++f;
        }
        if (f != fmt) {
            print->print_strn(print->data, fmt, size_t(f - fmt));
            chrs += int(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            return chrs;
        }
        ++fmt;  // the '%'

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. A '0' is taken as a flag here, so the width
        // that follows starts with a nonzero digit.
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; ++fmt) {
            width = width * 10 + (*fmt - '0');
        }
        // -1 means that no precision was given: text is then unbounded and floats use their
        // default.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; ++fmt) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
            // A negative '*' argument becomes 0, so it cannot be used to ask for "no precision";
            // "%.*s" with -1 prints no characters of a non-null string.
            if (prec < 0) {
                prec = 0;
            }
        }
        if (*fmt == 'l') {
            ++fmt;  // arguments are one word either way
        }
        if (*fmt == '\0') {
            return chrs;  // an unfinished directive prints nothing
        }

        char dir = *fmt++;
        switch (dir) {
            case '%':
                print->print_strn(print->data, "%", 1);
                ++chrs;
                break;
            case 'b': {
                bool v = va_arg(args, int) != 0;
                chrs += v ? ov_print_strn(print, "true", 4, flags, fill, width)
                          : ov_print_strn(print, "false", 5, flags, fill, width);
                break;
            }
            case 'c': {
                char c = char(va_arg(args, int));
                chrs += ov_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                char sign = 0;
                uint32_t mag = uint32_t(v);
                if (v < 0) {
                    sign = '-';
                    // Negating in unsigned arithmetic also works for the smallest int: -2147483648
                    // gives the magnitude 2147483648, where negating the int itself would
                    // overflow.
                    mag = 0u - mag;
                } else if (flags & PF_FLAG_SHOW_SIGN) {
                    sign = '+';
                } else if (flags & PF_FLAG_SPACE_SIGN) {
                    sign = ' ';
                }
                chrs += print_uint(print, mag, sign, 10, 'a', flags, fill, width);
                break;
            }
            // Unsigned directives pass no sign, so the '+' and ' ' flags have no effect on them.
            case 'u':
                chrs += print_uint(print, va_arg(args, unsigned), 0, 10, 'a', flags, fill, width);
                break;
            case 'x':
            case 'X':
                chrs += print_uint(print, va_arg(args, unsigned), 0, 16, dir == 'x' ? 'a' : 'A', flags, fill, width);
                break;
            case 'p':
            case 'P': {
                uintptr_t p = reinterpret_cast<uintptr_t>(va_arg(args, void *));
                chrs += ov_print_strn(print, "0x", 2, flags, fill, width);
                chrs += print_uint(print, uint32_t(p), 0, 16, dir == 'p' ? 'a' : 'A', flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = reinterpret_cast<const char *>(qstr_data(q, &len));
                // The length comes from the qstr and not from a NUL search, so the precision can
                // only shorten it.
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += ov_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                // A null string prints as a marker that the precision does not shorten; only an
                // explicit precision of 0 suppresses it.
                if (s == nullptr) {
                    s = prec != 0 ? "(null)" : "";
                    chrs += ov_print_strn(print, s, strlen(s), flags, fill, width);
                    break;
                }
                chrs += ov_print_strn(print, s, text_len(s, prec), flags, fill, width);
                break;
            }
            case 'S': {
                ov_rom_error_text_t msg = va_arg(args, ov_rom_error_text_t);
                if (msg == nullptr) {
                    chrs += ov_print_strn(print, "", 0, flags, fill, width);
                    break;
                }
                // The text is expanded on the stack, so a long message costs that much stack while
                // it is printed.
                char text[decompress_length(msg)];
                decompress(msg, text);
                chrs += ov_print_strn(print, text, text_len(text, prec), flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // A float passed through `...` arrives as a double and is narrowed back here.
                float v = float(va_arg(args, double));
                chrs += ov_print_float(print, v, dir, flags, fill, width, prec);
                break;
            }
            default:
                // Where asserts are compiled out, an unknown letter prints nothing and takes no
                // argument, which leaves the following directives reading from that argument on. A
                // new letter needs its own case.
                assert(!"unsupported fmt char");
                break;
        }
    }
}

int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t msg, ...) {
    va_list ap;
    va_start(ap, msg);
    int n = ov_vcprintf(print, msg, ap);
    va_end(ap);
    return n;
}

int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t msg, va_list args) {
    // The message is itself the format, so it must be expanded in full before its directives can
    // be read. The stack copy is needed only until ov_vprintf returns.
    char fmt[decompress_length(msg)];
    decompress(msg, fmt);
    return ov_vprintf(print, fmt, args);
}

// The message goes in as an argument of "%S" and not as the format, so a '%' inside it is printed
// as it stands.
void serial_write_compressed(ov_rom_error_text_t msg) {
    ov_printf(&ov_sys_stdout_print, "%S", msg);
}

// ---- Python integers ----------------------------------------------------------

namespace {

// The value as an int: a bool becomes 0 or 1; other types go through
// ov_obj_get_int, which raises TypeError for what does not convert.
ov_obj_t int_value(ov_obj_t x) {
    if (ov_obj_is_small_int(x) || ov_obj_is_type(x, &ov_type_int)) {
        return x;
    }
    return ov_obj_new_int(ov_obj_get_int(x));
}

}  // namespace

// Prints an integer of any size in one of two layouts. Without PF_FLAG_PAD_AFTER_SIGN, sign,
// prefix and digits form one text padded as a whole; with it, sign and prefix go out first and the
// padding lands before the digits. `prec` is the minimum number of digits.
int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
                    int width, int prec) {
    assert((base == 2 || base == 8 || base == 10 || base == 16) && "unsupported base");
    x = int_value(x);

    // Zero fill on the left already supplies leading zeros, so the precision merges into the
    // width: width 3 with precision 5 becomes width 5 with no precision.
    if ((flags & (PF_FLAG_LEFT_ADJUST | PF_FLAG_CENTER_ADJUST)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    // Exactly fits the longest prefix: a sign, '0', a letter and the NUL. A negative number puts
    // no sign here, as its '-' comes with the formatted digits.
    char prefix_buf[4];
    char *pp = prefix_buf;
    if (ov_obj_int_sign(x) >= 0) {
        if (flags & PF_FLAG_SHOW_SIGN) {
            *pp++ = '+';
        } else if (flags & PF_FLAG_SPACE_SIGN) {
            *pp++ = ' ';
        }
    }
    // The letters are offsets from base_char, which carries the case: 'a' + 1 is 'b', 'a' + 14 is
    // 'o' and 'a' + 23 is 'x', while 'A' gives the capitals. Base 10 has no prefix.
    if (flags & PF_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *pp++ = '0';
            *pp++ = char(base_char + 1);
        } else if (base == 8) {
            *pp++ = '0';
            if (flags & PF_FLAG_SHOW_OCTAL_LETTER) {
                *pp++ = char(base_char + 14);
            }
        } else if (base == 16) {
            *pp++ = '0';
            *pp++ = char(base_char + 23);
        }
    }
    *pp = '\0';
    int prefix_len = int(pp - prefix_buf);

    char comma = sep_char(flags);
    // Precision zeros belong between the prefix and the digits, which forces the split layout.
    // Precisions 0 and 1 ask for nothing extra, as a number has at least one digit.
    if (prec > 1) {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char sign = 0;
    char *str;
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        str = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, char(base_char), comma);
        // The '-' is taken off the digits so that it can be printed ahead of the prefix and the
        // zeros.
        if (*str == '-') {
            sign = '-';
            ++str;
            --fmt_size;
        }
    } else {
        str = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, prefix_buf, char(base_char), comma);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    // Spaces outside the number are worked out here, because the final print call pads with zeros.
    // For -42 with precision 5 and width 10 the field is 5 + 1 = 6, so four spaces come first,
    // then '-' and "00042".
    if (prec > 1) {
        int field = int(fmt_size) > prec ? int(fmt_size) : prec;
        if (sign != 0) {
            ++field;
        }
        field += prefix_len;
        if (field < width) {
            if (flags & PF_FLAG_LEFT_ADJUST) {
                spaces_after = width - field;
            } else {
                spaces_before = width - field;
            }
        }
        fill = '0';
        // Left adjustment has been turned into spaces_after; left set, it would put the zeros
        // behind the digits.
        flags &= ~PF_FLAG_LEFT_ADJUST;
    }

    int chrs = 0;
    if (spaces_before != 0) {
        chrs += ov_print_strn(print, "", 0, 0, ' ', spaces_before);
    }
    // Each part printed here is taken off the width, so the total stays right. For -31 in base 16
    // with prefix, zero fill and width 8, '-' and "0x" leave 5 columns for "0001f", giving
    // "-0x0001f".
    if (flags & PF_FLAG_PAD_AFTER_SIGN) {
        if (sign != 0) {
            chrs += ov_print_strn(print, &sign, 1, flags, fill, 1);
            --width;
        }
        if (prefix_len != 0) {
            chrs += ov_print_strn(print, prefix_buf, size_t(prefix_len), flags, fill, 1);
            width -= prefix_len;
        }
    }
    if (prec > 1) {
        // The outer spaces are already accounted for, so the digits are padded to the precision
        // alone.
        width = prec;
    }
    chrs += ov_print_strn(print, str, fmt_size, flags, fill, width);
    if (spaces_after != 0) {
        chrs += ov_print_strn(print, "", 0, 0, ' ', spaces_after);
    }
    // The formatter may have replaced the stack buffer with an allocated one. `buf` is what must
    // be released, not `str`, which can have moved past a '-'.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return chrs;
}

// ---- floats -------------------------------------------------------------------

int ov_print_float(const ov_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec) {
    constexpr size_t text_size = 33;
    char buf[text_size + 3];  // room for ".0" and '%' after the formatted text
    char sign = 0;
    if (flags & PF_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PF_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int len = ov_format_float(f, buf, text_size, fmt, prec < 0 ? 6 : prec, sign);
    if (len < 0) {
        len = 0;
    }
    // Makes a whole number recognisable as a float: "3" becomes "3.0". A point or an exponent
    // already does that, and the 'n' test leaves "nan" and "inf" alone.
    if (flags & PF_FLAG_ALWAYS_DECIMAL) {
        bool plain = true;
        for (int i = 0; i < len; ++i) {
            if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') {
                plain = false;
                break;
            }
        }
        if (plain) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    // Only the character is added; the value is not scaled here. It joins the text before padding,
    // so it counts towards the width.
    if (flags & PF_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }
    const char *s = buf;
    int chrs = 0;
    // '+', '-' and ' ' all sort below '0', so this detects a leading sign. "-1.5" with zero fill
    // and width 7 prints '-' and then "0001.5" in six columns.
    if ((flags & PF_FLAG_PAD_AFTER_SIGN) && len > 0 && *s < '0') {
        chrs += ov_print_strn(print, s, 1, flags, fill, 1);
        ++s;
        --len;
        --width;
    }
    chrs += ov_print_strn(print, s, size_t(len), flags, fill, width);
    return chrs;
}

// py/unicode.cpp: UTF-8 helpers and ASCII character classes.
// Strings are stored as UTF-8 and indexed by code point; the classes follow
// the C locale, and every code at or above 128 belongs to none of them.
#include <cstddef>
#include <cstdint>

#include "py/misc.h"

namespace {

// Classifies characters through a table of flag bits and walks UTF-8 by telling continuation bytes
// from the rest. The class tests share has_attr, and the case conversions rest on those tests. The
// decoder and the stepper take no length and stop at the first byte that is no continuation, so a
// readable one must follow the last character.
enum : uint8_t {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

constexpr uint8_t AT_SP = FL_SPACE | FL_PRINT;  // the six space characters
constexpr uint8_t AT_PR = FL_PRINT;
constexpr uint8_t AT_DI = FL_DIGIT | FL_XDIGIT | FL_PRINT;
// A to F, and a to f below, get classes of their own because they are hex digits as well as
// letters.
constexpr uint8_t AT_HU = FL_ALPHA | FL_UPPER | FL_XDIGIT | FL_PRINT;
constexpr uint8_t AT_UP = FL_ALPHA | FL_UPPER | FL_PRINT;
constexpr uint8_t AT_HL = FL_ALPHA | FL_LOWER | FL_XDIGIT | FL_PRINT;
constexpr uint8_t AT_LO = FL_ALPHA | FL_LOWER | FL_PRINT;

// clang-format off
constinit const uint8_t attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    AT_SP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI,
    AT_DI, AT_DI, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_HU, AT_HU, AT_HU, AT_HU, AT_HU, AT_HU, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_HL, AT_HL, AT_HL, AT_HL, AT_HL, AT_HL, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_PR, AT_PR, AT_PR, AT_PR, 0,
};
// clang-format on

inline bool has_attr(unichar c, uint8_t flags) {
    // The range test comes first because it guards the table index. One matching flag is enough,
    // so callers may pass several at once.
    return c < 128 && (attr[c] & flags) != 0;
}

}  // namespace

unichar utf8_get_char(const uint8_t *s) {
    unichar ch = *s++;
    if (ch < 0x80) {
        return ch;
    }
    // Strip the lead byte's run of one-bits (and the zero after it).
    unichar mask = 0x40;
    while (ch & mask) {
        mask >>= 1;
    }
    // For E2 82 AC the mask stops at 0x10, leaving 2 from the lead byte; the two continuations
    // then make 0x82 and 0x20AC.
    ch &= mask - 1;
    while (utf8_is_continuation(*s)) {
        ch = (ch << 6) | (*s++ & 0x3f);
    }
    return ch;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (utf8_is_continuation(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    size_t n = 0;
    for (; s < ptr; ++s) {
        // Counts the characters that start before ptr: with C3 A9 61, a ptr at offset 2 gives 1.
        if (!utf8_is_continuation(*s)) {
            ++n;
        }
    }
    return n;
}

size_t utf8_charlen(const uint8_t *str, size_t len) {
    return utf8_ptr_to_index(str, str + len);
}

bool utf8_check(const uint8_t *p, size_t len) {
    // Continuation bytes still owed to the current character; the decoded value is not examined.
    unsigned need = 0;
    for (const uint8_t *end = p + len; p < end; ++p) {
        uint8_t c = *p;
        if (need != 0) {
            if (!utf8_is_continuation(c)) {
                return false;
            }
            --need;
        } else if (c < 0x80) {
            continue;
        } else if (c >= 0xc0 && c <= 0xdf) {
            need = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            need = 2;
        } else if (c >= 0xf0 && c <= 0xf7) {
            need = 3;
        } else {
            return false;  // a stray continuation byte, or above F7
        }
    }
    // Input that ends inside a character still owes bytes and fails; empty input passes.
    return need == 0;
}

bool unichar_isspace(unichar c) {
    return has_attr(c, FL_SPACE);
}

bool unichar_isalpha(unichar c) {
    return has_attr(c, FL_ALPHA);
}

bool unichar_isprint(unichar c) {
    return has_attr(c, FL_PRINT);
}

bool unichar_isdigit(unichar c) {
    return has_attr(c, FL_DIGIT);
}

bool unichar_isxdigit(unichar c) {
    return has_attr(c, FL_XDIGIT);
}

bool unichar_isident(unichar c) {
    // The underscore carries only FL_PRINT in the table, so it is tested separately. A leading
    // digit is not ruled out here.
    return has_attr(c, FL_ALPHA | FL_DIGIT) || c == '_';
}

bool unichar_isupper(unichar c) {
    return has_attr(c, FL_UPPER);
}

bool unichar_islower(unichar c) {
    return has_attr(c, FL_LOWER);
}

unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 0x20 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 0x20 : c;
}

unsigned unichar_xdigit_value(unichar c) {
    // The caller must pass a hex digit, as nothing is checked here.
    if (c <= '9') {
        return c - '0';
    }
    // Clearing bit 0x20 folds lower case onto upper: 'f' (0x66) becomes 0x46, which gives 5 + 10 =
    // 15.
    return (c & ~0x20u) - 'A' + 10;
}

// Character conversions for the FAT driver (see fat_unicode.h).
#include "extmod/fat/fat_unicode.h"

namespace {

// Bytes 0x80 to 0xFF of code page 437.
constinit const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// Bytes below 0x80 are ASCII and map to themselves; the rest index the table from 0x80, so 0x82
// reads entry 2 and gives U+00E9.
uint16_t ff_oem2uni(uint8_t c) { return c < 0x80 ? c : cp437_high[c - 0x80]; }

// The inverse of ff_oem2uni, by a linear search of the same table, so the two cannot drift apart.
// U+00E9 is found at entry 2 and gives 0x82. U+0000 also returns 0, so a caller that treats 0 as
// "no such character" must handle NUL first.
uint8_t ff_uni2oem(uint32_t wc) {
    if (wc < 0x80) {
        return uint8_t(wc);
    }
    for (unsigned i = 0; i < 128; ++i) {
        if (cp437_high[i] == wc) {
            return uint8_t(0x80 + i);
        }
    }
    return 0;
}

uint32_t ff_wtoupper(uint32_t wc) {
    if (wc < 0x80) {
        return wc >= 'a' && wc <= 'z' ? wc - 0x20 : wc;
    }
    if (wc < 0x100) {
        // Small letters sit 0x20 above their capitals here, except 0xF7, the division sign, which
        // would otherwise turn into the multiplication sign 0xD7.
        if (wc >= 0xE0 && wc <= 0xFE && wc != 0xF7) {
            return wc - 0x20;
        }
        // The capital of U+00FF lies outside Latin-1, at U+0178.
        return wc == 0xFF ? 0x178 : wc;
    }
    if (wc < 0x180) {
        // Latin Extended-A pairs: even capital then odd small, except in the
        // two runs where the pair starts on an odd number.
        bool odd_first = (wc >= 0x139 && wc <= 0x148) || (wc >= 0x179 && wc <= 0x17E);
        // U+0130 and U+0131 are left out because they are not a capital and small pair of each
        // other.
        bool paired = (wc >= 0x100 && wc <= 0x137 && wc != 0x130 && wc != 0x131) || (wc >= 0x14A && wc <= 0x177) || odd_first;
        // The small letter is the second of its pair: 0x101 is odd and gives 0x100, while in an
        // odd-first run 0x13A is even and gives 0x139.
        if (paired && (wc & 1) == (odd_first ? 0u : 1u)) {
            return wc - 1;
        }
        return wc;
    }
    if (wc >= 0x3B1 && wc <= 0x3C9) {
        // Final sigma shares its capital with the ordinary sigma at 0x3C3; subtracting 0x20 would
        // give 0x3A2, which is no letter.
        return wc == 0x3C2 ? 0x3A3 : wc - 0x20;
    }
    if (wc >= 0x430 && wc <= 0x44F) {
        return wc - 0x20;
    }
    if (wc >= 0x450 && wc <= 0x45F) {
        return wc - 0x50;
    }
    if (wc >= 0xFF41 && wc <= 0xFF5A) {
        return wc - 0x20;
    }
    return wc;
}

int32_t ff_utf8_decode(const char **p) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(*p);
    uint32_t c = s[0];
    unsigned n;
    uint32_t min;
    // At the terminating NUL the result is 0 and *p stays put, so repeated calls never step past
    // the end of the string.
    if (c < 0x80) {
        *p += c != 0;
        return int32_t(c);
    } else if ((c & 0xE0) == 0xC0) {
        n = 1;
        c &= 0x1F;
        // min is the smallest value that needs this length. It exposes overlong forms: C0 AF
        // decodes to 0x2F, which is below 0x80.
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        c &= 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        c &= 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    for (unsigned i = 1; i <= n; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return -1;  // also stops at the NUL
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    *p += n + 1;
    return int32_t(c);
}

// Writes no terminating NUL and does not reject surrogates or values above U+10FFFF as
// ff_utf8_decode does, so cp must already be a valid character. U+00E9 becomes C3 A9.
unsigned ff_utf8_encode(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

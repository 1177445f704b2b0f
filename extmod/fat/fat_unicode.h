// extmod/fat/fat_unicode.h: the character conversions of the FAT driver.
// Short names are stored in code page 437; long names as UTF-16; the
// driver's interface speaks UTF-8. Names compare without regard to case,
// through one upper-case mapping (ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic, full-width Latin) used for both the short-name conversion and
// the long-name comparison, so the two always agree.
#pragma once

#include <cstdint>

// The Unicode character of a code page 437 byte.
uint16_t ff_oem2uni(uint8_t c);
// The code page 437 byte of a Unicode character, 0 when it has none.
uint8_t ff_uni2oem(uint32_t wc);
uint32_t ff_wtoupper(uint32_t wc);
// Decode one character at *p and advance past it; -1 (with *p unchanged) for
// a malformed or overlong sequence, a surrogate or a value above U+10FFFF.
int32_t ff_utf8_decode(const char **p);
// Encode into out (4 bytes of room); the number of bytes written.
unsigned ff_utf8_encode(uint32_t cp, char *out);

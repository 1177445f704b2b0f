// py/errtext.h: stored messages.
// Every user-visible message is written in source as OV_ERROR_TEXT("...").
// A build step collects those literals, compresses them (canonical Huffman
// code over characters, dictionary words and interned-string references) and
// generates the table that maps each literal, at compile time, to its
// compressed object; no plain message text reaches the firmware image.
#pragma once

#include <cstddef>
#include <cstdint>

struct compressed_string_t {
    uint8_t data;    // decoded length in bytes, without the NUL
    uint8_t tail[];  // the code bits, most significant first
};
typedef const compressed_string_t *ov_rom_error_text_t;

#include "genhdr/messages.generated.h"

// The compile-time lookup fails the build (calling a non-constexpr function)
// when a literal was not collected, which means the generator is stale.
void ov_error_text_not_collected();
consteval size_t ov_error_text_offset(const char *text) {
    for (const ov_message_entry_t &e : ov_message_table) {
        size_t i = 0;
        while (e.text[i] != 0 && e.text[i] == text[i]) {
            ++i;
        }
        if (e.text[i] == 0 && text[i] == 0) {
            return e.offset;
        }
    }
    ov_error_text_not_collected();
    return 0;
}

#define OV_ERROR_TEXT(text) \
    (reinterpret_cast<ov_rom_error_text_t>(&ov_message_blob[ov_error_text_offset(text)]))

// The decoded length plus one for the NUL.
size_t decompress_length(ov_rom_error_text_t msg);
// Decode into buf, which holds decompress_length(msg) bytes; returns buf.
char *decompress(ov_rom_error_text_t msg, char *buf);

// extmod/inflate/inflate.h: a DEFLATE decompressor (RFC 1951) with the zlib
// (RFC 1950) and gzip (RFC 1952) wrappers, for data held whole in memory.
//
// There is no separate window. The whole output stays in the caller's buffer
// and back-references are copied from the bytes already written there, so a
// distance may reach as far back as the output goes, and never further. The
// input is the complete compressed data: running out of it is an error, not
// a pause. Only the output can run short: inflate_run stops when the space is
// used up, and the caller may then move the buffer to a larger one
// (inflate_set_output) and call it again. The state keeps output positions as
// offsets, so a move needs no other fix-up.
//
// Nothing here allocates or raises; every operation answers with a status.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    INFLATE_DONE = 1,             // the end of the stream, trailer checked
    INFLATE_OUT_OF_SPACE = 0,     // the output is full: give more room and call again
    INFLATE_ERR_HEADER = -1,      // a bad zlib or gzip header
    INFLATE_ERR_TRUNCATED = -2,   // the input ends inside the stream
    INFLATE_ERR_DATA = -3,        // invalid compressed data
    INFLATE_ERR_CHECKSUM = -4,    // the trailer's checksum or length does not match
    INFLATE_ERR_DICTIONARY = -5,  // a zlib stream that needs a preset dictionary
};

enum class inflate_wrapper_t : uint8_t { raw, zlib, gzip };

struct inflate_t {
    const uint8_t *src;
    const uint8_t *src_end;
    uint8_t *out;     // the output buffer
    size_t out_pos;   // bytes written
    size_t out_size;  // room in the buffer
    uint32_t bit_buf;  // unread bits of the last bytes taken, lowest first
    uint8_t bit_count;
    uint8_t state;
    bool last_block;
    inflate_wrapper_t wrapper;
    int status;          // a failure, once seen, is kept
    uint32_t copy_len;   // bytes still to copy: of a match, or of a stored block
    uint32_t copy_dist;  // the match's distance (0 while copying a stored block)
    // The block's codes, in canonical order: codes of each length, then the
    // symbols sorted by code.
    uint16_t lit_count[16];
    uint16_t lit_symbol[288];
    uint16_t dist_count[16];
    uint16_t dist_symbol[32];
};

// A decompressor over the `len` bytes at src, expecting raw DEFLATE data
// until a header parser names a wrapper. The output is set separately.
void inflate_init(inflate_t *d, const void *src, size_t len);
// The output buffer (which may have moved) and its size; the bytes already
// written must be at its start.
void inflate_set_output(inflate_t *d, uint8_t *out, size_t size);

// Read the wrapper's header; 0 on success, else a negative status.
[[nodiscard]] int inflate_parse_zlib_header(inflate_t *d);
[[nodiscard]] int inflate_parse_gzip_header(inflate_t *d);

// Inflates into the output until the stream ends (INFLATE_DONE, after the
// wrapper's checksum was verified), the output is full (INFLATE_OUT_OF_SPACE)
// or the data is bad (a negative status, returned again by every later call).
[[nodiscard]] int inflate_run(inflate_t *d);

// The checksums of the two wrappers, continued from a previous result (0 and
// 1 start them); binascii.crc32 uses the same function.
uint32_t inflate_crc32(uint32_t crc, const void *data, size_t len);
uint32_t inflate_adler32(uint32_t adler, const void *data, size_t len);

// extmod/inflate/inflate.cpp: the DEFLATE decompressor (see inflate.h).
//
// Codes are decoded one bit at a time against the canonical code counts, which
// needs no lookup table, and a code the block does not define is simply not
// found. Bits are taken from the input a byte at a time and only when needed,
// so after every read fewer than 8 bits are left over and aligning to a byte
// boundary is dropping them.
#include "extmod/inflate/inflate.h"

#include <cstring>

namespace {

// The steps' answer for "carry on with the next step" (the public statuses
// are all below it).
constexpr int CONTINUE = 2;

enum : uint8_t {
    STATE_BLOCK,    // at a block header (or past the last block)
    STATE_STORED,   // copying a stored block
    STATE_CODES,    // decoding a compressed block
    STATE_TRAILER,  // the wrapper's checksum follows
    STATE_DONE,
};

constexpr unsigned MAX_BITS = 15;
constexpr unsigned NUM_LIT_CODES = 288;
constexpr unsigned NUM_DIST_CODES = 32;

// Length symbols 257..285 and distance symbols 0..29: base value and extra bits.
constinit const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constinit const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constinit const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                          33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constinit const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code lengths of its code-length code.
constinit const uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

consteval auto make_crc_table() {
    struct table_t {
        uint32_t v[256];
    } t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        t.v[n] = c;
    }
    return t;
}
constinit const auto crc_table = make_crc_table();

int fail(inflate_t *d, int status) {
    if (d->status >= 0) {
        d->status = status;
    }
    return d->status;
}

// The next n bits (n <= 16), lowest first; 0 with the status set when the
// input has run out.
uint32_t take_bits(inflate_t *d, unsigned n) {
    while (d->bit_count < n) {
        if (d->src == d->src_end) {
            fail(d, INFLATE_ERR_TRUNCATED);
            return 0;
        }
        d->bit_buf |= uint32_t(*d->src++) << d->bit_count;
        d->bit_count = uint8_t(d->bit_count + 8);
    }
    uint32_t v = d->bit_buf & ((uint32_t(1) << n) - 1);
    d->bit_buf >>= n;
    d->bit_count = uint8_t(d->bit_count - n);
    return v;
}

void align_to_byte(inflate_t *d) {
    d->bit_buf = 0;
    d->bit_count = 0;
}

// Fills count/symbol for the code lengths of n symbols. An over-subscribed
// set is invalid; an incomplete one is kept, since a code it lacks is only an
// error when the data uses it.
bool build_code(uint16_t *count, uint16_t *symbol, const uint8_t *lengths, unsigned n) {
    std::memset(count, 0, (MAX_BITS + 1) * sizeof(uint16_t));
    for (unsigned s = 0; s < n; ++s) {
        ++count[lengths[s]];
    }
    int left = 1;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        left = 2 * left - count[len];
        if (left < 0) {
            return false;
        }
    }
    uint16_t offset[MAX_BITS + 2];
    offset[1] = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        offset[len + 1] = uint16_t(offset[len] + count[len]);
    }
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] != 0) {
            symbol[offset[lengths[s]]++] = uint16_t(s);
        }
    }
    return true;
}

// The next symbol of a code, or -1 (status set) for a truncated input or a
// code the set does not define. Canonical codes of one length are
// consecutive, and each length's first code is twice the end of the
// previous length's codes.
int decode(inflate_t *d, const uint16_t *count, const uint16_t *symbol) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        code |= int(take_bits(d, 1));
        if (d->status < 0) {
            return -1;
        }
        int n = count[len];
        if (code - first < n) {
            return symbol[index + (code - first)];
        }
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    fail(d, INFLATE_ERR_DATA);
    return -1;
}

void fixed_codes(inflate_t *d) {
    uint8_t lengths[NUM_LIT_CODES];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    (void)build_code(d->lit_count, d->lit_symbol, lengths, NUM_LIT_CODES);
    // All 32 five-bit codes exist; symbols 30 and 31 are refused when used.
    std::memset(lengths, 5, NUM_DIST_CODES);
    (void)build_code(d->dist_count, d->dist_symbol, lengths, NUM_DIST_CODES);
}

int dynamic_codes(inflate_t *d) {
    unsigned nlen = take_bits(d, 5) + 257;
    unsigned ndist = take_bits(d, 5) + 1;
    unsigned ncode = take_bits(d, 4) + 4;
    if (d->status < 0) {
        return d->status;
    }
    if (nlen > 286 || ndist > 30) {
        return fail(d, INFLATE_ERR_DATA);
    }
    uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        lengths[clen_order[i]] = uint8_t(take_bits(d, 3));
    }
    if (d->status < 0) {
        return d->status;
    }
    // The code-length code borrows the distance arrays (19 symbols fit).
    if (!build_code(d->dist_count, d->dist_symbol, lengths, 19)) {
        return fail(d, INFLATE_ERR_DATA);
    }
    unsigned total = nlen + ndist;
    unsigned i = 0;
    while (i < total) {
        int sym = decode(d, d->dist_count, d->dist_symbol);
        if (sym < 0) {
            return d->status;
        }
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (i == 0) {
                return fail(d, INFLATE_ERR_DATA);  // nothing to repeat
            }
            value = lengths[i - 1];
            repeat = 3 + take_bits(d, 2);
        } else if (sym == 17) {
            repeat = 3 + take_bits(d, 3);
        } else {
            repeat = 11 + take_bits(d, 7);
        }
        if (d->status < 0) {
            return d->status;
        }
        if (repeat > total - i) {
            return fail(d, INFLATE_ERR_DATA);
        }
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    // A block without an end-of-block code could never end.
    if (lengths[256] == 0) {
        return fail(d, INFLATE_ERR_DATA);
    }
    if (!build_code(d->lit_count, d->lit_symbol, lengths, nlen) ||
        !build_code(d->dist_count, d->dist_symbol, lengths + nlen, ndist)) {
        return fail(d, INFLATE_ERR_DATA);
    }
    return 0;
}

int block_header(inflate_t *d) {
    if (d->last_block) {
        d->state = STATE_TRAILER;
        return CONTINUE;
    }
    d->last_block = take_bits(d, 1) != 0;
    uint32_t type = take_bits(d, 2);
    if (d->status < 0) {
        return d->status;
    }
    switch (type) {
        case 0: {
            align_to_byte(d);
            if (d->src_end - d->src < 4) {
                return fail(d, INFLATE_ERR_TRUNCATED);
            }
            uint32_t len = d->src[0] | (uint32_t(d->src[1]) << 8);
            uint32_t nlen = d->src[2] | (uint32_t(d->src[3]) << 8);
            d->src += 4;
            if (len != (~nlen & 0xffff)) {
                return fail(d, INFLATE_ERR_DATA);
            }
            d->copy_len = len;
            d->copy_dist = 0;
            d->state = STATE_STORED;
            return CONTINUE;
        }
        case 1:
            fixed_codes(d);
            break;
        case 2:
            if (dynamic_codes(d) < 0) {
                return d->status;
            }
            break;
        default:
            return fail(d, INFLATE_ERR_DATA);
    }
    d->copy_len = 0;
    d->state = STATE_CODES;
    return CONTINUE;
}

int stored(inflate_t *d) {
    while (d->copy_len > 0) {
        size_t room = d->out_size - d->out_pos;
        if (room == 0) {
            return INFLATE_OUT_OF_SPACE;
        }
        size_t avail = size_t(d->src_end - d->src);
        if (avail == 0) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        size_t n = d->copy_len;
        n = n < room ? n : room;
        n = n < avail ? n : avail;
        std::memcpy(d->out + d->out_pos, d->src, n);
        d->out_pos += n;
        d->src += n;
        d->copy_len -= uint32_t(n);
    }
    d->state = STATE_BLOCK;
    return CONTINUE;
}

int codes(inflate_t *d) {
    for (;;) {
        if (d->copy_len > 0) {
            // A match may overlap the bytes it produces: copy forwards, byte by byte.
            size_t room = d->out_size - d->out_pos;
            size_t n = d->copy_len < room ? d->copy_len : room;
            uint8_t *to = d->out + d->out_pos;
            const uint8_t *from = to - d->copy_dist;
            for (size_t i = 0; i < n; ++i) {
                to[i] = from[i];
            }
            d->out_pos += n;
            d->copy_len -= uint32_t(n);
            if (d->copy_len > 0) {
                return INFLATE_OUT_OF_SPACE;
            }
        }
        if (d->out_pos == d->out_size) {
            return INFLATE_OUT_OF_SPACE;
        }
        int sym = decode(d, d->lit_count, d->lit_symbol);
        if (sym < 0) {
            return d->status;
        }
        if (sym < 256) {
            d->out[d->out_pos++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) {
            d->state = STATE_BLOCK;
            return CONTINUE;
        }
        sym -= 257;
        if (sym >= 29) {
            return fail(d, INFLATE_ERR_DATA);
        }
        uint32_t len = length_base[sym] + take_bits(d, length_extra[sym]);
        int dsym = decode(d, d->dist_count, d->dist_symbol);
        if (dsym < 0) {
            return d->status;
        }
        if (dsym >= 30) {
            return fail(d, INFLATE_ERR_DATA);
        }
        uint32_t dist = dist_base[dsym] + take_bits(d, dist_extra[dsym]);
        if (d->status < 0) {
            return d->status;
        }
        // The output is the window: nothing before its start exists.
        if (dist > d->out_pos) {
            return fail(d, INFLATE_ERR_DATA);
        }
        d->copy_len = len;
        d->copy_dist = dist;
    }
}

uint32_t read_be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t read_le32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int trailer(inflate_t *d) {
    align_to_byte(d);
    size_t avail = size_t(d->src_end - d->src);
    if (d->wrapper == inflate_wrapper_t::zlib) {
        if (avail < 4) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        if (read_be32(d->src) != inflate_adler32(1, d->out, d->out_pos)) {
            return fail(d, INFLATE_ERR_CHECKSUM);
        }
        d->src += 4;
    } else if (d->wrapper == inflate_wrapper_t::gzip) {
        if (avail < 8) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        // The length is kept modulo 2^32.
        if (read_le32(d->src) != inflate_crc32(0, d->out, d->out_pos) ||
            read_le32(d->src + 4) != uint32_t(d->out_pos)) {
            return fail(d, INFLATE_ERR_CHECKSUM);
        }
        d->src += 8;
    }
    d->state = STATE_DONE;
    return INFLATE_DONE;
}

// Skips a NUL-terminated header field.
bool skip_string(inflate_t *d) {
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(d->src, 0, size_t(d->src_end - d->src)));
    if (end == nullptr) {
        return false;
    }
    d->src = end + 1;
    return true;
}

}  // namespace

void inflate_init(inflate_t *d, const void *src, size_t len) {
    std::memset(d, 0, sizeof(*d));
    d->src = static_cast<const uint8_t *>(src);
    d->src_end = d->src + len;
    d->state = STATE_BLOCK;
    d->wrapper = inflate_wrapper_t::raw;
}

void inflate_set_output(inflate_t *d, uint8_t *out, size_t size) {
    d->out = out;
    d->out_size = size;
}

int inflate_parse_zlib_header(inflate_t *d) {
    if (d->src_end - d->src < 2) {
        return fail(d, INFLATE_ERR_TRUNCATED);
    }
    unsigned cmf = d->src[0];
    unsigned flg = d->src[1];
    // Method 8 (deflate) with a window of at most 32 KiB, and the check bits.
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
        return fail(d, INFLATE_ERR_HEADER);
    }
    if (flg & 0x20) {
        return fail(d, INFLATE_ERR_DICTIONARY);
    }
    d->src += 2;
    d->wrapper = inflate_wrapper_t::zlib;
    return 0;
}

int inflate_parse_gzip_header(inflate_t *d) {
    enum : uint8_t { FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10, FRESERVED = 0xe0 };
    const uint8_t *start = d->src;
    if (d->src_end - d->src < 10) {
        return fail(d, INFLATE_ERR_TRUNCATED);
    }
    if (start[0] != 0x1f || start[1] != 0x8b || start[2] != 8 || (start[3] & FRESERVED) != 0) {
        return fail(d, INFLATE_ERR_HEADER);
    }
    uint8_t flags = start[3];
    d->src += 10;  // magic, method, flags, time, extra flags, system
    if (flags & FEXTRA) {
        if (d->src_end - d->src < 2) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        size_t xlen = d->src[0] | (size_t(d->src[1]) << 8);
        d->src += 2;
        if (size_t(d->src_end - d->src) < xlen) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        d->src += xlen;
    }
    if (((flags & FNAME) && !skip_string(d)) || ((flags & FCOMMENT) && !skip_string(d))) {
        return fail(d, INFLATE_ERR_TRUNCATED);
    }
    if (flags & FHCRC) {
        if (d->src_end - d->src < 2) {
            return fail(d, INFLATE_ERR_TRUNCATED);
        }
        // The low half of the CRC-32 of the header bytes before it.
        uint32_t want = d->src[0] | (uint32_t(d->src[1]) << 8);
        if ((inflate_crc32(0, start, size_t(d->src - start)) & 0xffff) != want) {
            return fail(d, INFLATE_ERR_HEADER);
        }
        d->src += 2;
    }
    d->wrapper = inflate_wrapper_t::gzip;
    return 0;
}

int inflate_run(inflate_t *d) {
    for (;;) {
        if (d->status < 0) {
            return d->status;
        }
        int r;
        switch (d->state) {
            case STATE_BLOCK:
                r = block_header(d);
                break;
            case STATE_STORED:
                r = stored(d);
                break;
            case STATE_CODES:
                r = codes(d);
                break;
            case STATE_TRAILER:
                return trailer(d);
            default:
                return INFLATE_DONE;
        }
        if (r != CONTINUE) {
            return r;
        }
    }
}

uint32_t inflate_crc32(uint32_t crc, const void *data, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) {
        crc = crc_table.v[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t inflate_adler32(uint32_t adler, const void *data, size_t len) {
    constexpr uint32_t BASE = 65521;
    // 5552 is the most bytes whose sums cannot overflow 32 bits before the modulo.
    constexpr size_t NMAX = 5552;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t a = adler & 0xffff;
    uint32_t b = adler >> 16;
    while (len > 0) {
        size_t n = len < NMAX ? len : NMAX;
        len -= n;
        while (n-- > 0) {
            a += *p++;
            b += a;
        }
        a %= BASE;
        b %= BASE;
    }
    return (b << 16) | a;
}

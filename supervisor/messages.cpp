// supervisor/messages.cpp: decoding of the stored messages.
// A message is a length byte followed by a canonical Huffman bitstream, read
// most significant bit first. The code tables and every message object are
// generated from the sources by tools/gen_messages.py.
#include <cassert>
#include <cstdint>

#include "py/errtext.h"
#include "py/misc.h"
#include "py/qstr.h"

#include "genhdr/messagedata.generated.h"

namespace {

struct bit_reader_t {
    const uint8_t *next;
    unsigned bit;  // 7 for the most significant bit of *next
};

unsigned read_bit(bit_reader_t *r) {
    unsigned b = (*r->next >> r->bit) & 1;
    if (r->bit == 0) {
        r->bit = 7;
        ++r->next;
    } else {
        --r->bit;
    }
    return b;
}

constexpr unsigned word_count() {
    unsigned n = 0;
    for (uint8_t c : wlencount) {
        n += c;
    }
    return n;
}
inline constexpr unsigned num_words = word_count();
static_assert(128 + num_words <= 256, "word symbols are bytes");

constexpr unsigned qstr_ref_bits = 11;

void emit_symbol(vstr_t *out, bit_reader_t *r, unsigned sym) {
    if (sym == 1) {
        qstr q = 0;
        for (unsigned i = 0; i < qstr_ref_bits; ++i) {
            q = q * 2 + read_bit(r);
        }
        // Only built-in names are referenced: read them from the constant
        // pools, so that messages decode while no interpreter exists (the
        // supervisor prints them before the first run and after teardown).
        const qstr_pool_t *pool = &ov_qstr_const_pool;
        while (q < pool->total_prev_len) {
            pool = pool->prev;
        }
        size_t pos = q - pool->total_prev_len;
        vstr_add_strn(out, pool->qstrs[pos], pool->lengths[pos]);
    } else if (sym >= 128 && sym < 128 + num_words) {
        unsigned w = sym - 128;
        unsigned len = 2;
        size_t pos = 0;
        while (w >= wlencount[len - 2]) {
            w -= wlencount[len - 2];
            pos += size_t(wlencount[len - 2]) * len;
            ++len;
        }
        const char *word = &words[pos + size_t(w) * len];
        // Word characters are symbols too (the generator keeps them ASCII).
        for (unsigned i = 0; i < len; ++i) {
            emit_symbol(out, r, uint8_t(word[i]));
        }
    } else if (sym >= 32 && sym <= 126) {
        vstr_add_byte(out, uint8_t(sym));
    } else {
        vstr_add_char(out, sym);
    }
}

}  // namespace

size_t decompress_length(ov_rom_error_text_t msg) {
    return size_t(msg->data) + 1;
}

char *decompress(ov_rom_error_text_t msg, char *buf) {
    vstr_t out;
    vstr_init_fixed_buf(&out, decompress_length(msg), buf);
    bit_reader_t r = {msg->tail, 7};
    while (out.len < msg->data) {
        // Canonical decoding: `limit` is one past the last code of the current
        // length, `index` the position in `values` just after its symbols.
        unsigned code = 0;
        unsigned k = 0;
        unsigned limit = lengths[0];
        unsigned index = lengths[0];
        for (;;) {
            code = code * 2 + read_bit(&r);
            if (code < limit) {
                emit_symbol(&out, &r, values[index + code - limit]);
                break;
            }
            ++k;
            assert(k < sizeof(lengths) && "message code longer than any in the table");
            limit = limit * 2 + lengths[k];
            index += lengths[k];
        }
    }
    return vstr_null_terminated_str(&out);
}

// AES (FIPS-197). The state is the 16 bytes of a block in column order
// (byte r + 4c is row r of column c), as the standard lays it out.
#include "shared-module/aesio/aes.h"

#include <cstring>

namespace {

// ---- the field GF(2^8) and the S-boxes, computed at build time --------------------

constexpr uint8_t xtime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0)); }

// Shift-and-add multiplication, with XOR as the addition: a is doubled once per bit of b and added
// where the bit is set. For 0x57 times 3, p becomes 0x57, a becomes 0xae, and p ends as 0xf9.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            p ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

// n must be 1 to 7. The cast drops the bits shifted above the byte: 0x81 rotated by 1 gives 0x103,
// kept as 0x03.
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

struct aes_tables_t {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
};

consteval aes_tables_t make_tables() {
    aes_tables_t t{};
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse is x^254 (0 stays 0), then the affine map.
        uint8_t inv = 1;
        uint8_t sq = uint8_t(x);
        // Square and multiply: 254 is 11111110 in binary, so the first pass only squares and the
        // next seven multiply in x^2, x^4 and so on up to x^128.
        for (int e = 254; e != 0; e >>= 1) {
            if ((e & 1) != 0) {
                inv = gf_mul(inv, sq);
            }
            sq = gf_mul(sq, sq);
        }
        // For x = 1 the inverse is 1, the rotations XOR to 0x1f, and 0x1f ^ 0x63 is 0x7c.
        uint8_t s = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        // The S-box is a permutation, so this fills each inverse entry exactly once.
        t.inv_sbox[s] = uint8_t(x);
    }
    return t;
}

constexpr aes_tables_t tables = make_tables();
// Entries given in FIPS-197 (figure 7 and the worked example).
static_assert(tables.sbox[0x00] == 0x63 && tables.sbox[0x01] == 0x7c && tables.sbox[0x53] == 0xed &&
              tables.sbox[0xff] == 0x16 && tables.inv_sbox[0x00] == 0x52 && tables.inv_sbox[0xff] == 0x7d);

// ---- the rounds -------------------------------------------------------------------

void add_round_key(uint8_t *state, const uint8_t *round_key) {
    for (size_t i = 0; i < AES_BLOCKLEN; ++i) {
        state[i] ^= round_key[i];
    }
}

void sub_bytes(uint8_t *state, const uint8_t *box) {
    for (size_t i = 0; i < AES_BLOCKLEN; ++i) {
        state[i] = box[state[i]];
    }
}

// Row r moves r columns to the left (to the right when inverse).
void shift_rows(uint8_t *state, bool inverse) {
    uint8_t old[AES_BLOCKLEN];
    // The copy is needed because a row is rewritten in place while its old bytes are still to be
    // read.
    memcpy(old, state, sizeof old);
    for (int r = 1; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Adding 4 keeps the inverse index from going negative: for r = 3 and c = 0 it is 1,
            // while the forward index is 3. Row 0 never moves.
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            state[r + 4 * c] = old[r + 4 * from];
        }
    }
}

// Each column times the fixed polynomial {03}x^3 + {01}x^2 + {01}x + {02},
// or its inverse {0b}x^3 + {0d}x^2 + {09}x + {0e}.
void mix_columns(uint8_t *state, bool inverse) {
    const uint8_t m0 = inverse ? 0x0e : 2;
    const uint8_t m1 = inverse ? 0x0b : 3;
    const uint8_t m2 = inverse ? 0x0d : 1;
    const uint8_t m3 = inverse ? 0x09 : 1;
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = state + 4 * c;
        // Every output byte depends on all four old bytes of the column, so they are saved first.
        uint8_t a[4] = {col[0], col[1], col[2], col[3]};
        for (int r = 0; r < 4; ++r) {
            col[r] = uint8_t(gf_mul(a[r], m0) ^ gf_mul(a[(r + 1) % 4], m1) ^ gf_mul(a[(r + 2) % 4], m2) ^
                             gf_mul(a[(r + 3) % 4], m3));
        }
    }
}

void increment_counter(uint8_t *counter) {
    // The last byte is the lowest. The carry moves on only when a byte wraps to 0: an ending of 00
    // ff becomes 01 00, and a counter of all ff bytes wraps to zero.
    for (int i = int(AES_BLOCKLEN) - 1; i >= 0; --i) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

void xor_block(uint8_t *dst, const uint8_t *src) {
    for (size_t i = 0; i < AES_BLOCKLEN; ++i) {
        dst[i] ^= src[i];
    }
}

}  // namespace

void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    memset(ctx, 0, sizeof *ctx);
    // A 16-byte key gives 10 rounds and 44 words; a 32-byte key gives 14 rounds and 60 words,
    // which fill the 240 bytes exactly.
    const size_t nk = key_len / 4;  // key words: 4, 6 or 8
    ctx->rounds = uint8_t(nk + 6);
    const size_t total = 4 * (ctx->rounds + 1u);  // words of all round keys
    uint8_t *w = ctx->round_key;
    memcpy(w, key, key_len);
    uint8_t rcon = 1;
    for (size_t i = nk; i < total; ++i) {
        uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
        if (i % nk == 0) {
            // RotWord, SubWord, then the round constant.
            uint8_t first = t[0];
            t[0] = uint8_t(tables.sbox[t[1]] ^ rcon);
            t[1] = tables.sbox[t[2]];
            t[2] = tables.sbox[t[3]];
            t[3] = tables.sbox[first];
            // The constant doubles in the field, so after 0x80 comes 0x1b.
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only a 256-bit key gets this extra substitution, halfway through each group of eight
            // words: at i = 12, 20 and so on.
            for (uint8_t &b : t) {
                b = tables.sbox[b];
            }
        }
        for (size_t j = 0; j < 4; ++j) {
            w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
        }
    }
    // Without an IV the zeros from the memset above remain.
    if (iv != nullptr) {
        memcpy(ctx->iv, iv, AES_BLOCKLEN);
    }
}

void aes_encipher_block(const aes_ctx_t *ctx, uint8_t *block) {
    add_round_key(block, ctx->round_key);
    for (unsigned round = 1;; ++round) {
        sub_bytes(block, tables.sbox);
        shift_rows(block, false);
        // The last round leaves out the column mixing, so the loop ends here and the final key is
        // added below.
        if (round == ctx->rounds) {
            break;
        }
        mix_columns(block, false);
        add_round_key(block, ctx->round_key + AES_BLOCKLEN * round);
    }
    add_round_key(block, ctx->round_key + AES_BLOCKLEN * ctx->rounds);
}

void aes_decipher_block(const aes_ctx_t *ctx, uint8_t *block) {
    add_round_key(block, ctx->round_key + AES_BLOCKLEN * ctx->rounds);
    // Undoes the rounds from the last to the first. The break at 0 comes before the decrement, so
    // the unsigned counter cannot wrap.
    for (unsigned round = ctx->rounds - 1u;; --round) {
        shift_rows(block, true);
        sub_bytes(block, tables.inv_sbox);
        add_round_key(block, ctx->round_key + AES_BLOCKLEN * round);
        if (round == 0) {
            break;
        }
        mix_columns(block, true);
    }
}

void aes_cbc_encrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i += AES_BLOCKLEN) {
        xor_block(buf + i, ctx->iv);
        aes_encipher_block(ctx, buf + i);
        // The ciphertext just made is the next block's IV, also across calls.
        memcpy(ctx->iv, buf + i, AES_BLOCKLEN);
    }
}

void aes_cbc_decrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t cipher[AES_BLOCKLEN];
    for (size_t i = 0; i < len; i += AES_BLOCKLEN) {
        // Decryption overwrites the ciphertext in place, yet the next block needs it as its IV, so
        // it is saved first.
        memcpy(cipher, buf + i, AES_BLOCKLEN);
        aes_decipher_block(ctx, buf + i);
        xor_block(buf + i, ctx->iv);
        memcpy(ctx->iv, cipher, AES_BLOCKLEN);
    }
}

void aes_ctr_xcrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t keystream[AES_BLOCKLEN];
    // k starts at a full block so that the first byte makes a keystream block; with len 0 the
    // counter does not move. A 20-byte call uses two counter blocks and drops the last 12
    // keystream bytes.
    for (size_t i = 0, k = AES_BLOCKLEN; i < len; ++i, ++k) {
        if (k == AES_BLOCKLEN) {
            memcpy(keystream, ctx->iv, AES_BLOCKLEN);
            aes_encipher_block(ctx, keystream);
            increment_counter(ctx->iv);
            k = 0;
        }
        // XOR undoes itself, so this one routine both encrypts and decrypts, given the same
        // starting counter.
        buf[i] ^= keystream[k];
    }
}

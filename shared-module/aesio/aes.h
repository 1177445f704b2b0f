// shared-module/aesio/aes.h: the AES block cipher (FIPS-197) and the three
// chaining modes the aesio module offers, working in place.
//
// The context holds the expanded round keys (room for a 256-bit key's 15
// round keys), then the IV, which CBC replaces by the last ciphertext block
// and CTR uses as its 128-bit big-endian counter, so successive calls go on
// where the previous one stopped (CTR: at the next counter block).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t AES_BLOCKLEN = 16;
inline constexpr size_t AES_ROUND_KEYS_LEN = 240;

struct aes_ctx_t {
    uint8_t round_key[AES_ROUND_KEYS_LEN];
    uint8_t iv[AES_BLOCKLEN];
    uint8_t rounds;  // 10, 12 or 14
};

// Clears the whole context, expands the key (16, 24 or 32 bytes) and copies
// the IV (16 zero bytes when iv is null).
void aes_init_ctx_iv(aes_ctx_t *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);

void aes_encipher_block(const aes_ctx_t *ctx, uint8_t block[AES_BLOCKLEN]);
void aes_decipher_block(const aes_ctx_t *ctx, uint8_t block[AES_BLOCKLEN]);

// len is a multiple of AES_BLOCKLEN.
void aes_cbc_encrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len);
// Any len; the keystream left over at the end of a call is dropped.
void aes_ctr_xcrypt(aes_ctx_t *ctx, uint8_t *buf, size_t len);

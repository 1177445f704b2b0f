// shared-bindings/aesio/__init__.h: the aesio.AES object and its operations.
// The binding checks the arguments and raises the messages; the operations
// below assume valid keys, IVs, modes and lengths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

enum aesio_mode_t : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    ov_obj_base_t base;
    aes_ctx_t ctx;
    uint8_t mode;     // an aesio_mode_t
    ov_obj_t counter;  // kept as given; the IV is the counter
};

extern const ov_obj_type_t aesio_aes_type;

// key_len 16, 24 or 32; iv null (16 zero bytes) or 16 bytes.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode);
// In place: ECB one block, CBC whole blocks, CTR any length.
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t len);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t len);

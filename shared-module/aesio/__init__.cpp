// The aesio operations over the cipher of shared-module/aesio/aes.cpp.
#include "shared-bindings/aesio/__init__.h"

// Joins a Python-level AES object to the block cipher: the object holds a cipher context and a
// mode, and each encrypt or decrypt call picks the routine for that mode. Construction only sets
// up the key and IV, so the mode must be set before the first encrypt or decrypt.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    common_hal_aesio_aes_rekey(self, key, key_len, iv);
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // This rebuilds the whole context, so any CBC or CTR progress is lost, but the mode stays as
    // it was.
    aes_init_ctx_iv(&self->ctx, key, key_len, iv);
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode) { self->mode = mode; }

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            // ECB handles exactly one block and ignores len, so the caller passes 16 bytes at a
            // time.
            aes_encipher_block(&self->ctx, buffer);
            break;
        case AES_MODE_CBC:
            aes_cbc_encrypt(&self->ctx, buffer, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt(&self->ctx, buffer, len);
            break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            aes_decipher_block(&self->ctx, buffer);
            break;
        case AES_MODE_CBC:
            aes_cbc_decrypt(&self->ctx, buffer, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt(&self->ctx, buffer, len);
            break;
    }
}

// The aesio module: AES with 128-, 192- and 256-bit keys in ECB, CBC and CTR
// modes, enciphering caller buffers in place.
#include "shared-bindings/aesio/__init__.h"

#include <cstring>
#include <iterator>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Checks what a Python caller passes and hands raw pointers to the common_hal_aesio functions,
// which do the cipher work. The constructor and rekey share the key and IV checks, and the
// constructor and the `mode` setter share the mode check, so a bad value raises before those
// functions see it. Both of the `_into` methods meet in aes_process, which tests the length
// against the object's current mode; assigning `mode` therefore changes which lengths the next
// call accepts. The constant tables publish the type, its methods and the module's constants.
extern const ov_obj_module_t ov_module_aesio;

namespace {

aesio_aes_obj_t *native_aes(ov_obj_t o) { return ov_obj_to_ptr<aesio_aes_obj_t>(o); }

// The key's bytes; its length must be 16, 24 or 32.
const uint8_t *checked_key(ov_obj_t key, size_t *len) {
    // The pointer returned below leads into the caller's own buffer, not to a copy, so it is for
    // use during the current call only.
    ov_buffer_info_t info;
    ov_get_buffer_raise(key, &info, OV_BUFFER_READ);
    if (info.len != 16 && info.len != 24 && info.len != 32) {
        ov_raise_ValueError(OV_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *len = info.len;
    return static_cast<const uint8_t *>(info.buf);
}

// The IV's 16 bytes, or null for None (the zero IV).
const uint8_t *checked_iv(ov_obj_t iv) {
    if (iv == ov_const_none) {
        return nullptr;
    }
    ov_buffer_info_t info;
    ov_get_buffer_raise(iv, &info, OV_BUFFER_READ);
    // Raises unless the length is exactly 16; the qstr names the argument in the error.
    ov_arg_validate_length(ov_int_t(info.len), ov_int_t(AES_BLOCKLEN), OV_QSTR_IV);
    return static_cast<const uint8_t *>(info.buf);
}

// Turns an integer from Python into the enum. The accepted values are 1, 2 and 6, so 3, for
// example, raises NotImplementedError.
aesio_mode_t checked_mode(ov_int_t mode) {
    switch (mode) {
        case AES_MODE_ECB:
        case AES_MODE_CBC:
        case AES_MODE_CTR:
            return aesio_mode_t(mode);
        default:
            ov_raise_NotImplementedError(OV_ERROR_TEXT("Requested AES mode is unsupported"));
    }
}

// These indices must follow the order of the table below, since the parsed values are read back by
// position.
enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
constinit const ov_arg_t aes_make_new_args[] = {
    {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_mode, OV_ARG_INT, {.u_int = AES_MODE_ECB}},
    {OV_QSTR_IV, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_counter, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    {OV_QSTR_segment_size, OV_ARG_INT, {.u_int = 8}},  // accepted and ignored
};

ov_obj_t aes_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_val_t vals[std::size(aes_make_new_args)];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, std::size(aes_make_new_args), aes_make_new_args, vals);
    size_t key_len;
    // All three checks come before the allocation, so a bad argument raises without an object
    // having been made.
    const uint8_t *key = checked_key(vals[ARG_key].u_obj, &key_len);
    aesio_mode_t mode = checked_mode(vals[ARG_mode].u_int);
    const uint8_t *iv = checked_iv(vals[ARG_IV].u_obj);
    aesio_aes_obj_t *self = ov_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    common_hal_aesio_aes_construct(self, key, key_len, iv);
    common_hal_aesio_aes_set_mode(self, mode);
    // Stored without any check of its type; None when the argument was omitted.
    self->counter = vals[ARG_counter].u_obj;
    return ov_obj_from_ptr(self);
}

enum { ARG_rekey_key, ARG_rekey_IV };
constinit const ov_arg_t aes_rekey_args[] = {
    {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_IV, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
};

// Replaces key and IV on an existing object. Leaving out the IV selects the zero IV and does not
// keep the previous one; the mode is not passed on.
ov_obj_t aes_rekey(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[std::size(aes_rekey_args)];
    // args[0] is the object itself, so parsing starts one argument later.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, std::size(aes_rekey_args), aes_rekey_args, vals);
    size_t key_len;
    const uint8_t *key = checked_key(vals[ARG_rekey_key].u_obj, &key_len);
    const uint8_t *iv = checked_iv(vals[ARG_rekey_IV].u_obj);
    common_hal_aesio_aes_rekey(native_aes(args[0]), key, key_len, iv);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(aes_rekey_obj, 1, aes_rekey);

// src is copied into dest, which is then enciphered or deciphered in place.
ov_obj_t aes_process(ov_obj_t self_in, ov_obj_t src, ov_obj_t dest, bool encrypt) {
    aesio_aes_obj_t *self = native_aes(self_in);
    ov_buffer_info_t src_info;
    ov_get_buffer_raise(src, &src_info, OV_BUFFER_READ);
    ov_buffer_info_t dest_info;
    ov_get_buffer_raise(dest, &dest_info, OV_BUFFER_WRITE);
    if (src_info.len != dest_info.len) {
        ov_raise_ValueError(OV_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    size_t len = src_info.len;
    // The tests on length come before the copy, so a refused call leaves dest as it was. An empty
    // buffer is an error in ECB, because 0 is not 16, while CBC and CTR go on to the early return
    // below.
    if (self->mode == AES_MODE_ECB && len != AES_BLOCKLEN) {
        ov_raise_ValueError(OV_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    if (self->mode == AES_MODE_CBC && len % AES_BLOCKLEN != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    if (len == 0) {
        return ov_const_none;  // (an empty buffer may have no address)
    }
    auto *buf = static_cast<uint8_t *>(dest_info.buf);
    // memmove allows src and dest to overlap or to be the same buffer, and src is unchanged when
    // they are separate.
    memmove(buf, src_info.buf, len);
    if (encrypt) {
        common_hal_aesio_aes_encrypt(self, buf, len);
    } else {
        common_hal_aesio_aes_decrypt(self, buf, len);
    }
    return ov_const_none;
}

ov_obj_t aes_encrypt_into(ov_obj_t self, ov_obj_t src, ov_obj_t dest) { return aes_process(self, src, dest, true); }
OV_DEFINE_CONST_FUN_OBJ_3(aes_encrypt_into_obj, aes_encrypt_into);

ov_obj_t aes_decrypt_into(ov_obj_t self, ov_obj_t src, ov_obj_t dest) { return aes_process(self, src, dest, false); }
OV_DEFINE_CONST_FUN_OBJ_3(aes_decrypt_into_obj, aes_decrypt_into);

// The read/write attribute `mode`; other names go on to the method table.
void aes_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (attr != OV_QSTR_mode) {
        // A null dest[0] means the attribute is being read. The sentinel in dest[1] then asks for
        // the lookup to continue, which is how encrypt_into and the other methods are found.
        if (dest[0] == OV_OBJ_NULL) {
            dest[1] = OV_OBJ_SENTINEL;
        }
        return;
    }
    aesio_aes_obj_t *self = native_aes(self_in);
    if (dest[0] == OV_OBJ_NULL) {
        dest[0] = ov_obj_new_small_int(self->mode);
    } else if (dest[1] != OV_OBJ_NULL) {
        common_hal_aesio_aes_set_mode(self, checked_mode(ov_obj_get_int(dest[1])));
        dest[0] = OV_OBJ_NULL;
    }
}

constinit const ov_rom_map_elem_t aes_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_encrypt_into), OV_ROM_PTR(&aes_encrypt_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_decrypt_into), OV_ROM_PTR(&aes_decrypt_into_obj)},
    {OV_ROM_QSTR(OV_QSTR_rekey), OV_ROM_PTR(&aes_rekey_obj)},
};
constinit const ov_obj_dict_t aes_locals_dict = ov_rom_dict(aes_locals_dict_table);

// Must list the same lengths that checked_key accepts.
constinit const ov_rom_obj_tuple_t<3> key_size_obj = {
    {&ov_type_tuple}, 3, {OV_ROM_INT(16), OV_ROM_INT(24), OV_ROM_INT(32)}};

constinit const ov_rom_map_elem_t aesio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_aesio)},
    {OV_ROM_QSTR(OV_QSTR_AES), OV_ROM_PTR(&aesio_aes_type)},
    {OV_ROM_QSTR(OV_QSTR_MODE_ECB), OV_ROM_INT(AES_MODE_ECB)},
    {OV_ROM_QSTR(OV_QSTR_MODE_CBC), OV_ROM_INT(AES_MODE_CBC)},
    {OV_ROM_QSTR(OV_QSTR_MODE_CTR), OV_ROM_INT(AES_MODE_CTR)},
    {OV_ROM_QSTR(OV_QSTR_block_size), OV_ROM_INT(AES_BLOCKLEN)},
    {OV_ROM_QSTR(OV_QSTR_key_size), OV_ROM_PTR(&key_size_obj)},
};
constinit const ov_obj_dict_t aesio_module_globals = ov_rom_dict(aesio_module_globals_table);

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, OV_QSTR_AES, OV_TYPE_FLAG_NONE, ov_slot_make_new(aes_make_new),
                         ov_slot_attr(aes_attr), ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&aes_locals_dict)));

// A const object at namespace scope has internal linkage by default; the extern declaration near
// the top makes this one visible to other source files.
constinit const ov_obj_module_t ov_module_aesio = {{&ov_type_module},
                                                   const_cast<ov_obj_dict_t *>(&aesio_module_globals)};

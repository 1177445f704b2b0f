// extmod/modbinascii.cpp: the binascii module: hexadecimal and Base64 text
// and CRC-32. hexlify and unhexlify are the bytes.hex and bytes.fromhex
// helpers producing bytes; crc32 is the inflater's, so gzip checks and
// Python code agree.
#include "extmod/inflate/inflate.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

extern const ov_obj_module_t ov_module_binascii;

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits a Base64 character stands for, or -1 outside the alphabet.
int base64_sextet(uint8_t c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The readable buffer of a bytes-like argument; str is refused.
void get_bytes_like(ov_obj_t arg, ov_buffer_info_t *info) {
    if (ov_obj_is_str(arg)) {
        ov_raise_TypeError(OV_ERROR_TEXT("a bytes-like object is required"));
    }
    ov_get_buffer_raise(arg, info, OV_BUFFER_READ);
}

ov_obj_t binascii_hexlify(size_t n_args, const ov_obj_t *args) { return ov_obj_bytes_hex(n_args, args, &ov_type_bytes); }

ov_obj_t binascii_unhexlify(ov_obj_t data) { return ov_obj_bytes_fromhex(ov_obj_from_ptr(&ov_type_bytes), data); }

// Characters outside the alphabet are skipped, as if absent. An '=' ends the
// data where padding may stand: after two bits of a byte, or after four bits
// and a first '='; any other '=' only marks that padding began. Bits left
// over at the end mean the padding was wrong.
ov_obj_t binascii_a2b_base64(ov_obj_t data) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(data, &info, OV_BUFFER_READ);
    const uint8_t *in = static_cast<const uint8_t *>(info.buf);
    vstr_t vstr;
    vstr_init(&vstr, info.len / 4 * 3 + 1);
    uint32_t bits = 0;
    unsigned nbits = 0;
    bool had_pad = false;
    for (size_t i = 0; i < info.len; ++i) {
        if (in[i] == '=') {
            if (nbits == 2 || (nbits == 4 && had_pad)) {
                nbits = 0;
                break;
            }
            had_pad = true;
            continue;
        }
        int sextet = base64_sextet(in[i]);
        if (sextet < 0) {
            continue;
        }
        had_pad = false;
        bits = (bits << 6) | uint32_t(sextet);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            vstr_add_byte(&vstr, uint8_t(bits >> nbits));
        }
    }
    if (nbits != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("incorrect padding"));
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}

ov_obj_t binascii_b2a_base64(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_data, ARG_newline };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_data, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_newline, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all(n_args, args, kw_args, 2, allowed_args, vals);
    ov_buffer_info_t info;
    get_bytes_like(vals[ARG_data].u_obj, &info);
    const uint8_t *in = static_cast<const uint8_t *>(info.buf);
    size_t groups = info.len / 3 + (info.len % 3 != 0);
    vstr_t vstr;
    vstr_init_len(&vstr, groups * 4 + (vals[ARG_newline].u_bool ? 1 : 0));
    char *out = vstr.buf;
    for (size_t i = 0; i < info.len; i += 3) {
        size_t n = info.len - i < 3 ? info.len - i : 3;
        uint32_t group = uint32_t(in[i]) << 16;
        if (n > 1) {
            group |= uint32_t(in[i + 1]) << 8;
        }
        if (n > 2) {
            group |= in[i + 2];
        }
        *out++ = base64_alphabet[group >> 18];
        *out++ = base64_alphabet[(group >> 12) & 0x3f];
        *out++ = n > 1 ? base64_alphabet[(group >> 6) & 0x3f] : '=';
        *out++ = n > 2 ? base64_alphabet[group & 0x3f] : '=';
    }
    if (vals[ARG_newline].u_bool) {
        *out = '\n';
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}

ov_obj_t binascii_crc32(size_t n_args, const ov_obj_t *args) {
    // The previous result, taken modulo 2**32 (it may be negative or a big
    // int); converted before the data's address is taken, since converting
    // may run code that resizes the data.
    uint32_t crc = n_args > 1 ? uint32_t(ov_obj_get_int_truncated(args[1])) : 0;
    ov_buffer_info_t info;
    get_bytes_like(args[0], &info);
    return ov_obj_new_int_from_uint(inflate_crc32(crc, info.buf, info.len));
}

OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_hexlify_obj, 1, 2, binascii_hexlify);
OV_DEFINE_CONST_FUN_OBJ_1(binascii_unhexlify_obj, binascii_unhexlify);
OV_DEFINE_CONST_FUN_OBJ_1(binascii_a2b_base64_obj, binascii_a2b_base64);
OV_DEFINE_CONST_FUN_OBJ_KW(binascii_b2a_base64_obj, 1, binascii_b2a_base64);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(binascii_crc32_obj, 1, 2, binascii_crc32);

constinit const ov_rom_map_elem_t binascii_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_binascii)},
    {OV_ROM_QSTR(OV_QSTR_hexlify), OV_ROM_PTR(&binascii_hexlify_obj)},
    {OV_ROM_QSTR(OV_QSTR_unhexlify), OV_ROM_PTR(&binascii_unhexlify_obj)},
    {OV_ROM_QSTR(OV_QSTR_a2b_base64), OV_ROM_PTR(&binascii_a2b_base64_obj)},
    {OV_ROM_QSTR(OV_QSTR_b2a_base64), OV_ROM_PTR(&binascii_b2a_base64_obj)},
    {OV_ROM_QSTR(OV_QSTR_crc32), OV_ROM_PTR(&binascii_crc32_obj)},
};
constinit const ov_obj_dict_t binascii_module_globals = ov_rom_dict(binascii_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_binascii = {{&ov_type_module},
                                                      const_cast<ov_obj_dict_t *>(&binascii_module_globals)};

// py/binary.cpp: the packed-value codec of arrays and struct.
// Every access goes through memcpy: items may sit at any address (a
// memoryview cast over bytes data, an unaligned struct field), and the board
// faults on some unaligned accesses that the host forgives.
#include "py/binary.h"

#include <bit>
#include <cstring>

#include "py/mpz.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

bool code_is_signed(char code) { return code > 'Z'; }
bool mode_is_big_endian(char mode) { return mode == '>' || mode == '!'; }

uint64_t read_uint(const uint8_t *p, size_t size, bool big_endian) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = big_endian ? p[i] : p[size - 1 - i];
        v = (v << 8) | b;
    }
    return v;
}

void write_uint(uint8_t *p, size_t size, bool big_endian, uint64_t v) {
    for (size_t i = 0; i < size; ++i, v >>= 8) {
        p[big_endian ? size - 1 - i : i] = uint8_t(v);
    }
}

// A small int when the value fits, else an int object.
ov_obj_t int_from_bits(uint64_t bits, bool is_signed) {
    if (is_signed) {
        auto v = static_cast<long long>(bits);
        if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
            return ov_obj_new_small_int(ov_int_t(v));
        }
        return ov_obj_new_int_from_ll(v);
    }
    if (bits <= uint64_t(OV_SMALL_INT_MAX)) {
        return ov_obj_new_small_int(ov_int_t(bits));
    }
    return ov_obj_new_int_from_ull(bits);
}

// Writes an integer value of `size` bytes after the range check of its kind.
void store_int(uint8_t *dest, size_t size, bool is_signed, bool big_endian, ov_obj_t value) {
    if (ov_obj_is_exact_type(value, &ov_type_int)) {
        ov_obj_int_buffer_overflow_check(value, size, is_signed);
        const mpz_t *z = &ov_obj_to_ptr<const ov_obj_int_t>(value)->mpz;
        // The check above has refused every value that does not fit.
        (void)mpz_as_bytes(z, big_endian, z->neg, size, dest);
        return;
    }
    ov_int_t v = ov_obj_get_int(value);
    ov_small_int_buffer_overflow_check(v, size, is_signed);
    // Sign-extended, so an 8-byte item gets the sign in its upper half.
    write_uint(dest, size, big_endian, uint64_t(int64_t(v)));
}

float read_float_bits(const uint8_t *p, char code, bool big_endian) {
    switch (code) {
        case 'e':
            return ov_binary_half_to_float(uint16_t(read_uint(p, 2, big_endian)));
        case 'f':
            return std::bit_cast<float>(uint32_t(read_uint(p, 4, big_endian)));
        default:  // 'd'
            return float(std::bit_cast<double>(read_uint(p, 8, big_endian)));
    }
}

void write_float_bits(uint8_t *p, char code, bool big_endian, ov_obj_t value) {
    float f = ov_obj_get_float(value);
    switch (code) {
        case 'e':
            write_uint(p, 2, big_endian, ov_binary_float_to_half(f));
            break;
        case 'f':
            write_uint(p, 4, big_endian, std::bit_cast<uint32_t>(f));
            break;
        default:  // 'd'
            write_uint(p, 8, big_endian, std::bit_cast<uint64_t>(double(f)));
            break;
    }
}

bool is_float_code(char code) { return code == 'e' || code == 'f' || code == 'd'; }

}  // namespace

size_t ov_binary_get_size(char mode, char code, size_t *align) {
    size_t size = 0;
    switch (code) {
        case OV_BINARY_BYTEARRAY_TYPECODE:
            size = mode == OV_BINARY_MODE_NATIVE ? 1 : 0;
            break;
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            break;
    }
    if (mode != OV_BINARY_MODE_NATIVE && mode != '<' && !mode_is_big_endian(mode)) {
        size = 0;
    }
    if (size == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("bad typecode"));
    }
    if (align != nullptr) {
        *align = mode == OV_BINARY_MODE_NATIVE ? size : 1;
    }
    return size;
}

// ---- native layout ------------------------------------------------------------

ov_obj_t ov_binary_get_val_array(char code, const void *items, size_t index) {
    size_t size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, code, nullptr);
    const uint8_t *p = static_cast<const uint8_t *>(items) + index * size;
    if (is_float_code(code)) {
        return ov_obj_new_float(read_float_bits(p, code, false));
    }
    uint64_t bits = read_uint(p, size, false);
    bool is_signed = code_is_signed(code);
    if (is_signed && size < 8 && (bits >> (size * 8 - 1)) != 0) {
        bits |= ~uint64_t(0) << (size * 8);
    }
    return int_from_bits(bits, is_signed);
}

void ov_binary_set_val_array(char code, void *items, size_t index, ov_obj_t value) {
    size_t size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, code, nullptr);
    uint8_t *p = static_cast<uint8_t *>(items) + index * size;
    if (is_float_code(code)) {
        write_float_bits(p, code, false, value);
    } else {
        store_int(p, size, code_is_signed(code), false, value);
    }
}

// ---- struct layout ------------------------------------------------------------

long long ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    uint64_t bits = read_uint(src, size, big_endian);
    if (is_signed && size < 8 && (bits >> (size * 8 - 1)) != 0) {
        bits |= ~uint64_t(0) << (size * 8);
    }
    return static_cast<long long>(bits);
}

void ov_binary_set_int(size_t size, bool big_endian, uint8_t *dest, long long value) {
    write_uint(dest, size, big_endian, static_cast<uint64_t>(value));
}

// The size of a `code` field; *offset (from the record's start) is rounded
// up to the field's alignment.
static size_t struct_field(char mode, char code, size_t *offset) {
    size_t align;
    size_t size = ov_binary_get_size(mode, code, &align);
    *offset = (*offset + align - 1) / align * align;
    return size;
}

ov_obj_t ov_binary_get_val(char mode, char code, const uint8_t *base, const uint8_t **ptr) {
    size_t offset = size_t(*ptr - base);
    size_t size = struct_field(mode, code, &offset);
    const uint8_t *p = base + offset;
    *ptr = p + size;
    bool big_endian = mode_is_big_endian(mode);
    if (code == 'x') {
        return OV_OBJ_NULL;
    }
    if (is_float_code(code)) {
        return ov_obj_new_float(read_float_bits(p, code, big_endian));
    }
    bool is_signed = code_is_signed(code);
    return int_from_bits(uint64_t(ov_binary_get_int(size, is_signed, big_endian, p)), is_signed);
}

void ov_binary_set_val(char mode, char code, ov_obj_t value, uint8_t *base, uint8_t **ptr) {
    size_t offset = size_t(*ptr - base);
    size_t size = struct_field(mode, code, &offset);
    uint8_t *p = base + offset;
    *ptr = p + size;
    bool big_endian = mode_is_big_endian(mode);
    if (code == 'x') {
        *p = 0;
    } else if (is_float_code(code)) {
        write_float_bits(p, code, big_endian, value);
    } else {
        store_int(p, size, code_is_signed(code), big_endian, value);
    }
}

// ---- half precision -----------------------------------------------------------

uint16_t ov_binary_float_to_half(float f) {
    uint32_t u = std::bit_cast<uint32_t>(f);
    auto sign = uint16_t((u >> 16) & 0x8000);
    uint32_t e = (u >> 23) & 0xff;
    uint32_t m = u & 0x7fffff;
    // The 10 kept mantissa bits, rounded by the first dropped one; the sum can
    // carry into bit 10.
    uint32_t r = (m >> 13) + ((m >> 12) & 1);
    if (e == 0xff) {
        if (m == 0) {
            return sign | 0x7c00;
        }
        // A NaN must stay a NaN: a carry or an all-zero result would make it
        // an infinity.
        uint32_t nan_bits = r > 0x3ff ? 0x3ff : (r == 0 ? 1 : r);
        return uint16_t(sign | 0x7c00 | nan_bits);
    }
    if (e >= 143) {
        return sign | 0x7c00;
    }
    if (e >= 113) {
        uint32_t he = e - 112;
        if (r == 0x400) {
            ++he;
            r = 0;
        }
        if (he >= 31) {
            return sign | 0x7c00;
        }
        return uint16_t(sign | (he << 10) | r);
    }
    if (e >= 101) {
        // A subnormal: the significand with its implicit bit, shifted into
        // place and rounded half up; a result of 0x400 is the smallest normal.
        uint32_t s = 0x400 + r;
        unsigned k = 113 - e;
        uint32_t hm = (s >> k) + ((s >> (k - 1)) & 1);
        return uint16_t(sign | hm);
    }
    return sign;
}

float ov_binary_half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1f;
    uint32_t m = h & 0x3ff;
    uint32_t u;
    if (e == 0x1f) {
        u = sign | 0x7f800000 | (m << 13);
    } else if (e != 0) {
        u = sign | ((e + 112) << 23) | (m << 13);
    } else if (m == 0) {
        u = sign;
    } else {
        // Subnormal halves are normal floats: shift the leading 1 into the
        // implicit position.
        e = 113;
        while ((m & 0x400) == 0) {
            m <<= 1;
            --e;
        }
        u = sign | (e << 23) | ((m & 0x3ff) << 13);
    }
    return std::bit_cast<float>(u);
}

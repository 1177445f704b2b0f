// fuzz_inflate: zlib.decompress and the inflater under it.
//
// Input: a control byte, then the compressed data. Bits 0-1 of the control
// byte pick the wrapper (0 raw, 1 zlib, 2 gzip, 3 zlib again); bits 2-7 the
// step by which a second decoding grows its output.
//
// The data is decoded twice: by the inflater directly into malloc'ed memory
// that grows by the small step and moves on every growth, so that every stop
// for room and every resumption is exercised, and then (when the output is
// not large) by the module, into the heap buffer that grows by 256 bytes.
// Both must agree: the same bytes, or the same negative status (a
// MemoryError of the module on its small heap ends the comparison). A ValueError must carry a negative int; the output never
// exceeds the RFC 1951 bound of 1032 bytes per input byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extmod/inflate/inflate.h"
#include "fuzz_data.h"
#include "py/objarray.h"
#include "shared-bindings/zlib/__init__.h"

namespace {

constexpr size_t HEAP_BYTES = 256 * 1024;
// The direct decoding gives up beyond this much output (a legitimate stream
// of the fuzzer's sizes can make megabytes).
constexpr size_t DIRECT_LIMIT = 256 * 1024;
// The module grows its buffer 256 bytes at a time, copying it each time a
// block cannot grow in place: it is asked only for outputs up to this size,
// which keeps the fuzzer fast (larger ones end in MemoryError anyway).
constexpr size_t MODULE_LIMIT = 32 * 1024;

struct direct_t {
    int status;
    uint8_t *out;
    size_t len;
    bool gave_up;
};

direct_t inflate_direct(const uint8_t *data, size_t len, unsigned wrapper, size_t step) {
    inflate_t d;
    inflate_init(&d, data, len);
    direct_t r = {0, nullptr, 0, false};
    if (wrapper == 1) {
        r.status = inflate_parse_zlib_header(&d);
    } else if (wrapper == 2) {
        r.status = inflate_parse_gzip_header(&d);
    }
    if (r.status < 0) {
        return r;
    }
    size_t size = step;
    auto *buf = static_cast<uint8_t *>(std::malloc(size));
    inflate_set_output(&d, buf, size);
    while ((r.status = inflate_run(&d)) == INFLATE_OUT_OF_SPACE) {
        if (size >= DIRECT_LIMIT) {
            r.gave_up = true;
            break;
        }
        // A new block every time, so that the decoder must not keep pointers.
        size_t grown = size + step + size / 8;
        auto *moved = static_cast<uint8_t *>(std::malloc(grown));
        std::memcpy(moved, buf, d.out_pos);
        std::memset(buf, 0xa5, size);
        std::free(buf);
        buf = moved;
        size = grown;
        inflate_set_output(&d, buf, size);
    }
    FUZZ_CHECK(d.out_pos <= size, d.out_pos, size);
    r.out = buf;
    r.len = d.out_pos;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    unsigned wrapper = data[0] & 3;
    if (wrapper == 3) {
        wrapper = 1;
    }
    size_t step = 1 + (data[0] >> 2);
    const uint8_t *in = data + 1;
    size_t in_len = size - 1;
    static const ov_int_t wbits_of[3] = {-15, 15, 31};

    direct_t direct = inflate_direct(in, in_len, wrapper, step);
    FUZZ_CHECK(direct.status == INFLATE_DONE || direct.status < 0 || direct.gave_up, direct.status, 0);
    FUZZ_CHECK(direct.len <= in_len * 1032 + 1032, direct.len, in_len);

    if (direct.gave_up || direct.len > MODULE_LIMIT) {
        std::free(direct.out);
        return 0;
    }
    ov_fuzz_data_run(
        HEAP_BYTES,
        [&] {
            ov_obj_t result = shared_module_zlib_decompress(in, in_len, wbits_of[wrapper]);
            FUZZ_CHECK(ov_obj_is_type(result, &ov_type_bytearray), 0, 0);
            ov_buffer_info_t info;
            ov_get_buffer_raise(result, &info, OV_BUFFER_READ);
            FUZZ_CHECK(direct.status == INFLATE_DONE, direct.status, info.len);
            FUZZ_CHECK(info.len == direct.len, info.len, direct.len);
            FUZZ_CHECK(info.len == 0 || std::memcmp(info.buf, direct.out, info.len) == 0, 0, 0);
        },
        [&](ov_obj_t exc) {
            if (ov_fuzz_exc_is(exc, &ov_type_MemoryError)) {
                return;
            }
            FUZZ_CHECK(ov_fuzz_exc_is(exc, &ov_type_ValueError), 0, 0);
            ov_obj_t arg = ov_obj_exception_get_value(exc);
            FUZZ_CHECK(ov_obj_is_small_int(arg) && ov_obj_small_int_value(arg) < 0, ov_obj_word(arg), 0);
            FUZZ_CHECK(ov_obj_small_int_value(arg) == direct.status, ov_obj_small_int_value(arg),
                               direct.status);
        });
    std::free(direct.out);
    return 0;
}

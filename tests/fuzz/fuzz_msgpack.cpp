// fuzz_msgpack: msgpack.unpack of any bytes, and msgpack.pack of what it read.
//
// Input: a control byte, then the message. Bit 0 of the control byte is
// use_list; bit 1 unpacks a second value from the rest of the stream.
//
// Any exception from reading is a result. A value that was read is packed;
// that may fail only where the format has no encoding for it (an int beyond
// 31 bits: "no default packer"), or for memory or depth. A message that was
// packed must unpack again, and packing that must give a message of the same
// length (the order of map entries may change, nothing else).
#include <cstdint>
#include <cstring>

#include "fuzz_data.h"
#include "py/objstr.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/__init__.h"

namespace {

constexpr size_t HEAP_BYTES = 64 * 1024;

ov_obj_t new_bytesio(size_t n_args, const ov_obj_t *args) {
    return ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_bytesio), n_args, 0, args);
}

// The message `v` packs to, or null when packing failed as it may.
ov_obj_t packed_or_null(ov_obj_t v) {
    ov_obj_t message = OV_OBJ_NULL;
    nlr_try(
        [&] {
            ov_obj_t out = new_bytesio(0, nullptr);
            common_hal_msgpack_pack(v, out, ov_const_none);
            ov_obj_t dest[2];
            ov_load_method(out, OV_QSTR_getvalue, dest);
            message = ov_call_method_n_kw(0, 0, dest);
        },
        [&](void *exc_in) {
            ov_obj_t exc = ov_obj_from_ptr(exc_in);
            FUZZ_CHECK(ov_fuzz_exc_is(exc, &ov_type_ValueError) ||
                                   ov_fuzz_exc_is(exc, &ov_type_MemoryError) ||
                                   ov_fuzz_exc_is(exc, &ov_type_RuntimeError),
                               0, 0);
        });
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    bool use_list = data[0] & 1;
    bool twice = data[0] & 2;
    ov_fuzz_data_run(
        HEAP_BYTES,
        [&] {
            ov_obj_t bytes = ov_obj_new_bytes(data + 1, size - 1);
            ov_obj_t in = new_bytesio(1, &bytes);
            ov_obj_t v = common_hal_msgpack_unpack(in, ov_const_none, use_list);
            if (twice) {
                v = common_hal_msgpack_unpack(in, ov_const_none, use_list);
            }
            ov_obj_t first = packed_or_null(v);
            if (first == OV_OBJ_NULL) {
                return;
            }
            // What was packed reads back; only memory may run out now.
            ov_obj_t v2 = OV_OBJ_NULL;
            nlr_try([&] { v2 = common_hal_msgpack_unpack(new_bytesio(1, &first), ov_const_none, use_list); },
                    [&](void *exc) {
                        FUZZ_CHECK(ov_fuzz_exc_is(ov_obj_from_ptr(exc), &ov_type_MemoryError), 0, 0);
                    });
            if (v2 == OV_OBJ_NULL) {
                return;
            }
            ov_obj_t second = packed_or_null(v2);
            if (second != OV_OBJ_NULL) {
                FUZZ_CHECK(ov_obj_str_get_len(second) == ov_obj_str_get_len(first),
                                   ov_obj_str_get_len(second), ov_obj_str_get_len(first));
            }
        },
        [](ov_obj_t) {});
    return 0;
}

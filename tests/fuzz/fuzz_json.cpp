// fuzz_json: json.loads and json.load, and json.dumps of what they read.
//
// Input: a control byte, then the text. Bit 0 of the control byte reads the
// text with loads (0) or with load from a BytesIO (1).
//
// Any exception from reading is a result. A value that was read must then
// be written (dumps cannot fail on it, short of memory or C stack), and the text written
// read and written again; the second reading must equal the first (the first
// may differ from the value it came from: keys that were not strings come
// back as strings). Text with an infinity cannot be read back ("inf" is no
// JSON), which is the one ValueError allowed there.
#include <cstdint>
#include <cstring>

#include "fuzz_data.h"
#include "py/objstr.h"
#include "py/stream.h"

extern const ov_obj_module_t ov_module_json;

namespace {

constexpr size_t HEAP_BYTES = 64 * 1024;

bool is_memory_error(ov_obj_t exc) { return ov_fuzz_exc_is(exc, &ov_type_MemoryError); }

// dumps(v), or null after a MemoryError or a RuntimeError (the depth check
// of printing: the reader nests as deep as the heap allows).
ov_obj_t dumps_or_null(ov_obj_t dumps, ov_obj_t v) {
    ov_obj_t text = OV_OBJ_NULL;
    nlr_try([&] { text = ov_call_function_1(dumps, v); },
            [&](void *exc_in) {
                ov_obj_t exc = ov_obj_from_ptr(exc_in);
                FUZZ_CHECK(is_memory_error(exc) || ov_fuzz_exc_is(exc, &ov_type_RuntimeError), 0, 0);
            });
    return text;
}

bool has_infinity(ov_obj_t text) {
    size_t len;
    const uint8_t *s = ov_obj_str_get_data(text, &len);
    return find_subbytes(s, len, reinterpret_cast<const uint8_t *>("inf"), 3, 1) != nullptr;
}

// loads(text); null after a MemoryError, or after the ValueError that an
// infinity in the text causes.
ov_obj_t reread_or_null(ov_obj_t loads, ov_obj_t text) {
    ov_obj_t v = OV_OBJ_NULL;
    nlr_try([&] { v = ov_call_function_1(loads, text); },
            [&](void *exc_in) {
                ov_obj_t exc = ov_obj_from_ptr(exc_in);
                FUZZ_CHECK(is_memory_error(exc) || (ov_fuzz_exc_is(exc, &ov_type_ValueError) &&
                                                            has_infinity(text)),
                                   0, 0);
            });
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    bool use_load = data[0] & 1;
    ov_fuzz_data_run(
        HEAP_BYTES,
        [&] {
            ov_obj_t loads = ov_fuzz_module_fun(&ov_module_json, OV_QSTR_loads);
            ov_obj_t dumps = ov_fuzz_module_fun(&ov_module_json, OV_QSTR_dumps);
            ov_obj_t text = ov_obj_new_bytes(data + 1, size - 1);
            ov_obj_t v;
            if (use_load) {
                ov_obj_t stream = ov_call_function_1(ov_obj_from_ptr(&ov_type_bytesio), text);
                v = ov_call_function_1(ov_fuzz_module_fun(&ov_module_json, OV_QSTR_load), stream);
            } else {
                v = ov_call_function_1(loads, text);
            }
            // From here on only memory may run out.
            ov_obj_t first = dumps_or_null(dumps, v);
            if (first == OV_OBJ_NULL) {
                return;
            }
            ov_obj_t v2 = reread_or_null(loads, first);
            if (v2 == OV_OBJ_NULL) {
                return;
            }
            ov_obj_t second = dumps_or_null(dumps, v2);
            if (second == OV_OBJ_NULL) {
                return;
            }
            ov_obj_t v3 = reread_or_null(loads, second);
            if (v3 == OV_OBJ_NULL) {
                return;
            }
            FUZZ_CHECK(ov_obj_equal(v2, v3), 0, 0);
        },
        [](ov_obj_t) {});
    return 0;
}

// shared-module/zlib/__init__.cpp: decompression into a growing heap buffer.
//
// The output starts at the input's size rounded up to 16 bytes and grows by
// 256 bytes whenever the inflater fills it, so a small result costs no more
// than its size and the step is the only slack ever held. The buffer is never
// scanned by the collector (it holds bytes only) and the bytearray returned
// takes it over as its items.
#include "shared-bindings/zlib/__init__.h"

#include "extmod/inflate/inflate.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {

constexpr size_t OUTPUT_STEP = 256;

// The one argument of the ValueError is the inflater's status.
[[noreturn]] void raise_status(int status) {
    ov_raise_o(ov_obj_new_exception_arg1(&ov_type_ValueError, ov_obj_new_small_int(status)));
}

}  // namespace

ov_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, ov_int_t wbits) {
    inflate_t *d = m_new0(inflate_t, 1);
    inflate_init(d, data, len);
    size_t size = (len + 15) & ~size_t(15);
    if (size == 0 || size < len) {
        size = 16;
    }
    auto *out = static_cast<uint8_t *>(m_malloc_without_collect(size));
    inflate_set_output(d, out, size);

    int status = 0;
    if (wbits >= 16) {
        status = inflate_parse_gzip_header(d);
    } else if (wbits >= 0) {
        status = inflate_parse_zlib_header(d);
    }
    if (status < 0) {
        raise_status(status);
    }
    while ((status = inflate_run(d)) == INFLATE_OUT_OF_SPACE) {
        size += OUTPUT_STEP;
        out = static_cast<uint8_t *>(m_realloc(out, size));
        inflate_set_output(d, out, size);
    }
    if (status < 0) {
        raise_status(status);
    }
    size_t produced = d->out_pos;
    m_free(d);
    if (produced == 0) {
        m_free(out);
        return ov_obj_new_bytearray(0, nullptr);
    }
    out = static_cast<uint8_t *>(m_realloc(out, produced));
    return ov_obj_new_bytearray_by_ref(produced, out);
}

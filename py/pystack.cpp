// The Python frame stack: a bump allocator over a fixed region, released
// strictly last-in first-out (a non-local exit rewinds it to the level saved
// in its handler). Its used part is a collector root.
#include "py/gc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

void ov_pystack_init(void *start, void *end) {
    OV_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    OV_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    OV_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void *ov_pystack_alloc(size_t n_bytes) {
    n_bytes = (n_bytes + (ov_cfg_pystack_align - 1)) & ~(ov_cfg_pystack_align - 1);
    uint8_t *cur = OV_STATE_THREAD(pystack_cur);
    if (n_bytes > size_t(OV_STATE_THREAD(pystack_end) - cur)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("pystack exhausted"));
    }
    OV_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

void ov_pystack_free(void *ptr) {
    auto *p = static_cast<uint8_t *>(ptr);
    if (p < OV_STATE_THREAD(pystack_start) || p > OV_STATE_THREAD(pystack_cur)) {
        __builtin_trap();  // not a live frame: the stack discipline is broken
    }
    OV_STATE_THREAD(pystack_cur) = p;
}

void ov_pystack_free_all() { OV_STATE_THREAD(pystack_cur) = OV_STATE_THREAD(pystack_start); }

size_t ov_pystack_usage() { return size_t(OV_STATE_THREAD(pystack_cur) - OV_STATE_THREAD(pystack_start)); }

size_t ov_pystack_limit() { return size_t(OV_STATE_THREAD(pystack_end) - OV_STATE_THREAD(pystack_start)); }

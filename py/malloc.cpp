// The allocation wrappers over the collected heap. Memory always comes back
// zeroed from gc_alloc, so M_MALLOC_ENSURE_ZEROED needs no work here. A
// request for 0 bytes gives null and is never an error.
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if ((flags & M_MALLOC_COLLECT) == 0) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

void *m_malloc0(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_ENSURE_ZEROED | M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_COLLECT); }

void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR); }

void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        ov_raise_msg(&ov_type_MemoryError, OV_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    ov_raise_msg_varg(&ov_type_MemoryError, OV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      unsigned(num_bytes));
}

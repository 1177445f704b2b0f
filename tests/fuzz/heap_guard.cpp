// The heap guard of the fuzz build: AddressSanitizer sees the collected heap as
// one big array, so an overrun of a heap block or a read of a freed one goes
// unnoticed. Linked with --wrap for the collector's allocation calls, this
// file poisons, after every allocation, the rest of the block beyond the bytes
// asked for, and every block given back with gc_free or by a shrinking
// realloc; the next allocation of those blocks lifts the poison. Blocks
// reclaimed by a collection stay unpoisoned in the normal build (nothing
// tells the guard about them); the gc-stress build closes them too.
//
// The collector clears and copies block memory itself; build.sh compiles
// py/gc.cpp with gc_memfns.h, which renames its memset and memcpy to the two
// functions below: they lift the poison of the range first.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/ovconfig.h"
#include "py/ovstate.h"

extern "C" {

void *ov_fuzz_gc_memset(void *dst, int c, size_t n) {
    __asan_unpoison_memory_region(dst, n);
    return std::memset(dst, c, n);
}

void *ov_fuzz_gc_memcpy(void *dst, const void *src, size_t n) {
    __asan_unpoison_memory_region(dst, n);
    __asan_unpoison_memory_region(src, n);
    return std::memcpy(dst, src, n);
}

// The collector's own definitions, reached through the linker's --wrap.
void *__real__Z8gc_allocjj(size_t n_bytes, unsigned alloc_flags);
void __real__Z7gc_freePv(void *ptr);
void *__real__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move);

}  // extern "C"

namespace {

void poison(void *start, size_t from, size_t to) {
    if (to > from) {
        __asan_poison_memory_region(static_cast<uint8_t *>(start) + from, to - from);
    }
}

// A live block of n usable bytes: those open, the rest of its blocks closed.
void guard_block(void *p, size_t n) {
    size_t whole = gc_nbytes(p);
    __asan_unpoison_memory_region(p, whole);
    poison(p, n, whole);
}

// With a collection before every allocation (the gc-stress build), closes
// every free block after each allocation: a block the collection reclaimed
// while something still used it is then caught at the next use. Walking from
// the start of each area, a block is either the head of an allocation (its
// tail blocks are skipped with it) or free.
void poison_free_blocks() {
    if constexpr (ov_cfg_gc_stress) {
        for (ov_state_mem_area_t *area = &OV_STATE_MEM(area); area != nullptr; area = area->next) {
            for (uint8_t *b = area->gc_pool_start; b < area->gc_pool_end;) {
                size_t n = gc_nbytes(b);
                if (n == 0) {
                    __asan_poison_memory_region(b, BYTES_PER_BLOCK);
                    n = BYTES_PER_BLOCK;
                }
                b += n;
            }
        }
    }
}

}  // namespace

extern "C" {

void *__wrap__Z8gc_allocjj(size_t n_bytes, unsigned alloc_flags) {
    void *p = __real__Z8gc_allocjj(n_bytes, alloc_flags);
    poison_free_blocks();
    if (p != nullptr) {
        guard_block(p, n_bytes);
    }
    return p;
}

void __wrap__Z7gc_freePv(void *ptr) {
    size_t whole = ptr == nullptr ? 0 : gc_nbytes(ptr);
    __real__Z7gc_freePv(ptr);
    // A locked heap keeps the block until the next collection.
    if (whole != 0 && gc_nbytes(ptr) == 0) {
        poison(ptr, 0, whole);
    }
}

void *__wrap__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move) {
    size_t old_whole = ptr == nullptr ? 0 : gc_nbytes(ptr);
    void *p = __real__Z10gc_reallocPvjb(ptr, n_bytes, allow_move);
    poison_free_blocks();
    if (p != nullptr) {
        guard_block(p, n_bytes);
    }
    if (ptr != nullptr && gc_nbytes(ptr) == 0) {
        poison(ptr, 0, old_whole);  // moved or freed
    } else if (ptr != nullptr && p == ptr) {
        poison(ptr, gc_nbytes(ptr), old_whole);  // shrunk in place
    }
    return p;
}

}  // extern "C"

// Called by the fuzz entry once the input's heap is gone, before the port
// heap is laid out over the same memory again.
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end) {
    __asan_unpoison_memory_region(start, size_t(end - start));
}

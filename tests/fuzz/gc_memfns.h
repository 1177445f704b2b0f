// Force-included into py/gc.cpp by the fuzz build with the heap guard: the
// collector's memset and memcpy become the guard's versions, which lift the
// poison of the range before touching it (see heap_guard.cpp).
#pragma once

#include <cstddef>
#include <cstring>

extern "C" void *ov_fuzz_gc_memset(void *dst, int c, size_t n);
extern "C" void *ov_fuzz_gc_memcpy(void *dst, const void *src, size_t n);
namespace std {
using ::ov_fuzz_gc_memcpy;
using ::ov_fuzz_gc_memset;
}  // namespace std
#define memset ov_fuzz_gc_memset
#define memcpy ov_fuzz_gc_memcpy

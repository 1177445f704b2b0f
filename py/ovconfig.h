// py/ovconfig.h: build settings of the interpreter core.
// Every setting is a macro a board may override, mirrored once into a typed
// constant so code branches on it with `if constexpr` and stays compiled in
// every configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef ORVANE_ALLOC_QSTR_ENTRIES_INIT
#define ORVANE_ALLOC_QSTR_ENTRIES_INIT (10)
#endif
#ifndef ORVANE_ALLOC_QSTR_CHUNK_INIT
#define ORVANE_ALLOC_QSTR_CHUNK_INIT (128)
#endif
#ifndef ORVANE_ALLOC_GC_STACK_SIZE
#define ORVANE_ALLOC_GC_STACK_SIZE (64)
#endif
#ifndef ORVANE_PYSTACK_ALIGN
#define ORVANE_PYSTACK_ALIGN (8)
#endif
#ifndef ORVANE_GC_STRESS
#define ORVANE_GC_STRESS (0)
#endif

inline constexpr size_t ov_cfg_alloc_qstr_entries_init = ORVANE_ALLOC_QSTR_ENTRIES_INIT;
inline constexpr size_t ov_cfg_alloc_qstr_chunk_init = ORVANE_ALLOC_QSTR_CHUNK_INIT;
inline constexpr size_t ov_cfg_alloc_gc_stack_size = ORVANE_ALLOC_GC_STACK_SIZE;
inline constexpr size_t ov_cfg_pystack_align = ORVANE_PYSTACK_ALIGN;
// Collect before every allocation: a test-only mode that exposes missing roots.
inline constexpr bool ov_cfg_gc_stress = ORVANE_GC_STRESS;

#ifdef ORVANE_SANITIZE
inline constexpr bool ov_cfg_sanitize = true;
#else
inline constexpr bool ov_cfg_sanitize = false;
#endif

static_assert(sizeof(void *) == 4, "the value word holds a pointer: build 32-bit");
static_assert(sizeof(size_t) == 4 && sizeof(int) == 4);

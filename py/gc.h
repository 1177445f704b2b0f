// py/gc.h: the collected heap.
// The heap is a list of areas. Each area is a pool of 16-byte blocks preceded
// by three tables: allocation (2 bits a block: free, head, tail, mark),
// finaliser (1 bit a block) and collect (1 bit a block: scan the contents).
// The first area is given at interpreter start; more are taken from the port
// heap when a collection frees too little, and given back once empty. Roots
// are the global state, the Python frame stack, the registers and the C stack,
// scanned conservatively: only a word pointing exactly at a head keeps an
// allocation alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/ovconfig.h"

inline constexpr size_t BYTES_PER_BLOCK = 16;
inline constexpr size_t BLOCKS_PER_ATB = 4;
inline constexpr size_t BLOCKS_PER_FTB = 8;
inline constexpr size_t BLOCKS_PER_CTB = 8;

enum : unsigned {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,
    GC_ALLOC_FLAG_DO_NOT_COLLECT = 2,
};

inline constexpr uint16_t GC_COLLECT_FLAG = 1;
inline constexpr unsigned GC_LOCK_DEPTH_SHIFT = 1;

struct ov_state_mem_area_t {
    ov_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};
static_assert(sizeof(ov_state_mem_area_t) == 36, "an added area keeps this record at its start");

struct gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
};

void gc_init(void *start, void *end);
void gc_deinit();

void gc_lock();
void gc_unlock();
bool gc_is_locked();
bool gc_alloc_possible();
bool gc_ptr_on_heap(const void *ptr);

[[nodiscard]] void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void gc_free(void *ptr);
[[nodiscard]] void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
size_t gc_nbytes(const void *ptr);

void gc_collect();
void gc_collect_start();
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end();

void gc_info(gc_info_t *info);
size_t gc_get_max_new_split();
// Prints the heap statistics (and, with `full`, a block map) to the console.
void gc_dump_info(bool full);

// Provided by the port and the supervisor: extra roots (background callbacks,
// exit callbacks, USB devices). The default adds nothing.
void gc_collect_port_roots();
// Run when gc_alloc finds no heap at all: restarts into safe mode on the board.
[[noreturn]] void gc_alloc_outside_vm();

// ---- the Python frame stack ---------------------------------------------------

void ov_pystack_init(void *start, void *end);
void *ov_pystack_alloc(size_t n_bytes);
void ov_pystack_free(void *ptr);
void ov_pystack_free_all();
size_t ov_pystack_usage();
size_t ov_pystack_limit();

// ---- the C-stack depth check --------------------------------------------------

void ov_stack_ctrl_init();
void ov_stack_set_top(void *top);
void ov_stack_set_limit(size_t limit);
size_t ov_stack_usage();
void ov_cstack_check();

// The guard word at the C stack's lowest address (the supervisor writes it
// at boot). stack_ok: it is intact. assert_heap_ok: an overwritten guard
// restarts the board into safe mode (stack overflow). Without a supervisor
// (host programs, tests) the guard always reads intact.
bool stack_ok();
void assert_heap_ok();

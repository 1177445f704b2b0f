// The collected heap: mark and sweep over 16-byte blocks, with conservative
// root scanning.
//
// Each area is laid out as [ATB | gap byte | FTB | CTB | slack | pool]. The
// allocation table (ATB) gives every block two bits (free, head, tail, mark),
// four blocks a byte; the finaliser (FTB) and collect (CTB) tables give every
// block one bit. Only a head's FTB and CTB bits mean anything.
//
// Marking never recurses: a head found through a scanned word is marked and
// pushed on a fixed 64-entry stack; when the stack is full the overflow flag
// is set and the whole heap is rescanned for marked heads afterwards, which
// finds the children that could not be pushed. The cost is time, not memory.
#include "py/gc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "shared-module/atexit/__init__.h"
#include "supervisor/background_callback.h"
#include "supervisor/port_heap.h"

#if defined(ORVANE_SANITIZE) || defined(__SANITIZE_ADDRESS__)
// The scan reads every word of the stack, including the guard zones the
// address sanitiser poisons around locals.
#define GC_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define GC_NO_SANITIZE_ADDRESS
#endif

namespace {

// AT_FREE must stay zero: area_init clears the table to make every block free, and gc_find_run
// tests for zero bits. AT_MARK lives only during a collection, since gc_sweep turns each mark back
// into a head. The values also index the letters in gc_dump_info.
enum : uint8_t {
    AT_FREE = 0,
    AT_HEAD = 1,
    AT_TAIL = 2,
    AT_MARK = 3,
};

// An added area carries its own record at the front of its port heap block, ahead of its tables.
// The first area's record sits in the interpreter state instead.
constexpr size_t AREA_RECORD_BYTES = sizeof(ov_state_mem_area_t);
// What one ATB byte costs in bits: itself, its blocks' FTB and CTB bits, and
// the four blocks of pool it describes.
constexpr size_t AREA_BITS_PER_ATB_BYTE =
    8 + BLOCKS_PER_ATB * 8 / BLOCKS_PER_FTB + BLOCKS_PER_ATB * 8 / BLOCKS_PER_CTB + BLOCKS_PER_ATB * BYTES_PER_BLOCK * 8;
// With four blocks to an ATB byte the sum is 8 + 4 + 4 + 512 = 528 bits, so 66 bytes of area buy
// 64 bytes of pool.
static_assert(AREA_BITS_PER_ATB_BYTE == 528);
constexpr size_t GC_STACK_SIZE = ov_cfg_alloc_gc_stack_size;

// Programming errors (freeing what is not an allocation, a corrupt table)
// stop the program: nothing after them can be trusted.
[[noreturn]] void gc_fatal(const char *what) {
    std::fprintf(stderr, "fatal heap error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
// Unlike assert(), this check does not depend on NDEBUG, and the text of the failed condition
// becomes the message.
#define GC_ASSERT(cond) ((cond) ? void(0) : gc_fatal(#cond))

ov_state_mem_area_t *first_area() { return &OV_STATE_MEM(area); }

// The count is a multiple of four, because an area holds whole ATB bytes.
size_t area_blocks(const ov_state_mem_area_t *area) { return area->gc_alloc_table_byte_len * BLOCKS_PER_ATB; }

// Block 6 lives in byte 6 / 4 = 1 at shift 2 * (6 % 4) = 4. The index is not checked, so callers
// keep block below area_blocks().
unsigned atb_get(const ov_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3u;
}
void atb_set(ov_state_mem_area_t *area, size_t block, unsigned kind) {
    uint8_t &byte = area->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    byte = uint8_t((byte & ~(3u << shift)) | (kind << shift));
}

// Bits run from the lowest upwards: block 10 is bit 2 of byte 1. The collect table below uses the
// same arithmetic.
bool ftb_get(const ov_state_mem_area_t *area, size_t block) {
    return (area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1u;
}
void ftb_set(ov_state_mem_area_t *area, size_t block) {
    area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] |= uint8_t(1u << (block % BLOCKS_PER_FTB));
}
void ftb_clear(ov_state_mem_area_t *area, size_t block) {
    area->gc_finaliser_table_start[block / BLOCKS_PER_FTB] &= uint8_t(~(1u << (block % BLOCKS_PER_FTB)));
}

bool ctb_get(const ov_state_mem_area_t *area, size_t block) {
    return (area->gc_collect_table_start[block / BLOCKS_PER_CTB] >> (block % BLOCKS_PER_CTB)) & 1u;
}
void ctb_set(ov_state_mem_area_t *area, size_t block) {
    area->gc_collect_table_start[block / BLOCKS_PER_CTB] |= uint8_t(1u << (block % BLOCKS_PER_CTB));
}
void ctb_clear(ov_state_mem_area_t *area, size_t block) {
    area->gc_collect_table_start[block / BLOCKS_PER_CTB] &= uint8_t(~(1u << (block % BLOCKS_PER_CTB)));
}

uint8_t *block_ptr(const ov_state_mem_area_t *area, size_t block) { return area->gc_pool_start + block * BYTES_PER_BLOCK; }

// The range is half open, so an empty area, whose pool start and end are equal, matches no
// address.
bool in_pool(const ov_state_mem_area_t *area, uintptr_t p) {
    return p >= reinterpret_cast<uintptr_t>(area->gc_pool_start) && p < reinterpret_cast<uintptr_t>(area->gc_pool_end);
}

// The area whose pool holds p, or null.
ov_state_mem_area_t *area_of(uintptr_t p) {
    for (ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (in_pool(area, p)) {
            return area;
        }
    }
    return nullptr;
}

// The caller must already know that p lies in this area's pool, otherwise the subtraction gives a
// meaningless index. An address inside a block rounds down to that block, so callers that need an
// exact block start test the low bits themselves.
size_t block_of(const ov_state_mem_area_t *area, uintptr_t p) {
    return (p - reinterpret_cast<uintptr_t>(area->gc_pool_start)) / BYTES_PER_BLOCK;
}

// Blocks of the allocation whose head is `block`: the head and its tails.
size_t alloc_len(const ov_state_mem_area_t *area, size_t block) {
    size_t end = block + 1;
    // An allocation may end at the last block of the pool, where no free block or new head follows
    // to stop the loop; the limit stops it.
    size_t limit = area_blocks(area);
    while (end < limit && atb_get(area, end) == AT_TAIL) {
        ++end;
    }
    return end - block;
}

// The hint is an ATB byte index below which there is no free block. Freeing block 9 lowers a hint
// of 5 to 9 / 4 = 2, while a hint of 1 stays. Any code that frees blocks has to call this or reset
// the hint, or gc_find_run will pass over the space.
void lower_hint(ov_state_mem_area_t *area, size_t block) {
    if (block / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

// Lay out an area over [start, end) with its record at `area`.
void area_init(ov_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    // The pool is measured back from the end in whole blocks, so aligning the end aligns every
    // block. The marking code relies on this when it rejects addresses with low bits set. The
    // start needs no alignment of its own.
    end = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t(BYTES_PER_BLOCK - 1));
    size_t total = end > start ? size_t(end - start) : 0;
    // One byte is held back for the gap byte. For 1024 bytes this gives 1023 * 8 / 528 = 15 ATB
    // bytes, hence 60 blocks or 960 bytes of pool. The tables take 15 + 1 + 8 + 8 = 32 bytes, and
    // the remaining 32 are slack.
    size_t atb_len = total > 0 ? (total - 1) * 8 / AREA_BITS_PER_ATB_BYTE : 0;
    size_t bit_table_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + bit_table_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    if (atb_len == 0) {
        // Too small for a single block: an empty area, so that every
        // allocation grows the heap from the port heap.
        area->gc_finaliser_table_start = area->gc_collect_table_start = start;
        // Equal bounds keep area_of() from matching here, and the zero table length makes
        // gc_find_run skip to the next area. The pool start is still the given address rather than
        // null, which is what gc_alloc_possible() looks at.
        area->gc_pool_start = area->gc_pool_end = start;
        area->gc_last_free_atb_index = 0;
        area->gc_last_used_block = 0;
        return;
    }
    // The table size is rounded down and the bit tables are rounded up, so the fit is checked here
    // before anything is written.
    GC_ASSERT(area->gc_pool_start >= area->gc_collect_table_start + bit_table_len);
    // Only the tables are cleared. The pool keeps whatever it held, because gc_alloc clears the
    // blocks it hands out.
    std::memset(start, 0, atb_len + 1 + 2 * bit_table_len);
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
}

// Bytes an added area needs for n blocks, its record and tables included.
size_t area_bytes_for(size_t n_blocks) {
    // Round up to whole ATB bytes. For 5 blocks n4 is 8, and the sum is 128 + 2 + 2 + 68 = 200,
    // which the last line rounds down to 192.
    size_t n4 = (n_blocks + 3) & ~size_t(3);
    size_t bytes = BYTES_PER_BLOCK * n4 + (n_blocks + 3) / 4 + 2 * ((n4 + 7) / 8) + 68;
    return bytes & ~(BYTES_PER_BLOCK - 1);
}

// Take a new area from the port heap, big enough for n_blocks and at least
// as big as the heap so far (when the port has that much).
bool gc_try_add_area(size_t n_blocks) {
    size_t needed = area_bytes_for(n_blocks);
    // The port must be able to give the whole request in one piece, since an allocation cannot
    // span two areas.
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    size_t total_blocks = 0;
    ov_state_mem_area_t *last = first_area();
    for (ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        total_blocks += area_blocks(area);
        last = area;
    }
    // Asking for as much as all present areas together roughly doubles the heap each time, which
    // keeps the list of areas short. The cap below lets a smaller area through when the port has
    // less, but never less than this request needs.
    size_t want = area_bytes_for(total_blocks);
    if (want < needed) {
        want = needed;
    }
    if (want > avail) {
        want = avail;
    }
    auto *mem = static_cast<uint8_t *>(port_malloc(want, false));
    if (mem == nullptr) {
        return false;
    }
    // The record is at the very start of the port block, so the area pointer is also the pointer
    // that gc_sweep later gives to port_free.
    auto *area = reinterpret_cast<ov_state_mem_area_t *>(mem);
    area_init(area, mem + AREA_RECORD_BYTES, mem + want);
    // Appending keeps the first area at the head of the list, where gc_sweep expects the one area
    // it must not free. It also means that a search starting at gc_last_free_area and going
    // forwards reaches the new area.
    last->next = area;
    return true;
}

// First fit from the areas' hints; false if no area has a long enough run.
bool gc_find_run(size_t n_blocks, ov_state_mem_area_t **found_area, size_t *found_end) {
    for (ov_state_mem_area_t *area = OV_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        // The run starts again in each area, as neighbours in the list are not neighbours in
        // memory.
        size_t run = 0;
        const uint8_t *atb = area->gc_alloc_table_start;
        for (size_t i = area->gc_last_free_atb_index; i < area->gc_alloc_table_byte_len; ++i) {
            unsigned a = atb[i];
            for (unsigned j = 0; j < BLOCKS_PER_ATB; ++j) {
                if ((a & (3u << (2 * j))) == 0) {
                    // The search stops at the last block of the run, and that is the index
                    // returned; gc_alloc works back from it to the head.
                    if (++run >= n_blocks) {
                        *found_area = area;
                        *found_end = i * BLOCKS_PER_ATB + j;
                        return true;
                    }
                } else {
                    run = 0;
                }
            }
        }
    }
    return false;
}

// ---- marking -------------------------------------------------------------------

void gc_mark_subtree(ov_state_mem_area_t *area, size_t block);

// A word marks something only when it points exactly at an unmarked head.
GC_NO_SANITIZE_ADDRESS inline void gc_mark_word(uintptr_t p) {
    // Blocks start on 16-byte boundaries, so this cheap test drops most non-pointers before the
    // walk over the areas. It also means that a pointer into the middle of an allocation does not
    // keep it alive.
    if ((p & (BYTES_PER_BLOCK - 1)) != 0) {
        return;
    }
    ov_state_mem_area_t *area = area_of(p);
    if (area == nullptr) {
        return;
    }
    size_t block = block_of(area, p);
    // A free block, a tail or a head that is already marked is ignored, so meeting the same
    // address many times costs little and does no harm.
    if (atb_get(area, block) == AT_HEAD) {
        atb_set(area, block, AT_MARK);
        gc_mark_subtree(area, block);
    }
}

// Mark everything reachable from an already marked head.
void gc_mark_subtree(ov_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        size_t n_blocks = alloc_len(area, block);
        GC_ASSERT(block_ptr(area, block + n_blocks) <= area->gc_pool_end);
        // An allocation whose collect bit is clear is itself kept, but its words are not searched.
        // A pointer held only in such memory does not keep its target alive.
        if (ctb_get(area, block)) {
            const uintptr_t *words = reinterpret_cast<const uintptr_t *>(block_ptr(area, block));
            size_t n_words = n_blocks * BYTES_PER_BLOCK / sizeof(uintptr_t);
            for (size_t i = 0; i < n_words; ++i) {
                uintptr_t p = words[i];
                if ((p & (BYTES_PER_BLOCK - 1)) != 0) {
                    continue;
                }
                ov_state_mem_area_t *child_area = area_of(p);
                if (child_area == nullptr) {
                    continue;
                }
                size_t child = block_of(child_area, p);
                if (atb_get(child_area, child) != AT_HEAD) {
                    continue;
                }
                // The child is marked before it is pushed, so it is pushed at most once and cycles
                // come to an end.
                atb_set(child_area, child, AT_MARK);
                if (sp < GC_STACK_SIZE) {
                    OV_STATE_MEM(gc_block_stack)[sp] = child;
                    OV_STATE_MEM(gc_area_stack)[sp] = child_area;
                    ++sp;
                } else {
                    // The child is marked but its own children have not been looked at. Setting
                    // the flag makes gc_deal_with_stack_overflow visit it again.
                    OV_STATE_MEM(gc_stack_overflow) = true;
                }
            }
        }
        // An empty stack means this subtree is done. The stack arrays are shared state, but each
        // call starts at zero and drains what it pushed, so calls made one after another do not
        // disturb each other.
        if (sp == 0) {
            return;
        }
        --sp;
        block = OV_STATE_MEM(gc_block_stack)[sp];
        area = OV_STATE_MEM(gc_area_stack)[sp];
    }
}

// The flag is cleared before the pass because the pass itself may overflow and need another one.
// The loop ends because the flag is set only after a new head has been marked, and the number of
// heads is finite.
void gc_deal_with_stack_overflow() {
    while (OV_STATE_MEM(gc_stack_overflow)) {
        OV_STATE_MEM(gc_stack_overflow) = false;
        for (ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
            size_t n = area_blocks(area);
            for (size_t block = 0; block < n; ++block) {
                if (atb_get(area, block) == AT_MARK) {
                    gc_mark_subtree(area, block);
                }
            }
        }
    }
}

// ---- the root scan of the registers and the C stack ----------------------------

#if defined(__i386__)
constexpr size_t GC_NUM_REGS = 4;
// The registers saved are those a called function must preserve, so they may still hold a caller's
// only pointer to an object. The memory clobber tells the compiler that the regs array is written
// here.
#define GC_SPILL_REGS(regs, sp)                                          \
    __asm__ volatile("movl %%ebx, 0(%1)\n\t"                             \
                     "movl %%esi, 4(%1)\n\t"                             \
                     "movl %%edi, 8(%1)\n\t"                             \
                     "movl %%ebp, 12(%1)\n\t"                            \
                     "movl %%esp, %0"                                    \
                     : "=&r"(sp)                                         \
                     : "r"(regs)                                         \
                     : "memory")
#elif defined(__x86_64__)
constexpr size_t GC_NUM_REGS = 6;
#define GC_SPILL_REGS(regs, sp)                                          \
    __asm__ volatile("movq %%rbx, 0(%1)\n\t"                             \
                     "movq %%rbp, 8(%1)\n\t"                             \
                     "movq %%r12, 16(%1)\n\t"                            \
                     "movq %%r13, 24(%1)\n\t"                            \
                     "movq %%r14, 32(%1)\n\t"                            \
                     "movq %%r15, 40(%1)\n\t"                            \
                     "movq %%rsp, %0"                                    \
                     : "=&r"(sp)                                         \
                     : "r"(regs)                                         \
                     : "memory")
#elif defined(__arm__)
constexpr size_t GC_NUM_REGS = 10;
// The stack pointer is copied to the output register before the last store through the regs
// pointer. The early-clobber mark keeps the two in different registers; without it the last store
// could go to the wrong address.
#define GC_SPILL_REGS(regs, sp)                                          \
    __asm__ volatile("str r4, [%1, #0]\n\t"                              \
                     "str r5, [%1, #4]\n\t"                              \
                     "str r6, [%1, #8]\n\t"                              \
                     "str r7, [%1, #12]\n\t"                             \
                     "str r8, [%1, #16]\n\t"                             \
                     "str r9, [%1, #20]\n\t"                             \
                     "str r10, [%1, #24]\n\t"                            \
                     "str r11, [%1, #28]\n\t"                            \
                     "str r12, [%1, #32]\n\t"                            \
                     "mov %0, sp\n\t"                                    \
                     "str %0, [%1, #36]"                                 \
                     : "=&r"(sp)                                         \
                     : "r"(regs)                                         \
                     : "memory")
#else
// Elsewhere: make the compiler save every callee-saved register in this
// frame, and scan from a frame below it so that the save area is covered.
__attribute__((noinline)) uintptr_t gc_frame_below() { return uintptr_t(__builtin_frame_address(0)); }
constexpr size_t GC_NUM_REGS = 1;
// No register values are stored in the array here, so its one word is set to zero to give the scan
// a defined value to read. The saved registers are found on the stack instead.
#define GC_SPILL_REGS(regs, sp)  \
    do {                         \
        __builtin_unwind_init(); \
        (regs)[0] = 0;           \
        (sp) = gc_frame_below(); \
    } while (0)
#endif

// The upper bound is exclusive and both pointers must be word aligned. A word is taken as a
// possible pointer whatever its type, so an integer that equals a block address can keep that
// block alive.
GC_NO_SANITIZE_ADDRESS void gc_scan_words(const uintptr_t *lo, const uintptr_t *hi) {
    for (const uintptr_t *p = lo; p < hi; ++p) {
        gc_mark_word(*p);
    }
}

// The callers' callee-saved registers are either still in registers (spilled
// here) or saved in the frames above; both are scanned, up to the recorded
// stack top. The stack pointer is read directly, so the scan does not depend
// on where the compiler or a sanitiser puts this function's locals.
__attribute__((noinline)) GC_NO_SANITIZE_ADDRESS void gc_collect_regs_and_stack() {
    uintptr_t regs[GC_NUM_REGS];
    uintptr_t sp;
    GC_SPILL_REGS(regs, sp);
    gc_scan_words(regs, regs + GC_NUM_REGS);
    // The stack grows down, so the live part runs from the stack pointer up to the recorded top.
    // With no recorded top the stack is not scanned, and objects held only there would be swept.
    auto *top = reinterpret_cast<const uintptr_t *>(OV_STATE_THREAD(stack_top));
    auto *lo = reinterpret_cast<const uintptr_t *>(sp & ~uintptr_t(sizeof(uintptr_t) - 1));
    if (top != nullptr && lo < top) {
        gc_scan_words(lo, top);
    }
}

// Start a collection without scanning anything.
void gc_collect_begin() {
    // Collections do not nest: a second one would reuse the mark bits and the mark stack of the
    // first. The flag shares a word with the lock depth, so while it is set gc_alloc returns null,
    // whereas gc_free still works.
    GC_ASSERT((OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) == 0);
    OV_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    OV_STATE_MEM(gc_stack_overflow) = false;
}

// ---- finalisers and sweep ------------------------------------------------------

// An exception from __del__ (or from looking it up) cannot go anywhere: it is
// reported and the collection goes on.
void gc_run_finaliser(void *obj) {
    nlr_try(
        [&] {
            // The slots start as null so that a type without __del__ can be told apart after the
            // lookup, and is then skipped quietly.
            ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
            ov_load_method_maybe(ov_obj_from_ptr(obj), OV_QSTR___del__, dest);
            if (dest[0] != OV_OBJ_NULL) {
                ov_call_method_n_kw(0, 0, dest);
            }
        },
        [](void *exc) { ov_obj_print_exception(&ov_plat_print, ov_obj_from_ptr(exc)); });
}

// This runs after marking and before the sweep, so a block still shown as a head is unreachable
// but its memory is intact. Finalisers go in block order within each area, not in order of who
// refers to whom, so an object may be finalised after something it points to.
void gc_run_finalisers() {
    for (ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        size_t n_bytes = (area_blocks(area) + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
        size_t last = area->gc_last_used_block / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last && i < n_bytes; ++i) {
            // This is a copy, and a finaliser may free other blocks while the loop uses it. The
            // head test below catches that, because gc_free has by then turned the block to
            // AT_FREE.
            uint8_t bits = area->gc_finaliser_table_start[i];
            if (bits == 0) {
                continue;
            }
            for (unsigned j = 0; j < BLOCKS_PER_FTB; ++j) {
                if ((bits & (1u << j)) == 0) {
                    continue;
                }
                size_t block = i * BLOCKS_PER_FTB + j;
                if (atb_get(area, block) != AT_HEAD) {
                    continue;  // reachable (marked), or a stale bit
                }
                void *obj = block_ptr(area, block);
                // The first word is the object's type. It is still null if the object was
                // allocated but never filled in, and then there is no __del__ to look up.
                if (*static_cast<void **>(obj) != nullptr) {
                    gc_run_finaliser(obj);
                }
                // The sweep does not touch the finaliser table, so the bit has to go here. Left
                // set, it would apply to the next allocation whose head lands on this block.
                ftb_clear(area, block);
            }
        }
    }
}

// Tails carry no mark of their own, so the freeing flag remembers the fate of the last head. The
// kinds mark, tail, head, tail, tail become head, tail, free, free, free.
void gc_sweep() {
    ov_state_mem_area_t *prev = nullptr;
    ov_state_mem_area_t *area = first_area();
    while (area != nullptr) {
        // The link is read first because the record lies inside the memory that port_free gives
        // back.
        ov_state_mem_area_t *next = area->next;
        bool freeing = false;
        bool kept_any = false;
        size_t last_kept = 0;
        // Blocks above gc_last_used_block are free, so the sweep can stop there. The value may be
        // higher than needed after a gc_free, and is brought down to the last kept block below.
        size_t end = area->gc_last_used_block;
        size_t n = area_blocks(area);
        for (size_t block = 0; block <= end && block < n; ++block) {
            switch (atb_get(area, block)) {
                case AT_HEAD:
                    atb_set(area, block, AT_FREE);
                    freeing = true;
                    break;
                case AT_TAIL:
                    if (freeing) {
                        atb_set(area, block, AT_FREE);
                    } else {
                        kept_any = true;
                        last_kept = block;
                    }
                    break;
                case AT_MARK:
                    atb_set(area, block, AT_HEAD);
                    freeing = false;
                    kept_any = true;
                    last_kept = block;
                    break;
                default:
                    break;
            }
        }
        area->gc_last_used_block = last_kept;
        // A null prev means the first area, whose record is part of the state and which must stay.
        // Any later area with nothing left in it is unlinked and returned to the port.
        if (!kept_any && prev != nullptr) {
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
    // Space may have opened anywhere, and the area remembered here may just have been freed, so
    // the search goes back to the very beginning.
    OV_STATE_MEM(gc_last_free_area) = first_area();
    for (area = first_area(); area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
}

}  // namespace

// ---- collector -----------------------------------------------------------------

void gc_init(void *start, void *end) {
    // The first area uses the caller's range for its tables and pool. The caller keeps that
    // memory; the sweep never passes it to port_free.
    area_init(first_area(), static_cast<uint8_t *>(start), static_cast<uint8_t *>(end));
    OV_STATE_MEM(gc_last_free_area) = first_area();
    OV_STATE_MEM(gc_stack_overflow) = false;
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    OV_STATE_THREAD(gc_lock_depth) = 0;
}

// A null gc_last_free_area marks a heap that is already closed, which makes a second call
// harmless.
void gc_deinit() {
    if (OV_STATE_MEM(gc_last_free_area) == nullptr) {
        return;
    }
    // No roots: every finaliser runs and every added area goes back.
    gc_collect_begin();
    gc_collect_end();
    // Clearing the record also makes the pool start null, so gc_alloc_possible() turns false and
    // gc_ptr_on_heap() finds nothing.
    std::memset(static_cast<void *>(first_area()), 0, sizeof(ov_state_mem_area_t));
    // From here on an allocation is a use of the heap outside an interpreter run.
    OV_STATE_MEM(gc_last_free_area) = nullptr;
}

// Locks nest, and each gc_lock needs its own gc_unlock. The depth is counted above the collect
// flag's bit, so one comparison with zero covers both an explicit lock and a running collection.
void gc_lock() { OV_STATE_THREAD(gc_lock_depth) += 1u << GC_LOCK_DEPTH_SHIFT; }
void gc_unlock() { OV_STATE_THREAD(gc_lock_depth) -= 1u << GC_LOCK_DEPTH_SHIFT; }
bool gc_is_locked() { return OV_STATE_THREAD(gc_lock_depth) != 0; }
bool gc_alloc_possible() { return OV_STATE_MEM(area).gc_pool_start != nullptr; }
bool gc_ptr_on_heap(const void *ptr) { return area_of(reinterpret_cast<uintptr_t>(ptr)) != nullptr; }

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    // Sizes round up to whole blocks: 17 bytes take two. A request for zero bytes gives null,
    // which callers must not take for a full heap.
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (n_blocks == 0 || OV_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (OV_STATE_MEM(gc_last_free_area) == nullptr) {
        gc_alloc_outside_vm();
    }
    if constexpr (ov_cfg_gc_stress) {
        if (OV_STATE_MEM(gc_auto_collect_enabled)) {
            gc_collect();
        }
    }
    // With automatic collection off, the collection counts as done already, so a full heap goes
    // straight to growing.
    bool collected = OV_STATE_MEM(gc_auto_collect_enabled) == 0;
    bool added = false;
    ov_state_mem_area_t *area;
    size_t end_block;
    // The order is search, collect, search, grow, search, give up. Each remedy is tried at most
    // once, so the loop ends. Collecting comes first so that the heap grows only when reclaimed
    // space is not enough.
    while (!gc_find_run(n_blocks, &area, &end_block)) {
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (!added && gc_try_add_area(n_blocks)) {
            added = true;
        } else {
            return nullptr;
        }
    }
    size_t start_block = end_block + 1 - n_blocks;
    // A one-block search takes the first free block it meets, so nothing before it is free and the
    // hint may move up. A longer request may have passed smaller holes and must leave the hint
    // alone. After block 5 the hint is 6 / 4 = 1, since blocks 6 and 7 share that byte.
    if (n_blocks == 1) {
        OV_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
    }
    // The sweep and the finaliser pass stop at gc_last_used_block, so it must never be lower than
    // a block in use.
    if (area->gc_last_used_block < end_block) {
        area->gc_last_used_block = end_block;
    }
    atb_set(area, start_block, AT_HEAD);
    for (size_t b = start_block + 1; b <= end_block; ++b) {
        atb_set(area, b, AT_TAIL);
    }
    void *ret = block_ptr(area, start_block);
    // Whole blocks are cleared, including the bytes past n_bytes. Old pointers left there would be
    // scanned by the collector and could keep dead objects alive.
    std::memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        *static_cast<void **>(ret) = nullptr;  // no type yet: nothing to finalise
        ftb_set(area, start_block);
    }
    // The bit is written in both cases because a former allocation at this block may have left it
    // either way.
    if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
        ctb_clear(area, start_block);
    } else {
        ctb_set(area, start_block);
    }
    return ret;
}

void gc_free(void *ptr) {
    if ((OV_STATE_THREAD(gc_lock_depth) & ~GC_COLLECT_FLAG) != 0) {
        return;  // reclaimed by the next collection instead
    }
    if (ptr == nullptr) {
        return;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    ov_state_mem_area_t *area = area_of(p);
    GC_ASSERT(area != nullptr && (p & (BYTES_PER_BLOCK - 1)) == 0);
    size_t block = block_of(area, p);
    unsigned kind = atb_get(area, block);
    // A marked block is a legal argument only during a collection, when a finaliser may free
    // something that is still reachable. A tail or a free block means a wrong pointer or a second
    // free, and stops the program.
    GC_ASSERT(kind == AT_HEAD || (kind == AT_MARK && (OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0));
    ftb_clear(area, block);
    // Searches only go forwards from gc_last_free_area, and the freed block may lie in an earlier
    // area. Starting again from the first area makes sure it can be found.
    if (area != OV_STATE_MEM(gc_last_free_area)) {
        OV_STATE_MEM(gc_last_free_area) = first_area();
    }
    lower_hint(area, block);
    // The length has to be taken before the blocks are cleared, as it is worked out from the tail
    // entries.
    size_t n = alloc_len(area, block);
    for (size_t b = block; b < block + n; ++b) {
        atb_set(area, b, AT_FREE);
    }
}

// The answer is the room in whole blocks, not the size asked for: an allocation of 20 bytes
// reports 32. A pointer off the heap, inside a block, or to a tail or free block gives 0.
size_t gc_nbytes(const void *ptr) {
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    ov_state_mem_area_t *area = area_of(p);
    if (area == nullptr || (p & (BYTES_PER_BLOCK - 1)) != 0) {
        return 0;
    }
    size_t block = block_of(area, p);
    unsigned kind = atb_get(area, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return alloc_len(area, block) * BYTES_PER_BLOCK;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (OV_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    ov_state_mem_area_t *area = area_of(p);
    GC_ASSERT(area != nullptr && (p & (BYTES_PER_BLOCK - 1)) == 0);
    size_t block = block_of(area, p);
    // The lock test above has ruled out a running collection, so a live allocation can only show
    // as a head here.
    GC_ASSERT(atb_get(area, block) == AT_HEAD);

    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t limit = area_blocks(area);
    size_t n_blocks = alloc_len(area, block);
    size_t n_free = 0;
    // Counting stops as soon as there is enough. To grow from 3 blocks to 5, at most two free
    // neighbours are counted.
    for (size_t b = block + n_blocks; b < limit && n_blocks + n_free < new_blocks; ++b) {
        if (atb_get(area, b) != AT_FREE) {
            break;
        }
        ++n_free;
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    // Shrinking frees the end of the allocation and leaves the head, so the pointer and the
    // finaliser and collect bits stay valid.
    if (new_blocks < n_blocks) {
        for (size_t b = block + new_blocks; b < block + n_blocks; ++b) {
            atb_set(area, b, AT_FREE);
        }
        if (area != OV_STATE_MEM(gc_last_free_area)) {
            OV_STATE_MEM(gc_last_free_area) = first_area();
        }
        lower_hint(area, block + new_blocks);
        return ptr;
    }
    // Growing in place turns the free neighbours into tails. The added blocks are cleared just as
    // gc_alloc would do, so callers see zeros and the collector finds no old pointers.
    if (n_blocks + n_free >= new_blocks) {
        for (size_t b = block + n_blocks; b < block + new_blocks; ++b) {
            GC_ASSERT(atb_get(area, b) == AT_FREE);
            atb_set(area, b, AT_TAIL);
        }
        if (area->gc_last_used_block < block + new_blocks - 1) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        std::memset(block_ptr(area, block + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    // Both table bits belong to the old head, so they are turned back into flags and the new head
    // gets the same treatment from the collector.
    unsigned flags = 0;
    if (ftb_get(area, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!ctb_get(area, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    // A move happens only when the new allocation has more blocks, so copying all the old blocks
    // fits. It also fills in the type word that gc_alloc set to null.
    std::memcpy(moved, ptr, n_blocks * BYTES_PER_BLOCK);
    // Freeing the old head clears its finaliser bit, so __del__ will not run for the abandoned
    // copy. On failure above the old block is untouched and still belongs to the caller.
    gc_free(ptr);
    return moved;
}

void gc_collect() {
    gc_collect_start();
    gc_collect_regs_and_stack();
    // The word after vfs_mount_table is the open interned-string chunk.
    gc_collect_root(reinterpret_cast<void **>(&OV_STATE_VM(vfs_mount_table)), 4);
    // Anything reachable only from outside the scanned state and the stack must be reported here,
    // before gc_collect_end, or it will be swept.
    gc_collect_port_roots();
    gc_collect_end();
}

void gc_collect_start() {
    // From here until gc_collect_end allocation is refused, so the two must be paired. Further
    // roots are added in between with gc_collect_root or gc_collect_ptr.
    gc_collect_begin();
    // The root words run from the thread part into the VM part of the state.
    uintptr_t lo = reinterpret_cast<uintptr_t>(&OV_STATE_THREAD(dict_locals));
    uintptr_t hi = reinterpret_cast<uintptr_t>(&OV_STATE_VM(vfs_mount_table)) + sizeof(void *);
    gc_collect_root(reinterpret_cast<void **>(lo), (hi - lo) / sizeof(void *));
    // Only the used part of the Python stack is scanned, up to but not including pystack_cur.
    // Words above it are left over from finished calls.
    auto *ps_lo = reinterpret_cast<void **>(OV_STATE_THREAD(pystack_start));
    auto *ps_hi = reinterpret_cast<void **>(OV_STATE_THREAD(pystack_cur));
    if (ps_lo != nullptr && ps_lo < ps_hi) {
        gc_collect_root(ps_lo, size_t(ps_hi - ps_lo));
    }
}

GC_NO_SANITIZE_ADDRESS void gc_collect_root(void **ptrs, size_t len) {
    gc_scan_words(reinterpret_cast<const uintptr_t *>(ptrs), reinterpret_cast<const uintptr_t *>(ptrs) + len);
}

void gc_collect_ptr(void *ptr) { gc_mark_word(reinterpret_cast<uintptr_t>(ptr)); }

void gc_collect_end() {
    // The order matters: marking has to be complete before unmarked heads are finalised, and
    // finalisers need the objects' memory before the sweep frees it. The flag is dropped last, so
    // finalisers run with allocation refused.
    gc_deal_with_stack_overflow();
    gc_run_finalisers();
    gc_sweep();
    OV_STATE_THREAD(gc_lock_depth) &= uint16_t(~GC_COLLECT_FLAG);
}

// A port with roots of its own can define this function to replace the weak one, and must then
// report these two modules' roots as well.
__attribute__((weak)) void gc_collect_port_roots() {
    background_callback_gc_collect();
    atexit_gc_collect();
}

__attribute__((weak)) void gc_alloc_outside_vm() {
    std::fputs("fatal: heap allocation while no interpreter heap exists\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// ---- statistics ----------------------------------------------------------------

void gc_info(gc_info_t *info) {
    *info = gc_info_t{};
    size_t used_blocks = 0;
    size_t free_blocks = 0;
    for (const ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next) {
        // The total covers the pools alone, without tables and records, so it equals used plus
        // free.
        info->total += size_t(area->gc_pool_end - area->gc_pool_start);
        size_t len = 0;       // the allocation being measured
        size_t len_free = 0;  // the free run being measured
        size_t n = area_blocks(area);
        // This closes the allocation being measured, if there is one; with a length of zero it
        // changes nothing. Here max_block and max_free count blocks, while used and free are
        // converted to bytes at the end.
        auto finish_alloc = [&] {
            if (len == 1) {
                ++info->num_1block;
            } else if (len == 2) {
                ++info->num_2block;
            }
            if (len > info->max_block) {
                info->max_block = len;
            }
            len = 0;
        };
        auto finish_free = [&] {
            if (len_free > info->max_free) {
                info->max_free = len_free;
            }
            len_free = 0;
        };
        for (size_t block = 0; block < n; ++block) {
            switch (atb_get(area, block)) {
                case AT_FREE:
                    ++free_blocks;
                    ++len_free;
                    finish_alloc();
                    break;
                // A head ends both the previous allocation and any free run before it, then starts
                // counting at one for itself.
                case AT_HEAD:
                case AT_MARK:
                    ++used_blocks;
                    finish_alloc();
                    finish_free();
                    len = 1;
                    break;
                default:  // AT_TAIL
                    ++used_blocks;
                    ++len;
                    break;
            }
        }
        // An allocation or free run that reaches the end of the area has no following block to
        // close it, so both are closed here and do not carry over into the next area.
        finish_alloc();
        finish_free();
    }
    info->used = used_blocks * BYTES_PER_BLOCK;
    info->free = free_blocks * BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

size_t gc_get_max_new_split() { return port_heap_get_largest_free_size(); }

void gc_dump_info(bool full) {
    gc_info_t info;
    gc_info(&info);
    ov_printf(&ov_plat_print, "GC: total: %u, used: %u, free: %u, max new split: %u\n", unsigned(info.total),
              unsigned(info.used), unsigned(info.free), unsigned(info.max_new_split));
    ov_printf(&ov_plat_print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
              unsigned(info.num_1block), unsigned(info.num_2block), unsigned(info.max_block),
              unsigned(info.max_free));
    if (!full) {
        return;
    }
    // One character a block, 64 blocks a line: . free, h head, = tail, m mark.
    static constexpr char kinds[4] = {'.', 'h', '=', 'm'};
    int area_no = 0;
    for (const ov_state_mem_area_t *area = first_area(); area != nullptr; area = area->next, ++area_no) {
        ov_printf(&ov_plat_print, "GC memory layout; area %d from %p:", area_no, area->gc_pool_start);
        size_t n = area_blocks(area);
        for (size_t block = 0; block < n; ++block) {
            if (block % 64 == 0) {
                // The number at the start of a line is a byte offset within this area's pool, to
                // be added to the address in the heading. The second line starts at 64 * 16 =
                // 1024, printed as 00000400.
                ov_printf(&ov_plat_print, "\n%08x: ", unsigned(block * BYTES_PER_BLOCK));
            }
            // The table kind is used directly as the index, so the letters must stay in the order
            // of the AT_ values.
            char c = kinds[atb_get(area, block)];
            ov_print_strn(&ov_plat_print, &c, 1, 0, ' ', 0);
        }
        ov_print_str(&ov_plat_print, "\n");
    }
}

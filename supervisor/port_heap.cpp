// The port heap: a two-level segregated-fit allocator.
//
// Layout. The region starts with the control record (bitmaps and list heads),
// followed by the blocks in address order and a zero-size "used" end marker.
// A block is an 8-byte header, then its payload:
//   word 0  prev_phys: the previous block's header, valid only while that
//           block is free (the flag below says so)
//   word 1  payload size (a multiple of 8) | BLOCK_FREE | BLOCK_PREV_FREE
// A free block's payload holds its free-list links. Headers sit at 8-byte
// boundaries, so payloads are 8-byte aligned.
//
// Size classes. Sizes below SMALL_LIMIT map linearly to first-level class 0
// in 8-byte steps; above it the first level is the power of two below the
// size and the second level splits that range into SL_COUNT equal steps.
// fl_bitmap has a bit per first-level class with any free block, and
// sl_bitmap[fl] a bit per non-empty list of that class. An allocation rounds
// its size up to the next class boundary, so any block of the class found
// fits without searching its list; only when that fails is the list of the
// request's own class searched for a block that fits, so the heap can hand
// out its largest free block exactly.
#include "supervisor/port_heap.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t ALIGN = 8;
constexpr unsigned SL_LOG2 = 4;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
constexpr unsigned FL_SHIFT = SL_LOG2 + 3;  // log2 of SMALL_LIMIT
constexpr size_t SMALL_LIMIT = size_t(1) << FL_SHIFT;
constexpr unsigned FL_COUNT = 32 - FL_SHIFT + 1;
static_assert(SMALL_LIMIT / SL_COUNT == ALIGN, "the small classes are one alignment step apart");

constexpr size_t BLOCK_FREE = 1;
constexpr size_t BLOCK_PREV_FREE = 2;
constexpr size_t FLAG_MASK = BLOCK_FREE | BLOCK_PREV_FREE;

struct block_t {
    block_t *prev_phys;
    size_t size_flags;
    // Only in free blocks (the start of the payload):
    block_t *next_free;
    block_t *prev_free;
};
constexpr size_t HEADER = 2 * sizeof(void *);
constexpr size_t MIN_PAYLOAD = 2 * sizeof(void *);
constexpr size_t MAX_REQUEST = size_t(1) << 31;
static_assert(HEADER % ALIGN == 0 && MIN_PAYLOAD % ALIGN == 0);

struct control_t {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block_t *heads[FL_COUNT][SL_COUNT];
    block_t *first;
    size_t free_total;
};

control_t *ctl;

size_t block_size(const block_t *b) { return b->size_flags & ~FLAG_MASK; }
bool block_is_free(const block_t *b) { return (b->size_flags & BLOCK_FREE) != 0; }
bool block_prev_is_free(const block_t *b) { return (b->size_flags & BLOCK_PREV_FREE) != 0; }
void block_set_size(block_t *b, size_t size) { b->size_flags = size | (b->size_flags & FLAG_MASK); }
void block_set_flag(block_t *b, size_t flag, bool on) {
    b->size_flags = on ? (b->size_flags | flag) : (b->size_flags & ~flag);
}
void *block_payload(block_t *b) { return reinterpret_cast<uint8_t *>(b) + HEADER; }
block_t *block_from_payload(void *p) { return reinterpret_cast<block_t *>(static_cast<uint8_t *>(p) - HEADER); }
block_t *block_next(block_t *b) {
    return reinterpret_cast<block_t *>(reinterpret_cast<uint8_t *>(b) + HEADER + block_size(b));
}

unsigned msb(size_t x) { return 31u - unsigned(__builtin_clz(x)); }

// The class that holds blocks of exactly this size.
void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_LIMIT) {
        *fl = 0;
        *sl = unsigned(size / ALIGN);
    } else {
        unsigned f = msb(size);
        *sl = unsigned(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = f - FL_SHIFT + 1;
    }
}

// The first class whose every block holds at least `size` bytes.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= SMALL_LIMIT) {
        size += (size_t(1) << (msb(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

void list_insert(block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block_t *head = ctl->heads[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head != nullptr) {
        head->prev_free = b;
    }
    ctl->heads[fl][sl] = b;
    ctl->fl_bitmap |= 1u << fl;
    ctl->sl_bitmap[fl] |= 1u << sl;
    ctl->free_total += block_size(b);
}

void list_remove(block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        ctl->heads[fl][sl] = b->next_free;
        if (b->next_free == nullptr) {
            ctl->sl_bitmap[fl] &= ~(1u << sl);
            if (ctl->sl_bitmap[fl] == 0) {
                ctl->fl_bitmap &= ~(1u << fl);
            }
        }
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    ctl->free_total -= block_size(b);
}

// Mark a block free and tell its successor; the caller puts it on a list.
void block_mark_free(block_t *b) {
    block_set_flag(b, BLOCK_FREE, true);
    block_t *next = block_next(b);
    next->prev_phys = b;
    block_set_flag(next, BLOCK_PREV_FREE, true);
}

void block_mark_used(block_t *b) {
    block_set_flag(b, BLOCK_FREE, false);
    block_set_flag(block_next(b), BLOCK_PREV_FREE, false);
}

// A block from the list of class (fl, sl) or above; null if none.
block_t *find_suitable(unsigned fl, unsigned sl) {
    if (fl >= FL_COUNT) {
        return nullptr;
    }
    uint32_t sl_map = ctl->sl_bitmap[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < FL_COUNT ? ctl->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = unsigned(__builtin_ctz(fl_map));
        sl_map = ctl->sl_bitmap[fl];
    }
    sl = unsigned(__builtin_ctz(sl_map));
    return ctl->heads[fl][sl];
}

// Split off what the allocation does not need as a new free block.
void block_trim(block_t *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + HEADER + MIN_PAYLOAD) {
        return;
    }
    block_set_size(b, size);
    block_t *rest = block_next(b);
    rest->size_flags = have - size - HEADER;  // not free yet, previous in use
    block_mark_free(rest);
    list_insert(rest);
}

size_t adjust_request(size_t size) {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    return size < MIN_PAYLOAD ? MIN_PAYLOAD : size;
}

}  // namespace

void port_heap_init(void *start, size_t size) {
    uintptr_t lo = (reinterpret_cast<uintptr_t>(start) + ALIGN - 1) & ~uintptr_t(ALIGN - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(start) + size) & ~uintptr_t(ALIGN - 1);
    uintptr_t ctl_end = lo + ((sizeof(control_t) + ALIGN - 1) & ~(ALIGN - 1));
    if (size == 0 || hi < ctl_end + 2 * HEADER + MIN_PAYLOAD) {
        ctl = nullptr;  // too small to hold anything: every allocation fails
        return;
    }
    ctl = reinterpret_cast<control_t *>(lo);
    *ctl = control_t{};
    block_t *first = reinterpret_cast<block_t *>(ctl_end);
    block_t *end = reinterpret_cast<block_t *>(hi - HEADER);
    first->prev_phys = nullptr;
    first->size_flags = size_t(reinterpret_cast<uintptr_t>(end) - ctl_end - HEADER);
    end->prev_phys = nullptr;
    end->size_flags = 0;  // the end marker: size 0, in use
    ctl->first = first;
    block_mark_free(first);
    list_insert(first);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;  // all RAM of this port is reachable by DMA
    if (ctl == nullptr || size > MAX_REQUEST) {
        return nullptr;
    }
    size = adjust_request(size);
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    block_t *b = find_suitable(fl, sl);
    if (b == nullptr) {
        // Every class above the request's own is empty; a block of its own
        // class may still be big enough.
        mapping_insert(size, &fl, &sl);
        for (b = ctl->heads[fl][sl]; b != nullptr && block_size(b) < size; b = b->next_free) {
        }
        if (b == nullptr) {
            return nullptr;
        }
    }
    list_remove(b);
    block_mark_used(b);
    block_trim(b, size);
    return block_payload(b);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    block_t *b = block_from_payload(ptr);
    if (ctl == nullptr || block_is_free(b)) {
        abort();  // a double free or a foreign pointer: the heap cannot be trusted
    }
    if (block_prev_is_free(b)) {
        block_t *prev = b->prev_phys;
        list_remove(prev);
        block_set_size(prev, block_size(prev) + HEADER + block_size(b));
        b = prev;
    }
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        list_remove(next);
        block_set_size(b, block_size(b) + HEADER + block_size(next));
    }
    block_mark_free(b);
    list_insert(b);
}

size_t port_heap_get_largest_free_size() {
    if (ctl == nullptr || ctl->fl_bitmap == 0) {
        return 0;
    }
    unsigned fl = msb(ctl->fl_bitmap);
    unsigned sl = msb(ctl->sl_bitmap[fl]);
    size_t best = 0;
    for (block_t *b = ctl->heads[fl][sl]; b != nullptr; b = b->next_free) {
        if (block_size(b) > best) {
            best = block_size(b);
        }
    }
    return best < MAX_REQUEST ? best : MAX_REQUEST;
}

void port_heap_walk(void (*fn)(void *ptr, size_t size, bool used, void *ctx), void *ctx) {
    if (ctl == nullptr) {
        return;
    }
    for (block_t *b = ctl->first; block_size(b) != 0; b = block_next(b)) {
        fn(block_payload(b), block_size(b), !block_is_free(b), ctx);
    }
}

size_t port_heap_free_bytes() { return ctl == nullptr ? 0 : ctl->free_total; }

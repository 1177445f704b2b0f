// supervisor/port_heap.h: the port heap, a general-purpose allocator outside
// the collected heap.
// It holds what must outlive an interpreter run (the heap areas themselves,
// the Python frame stack, USB descriptors, the previous traceback). The
// allocator is a two-level segregated fit: free blocks are kept in lists by
// size class (a power-of-two first level split linearly into 16 second-level
// classes), two bitmaps find a non-empty list in constant time, and freed
// blocks merge with free neighbours at once. Every block carries a one-word
// header (its size and two flags: free, previous block free); payloads are
// 8-byte aligned. It never touches the collected heap.
#pragma once

#include <cstddef>

// Take [start, start + size) as the whole port heap; earlier allocations are forgotten.
void port_heap_init(void *start, size_t size);
// At least `size` bytes, 8-byte aligned, or null when no free block is big
// enough. All of this port's RAM is reachable by DMA, so the flag only states
// the caller's need. A zero size gets a minimal block.
[[nodiscard]] void *port_malloc(size_t size, bool dma_capable);
// Give back a block from port_malloc; null is ignored.
void port_free(void *ptr);
// The largest size port_malloc would grant right now (0 when nothing is free).
size_t port_heap_get_largest_free_size();
// Call fn for every block in address order, used or free, with its payload
// address and payload size.
void port_heap_walk(void (*fn)(void *ptr, size_t size, bool used, void *ctx), void *ctx);
// The total payload bytes of all free blocks.
size_t port_heap_free_bytes();

// The host port (ports/host): make the port heap at least `bytes` long, over
// the built-in RAM array (as big as the board's RAM) or, when more is asked
// for, a larger region obtained from the C library and kept for later calls,
// and initialise it (forgetting earlier allocations).
inline constexpr size_t PORT_HEAP_HOST_RAM_BYTES = 1024 * 1024;
void port_heap_host_init(size_t bytes);

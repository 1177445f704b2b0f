// tests/fuzz/fuzz_env.h: a fresh, small interpreter memory for every fuzz input.
// Unlike the unit-test environment, the heap may not grow: everything the port
// heap has left is held while an input runs, so a large input meets
// MemoryError at a size that depends only on the input, never on what ran
// before it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t OV_FUZZ_HEAP_BYTES = 48 * 1024;
inline constexpr size_t OV_FUZZ_PYSTACK_BYTES = 2048;

// Starts the collector over a new heap of heap_bytes, resets the interned
// strings, the preallocated exceptions and the namespaces. The C stack is
// measured from stack_top (the caller's frame) with the given depth limit.
void ov_fuzz_vm_start(void *stack_top, size_t stack_limit, size_t heap_bytes);
// Runs the final collection and gives every block back to the port heap.
void ov_fuzz_vm_stop();
// The heap size for the inputs from now on (OV_FUZZ_HEAP_BYTES at first).
void ov_fuzz_set_heap_bytes(size_t heap_bytes);
size_t ov_fuzz_heap_bytes();
// The heap of the running input, for the heap guard.
void ov_fuzz_vm_heap(uint8_t **start, uint8_t **end);

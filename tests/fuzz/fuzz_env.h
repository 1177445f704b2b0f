// tests/fuzz/fuzz_env.h: a fresh, small interpreter memory for every fuzz input.
// Unlike the unit-test environment, the heap may not grow: everything the port
// heap has left is held while an input runs, so a large input meets
// MemoryError at a size that depends only on the input, never on what ran
// before it.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "py/nlr.h"
#include "py/ovstate.h"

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

// ---- invariants -------------------------------------------------------------------

// Reports the broken invariant with two values that help to read it, and aborts
// (the fuzzer records the input).
[[noreturn]] void ov_fuzz_invariant_failed(const char *what, long long a, long long b);

#define FUZZ_CHECK(cond, a, b)                                                       \
    do {                                                                             \
        if (!(cond)) {                                                               \
            ov_fuzz_invariant_failed(#cond, static_cast<long long>(a), static_cast<long long>(b)); \
        }                                                                            \
    } while (0)

// ---- budgets ----------------------------------------------------------------------

// What one input may spend: after `steps` check points (background-callback
// runs) the program gets a KeyboardInterrupt and a hundredth of the steps
// more; after `interrupts` swallowed interrupts (a bare `except:` in a loop),
// or after `ms` of wall time (native work between check points), it is
// abandoned.
struct ov_fuzz_budget_t {
    unsigned long steps;
    unsigned interrupts;
    long ms;
};

void ov_fuzz_budget_begin(const ov_fuzz_budget_t &budget);
void ov_fuzz_budget_end();
extern sigjmp_buf ov_fuzz_abandon_jmp;

// Runs body() within the budget (the background callbacks are reset for it).
// True when body came back by itself. False when it was abandoned: the
// handler chain, the jump callbacks and the heap lock are as they were at the
// call; the rest of the run's state (its stacks and heap) is the caller's to
// drop.
template <class Body>
bool ov_fuzz_within_budget(const ov_fuzz_budget_t &budget, Body &&body) {
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    if (sigsetjmp(ov_fuzz_abandon_jmp, 1) == 0) {
        ov_fuzz_budget_begin(budget);
        body();
        ov_fuzz_budget_end();
        return true;
    }
    ov_fuzz_budget_end();
    OV_STATE_THREAD(nlr_top) = nlr_top;
    OV_STATE_THREAD(nlr_jump_callback_top) = callback_top;
    OV_STATE_THREAD(gc_lock_depth) = 0;
    return false;
}


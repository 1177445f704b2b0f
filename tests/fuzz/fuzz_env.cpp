/*
 * Builds a fresh interpreter memory for each fuzz input and stops inputs that run too long. A
 * start lays out the port heap, takes the Python stack and collector heap from it and holds what
 * is left; a stop shuts the collector down and frees the held blocks. The budget counts check
 * points and also sets a wall-clock alarm, and both end in a jump to ov_fuzz_abandon_jmp. The
 * state is file-wide, so one input runs at a time.
 */
#include "fuzz_env.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port_heap.h"
#include <sys/time.h>

namespace {

// The port heap is laid out anew for every input, so nothing of an earlier
// input (a split free list, a block it leaked) changes where this one's
// memory comes from.
constexpr size_t MAX_HELD = 8;
void *held[MAX_HELD];
size_t heap_size = OV_FUZZ_HEAP_BYTES;
uint8_t *heap_start;
uint8_t *heap_end;
bool running;

void *take(size_t n, const char *what) {
    void *p = port_malloc(n, false);
    if (p == nullptr) {
        std::fprintf(stderr, "ov_fuzz_vm_start: no room for the %s (%zu bytes)\n", what, n);
        std::abort();
    }
    return p;
}

}  // namespace

void ov_fuzz_vm_start(void *stack_top, size_t stack_limit, size_t heap_bytes) {
    if (running) {
        ov_fuzz_vm_stop();
    }
    // With the default 48 KiB heap this is 49152 + 2048 + 65536 = 116736 bytes; the port's own
    // size is used when larger.
    size_t ram = heap_bytes + OV_FUZZ_PYSTACK_BYTES + 64 * 1024;
    port_heap_host_init(ram > PORT_HEAP_HOST_RAM_BYTES ? ram : PORT_HEAP_HOST_RAM_BYTES);
    void *pystack = take(OV_FUZZ_PYSTACK_BYTES, "Python frame stack");
    heap_start = static_cast<uint8_t *>(take(heap_bytes, "heap"));
    heap_end = heap_start + heap_bytes;
    // The collector adds areas from whatever the port heap has free: hold it all.
    for (size_t i = 0; i < MAX_HELD; ++i) {
        // The stack and heap must be taken before this loop, which leaves little or nothing for
        // them.
        size_t n = port_heap_get_largest_free_size();
        held[i] = n == 0 ? nullptr : port_malloc(n, false);
    }

    ov_stack_set_top(stack_top);
    ov_stack_set_limit(stack_limit);
    ov_pystack_init(pystack, static_cast<uint8_t *>(pystack) + OV_FUZZ_PYSTACK_BYTES);
    gc_init(heap_start, heap_end);

    OV_STATE_THREAD(dict_locals) = nullptr;
    OV_STATE_THREAD(dict_globals) = nullptr;
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
    OV_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    std::memset(static_cast<void *>(&ov_state_ctx.vm), 0, sizeof(ov_state_ctx.vm));
    qstr_init();
    ov_init_emergency_exceptions();
    running = true;
}

void ov_fuzz_vm_stop() {
    if (!running) {
        return;
    }
    gc_deinit();
    OV_STATE_THREAD(dict_locals) = nullptr;
    OV_STATE_THREAD(dict_globals) = nullptr;
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
    for (void *&p : held) {
        port_free(p);
        p = nullptr;
    }
    running = false;
}

void ov_fuzz_set_heap_bytes(size_t heap_bytes) { heap_size = heap_bytes; }
size_t ov_fuzz_heap_bytes() { return heap_size; }

// The bounds outlive ov_fuzz_vm_stop: ov_fuzz_data_run asks for them after stopping.
void ov_fuzz_vm_heap(uint8_t **start, uint8_t **end) {
    *start = heap_start;
    *end = heap_end;
}

// ---- invariants and budgets ---------------------------------------------------------

void ov_fuzz_invariant_failed(const char *what, long long a, long long b) {
    std::fprintf(stderr, "fuzz invariant broken: %s (%lld, %lld)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

// Valid only while the ov_fuzz_within_budget call that filled it is still active. It saves the
// signal mask, so a jump out of the SIGALRM handler unblocks that signal again.
sigjmp_buf ov_fuzz_abandon_jmp;

namespace {

ov_fuzz_budget_t budget_now;
background_callback_t budget_cb;
unsigned long steps_left;
unsigned interrupts;
volatile sig_atomic_t abandon_armed;

[[noreturn]] void abandon() {
    abandon_armed = 0;
    siglongjmp(ov_fuzz_abandon_jmp, 1);
}

// With steps 1000 and interrupts 3, tick 1001 raises the first KeyboardInterrupt and leaves 10
// steps; ticks 1012 and 1023 raise two more, and tick 1034 abandons the run.
void budget_tick(void *) {
    if (steps_left > 0) {
        --steps_left;
    } else {
        if (++interrupts > budget_now.interrupts) {
            abandon();
        }
        steps_left = budget_now.steps / 100;
        ov_sched_keyboard_interrupt();
    }
    background_callback_add(&budget_cb, budget_tick, nullptr);
}

void on_alarm(int) {
    if (abandon_armed) {
        abandon();
    }
}

void set_alarm(long ms) {
    // The zero interval makes the timer fire once, and 0 ms cancels it.
    itimerval t = {};
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

void ov_fuzz_budget_begin(const ov_fuzz_budget_t &budget) {
    static bool handler_set;
    if (!handler_set) {
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, nullptr);
        handler_set = true;
    }
    budget_now = budget;
    steps_left = budget.steps;
    interrupts = 0;
    background_callback_reset();
    background_callback_add(&budget_cb, budget_tick, nullptr);
    // Armed before the timer starts, since on_alarm ignores a signal while unarmed and no second
    // one follows.
    abandon_armed = 1;
    set_alarm(budget.ms);
}

void ov_fuzz_budget_end() {
    abandon_armed = 0;
    set_alarm(0);
}


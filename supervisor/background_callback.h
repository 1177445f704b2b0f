// supervisor/background_callback.h: work queued from interrupts and run by the
// main thread while Python runs (at the interpreter's check points) or waits.
#pragma once

struct background_callback_t;
typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Queue a callback unless it is queued already; safe from interrupt context.
void background_callback_add_core(background_callback_t *cb);
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Run everything queued, oldest first (not re-entrant). Every interpreter
// check point calls this, so the empty-queue test is inline.
extern background_callback_t *volatile background_callback_head;
void background_callback_run_queued();
inline void background_callback_run_all() {
    if (background_callback_head != nullptr) {
        background_callback_run_queued();
    }
}
bool background_callback_pending();
void background_callback_reset();
// The data pointers of queued callbacks are collector roots.
void background_callback_gc_collect();

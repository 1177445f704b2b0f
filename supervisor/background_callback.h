// supervisor/background_callback.h: work queued from interrupts and run by the
// main thread while Python runs (at the interpreter's check points) or waits.
//
// The queue is a doubly linked list of caller-owned records, so queuing never
// allocates and an interrupt handler may queue at any time. A record is queued
// while its prev link is set or it is the head; queuing it again before it ran
// changes nothing, so it runs once. The list is changed only with interrupts
// masked. A run detaches the whole list first: what is queued meanwhile
// (even by a callback itself) waits for the next run.
#pragma once

struct background_callback_t;
typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Queue cb at the tail unless it is queued already, and wake the main loop.
// Safe from interrupt context.
void background_callback_add_core(background_callback_t *cb);
// Set fun and data, then queue as background_callback_add_core.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);

// Run everything queued, oldest first, with interrupts enabled; a call from
// inside a callback returns at once. Every interpreter check point calls this,
// so the empty-queue test is inline. (The port's background task, nothing on
// this board, runs with the queue.)
extern background_callback_t *volatile background_callback_head;
void background_callback_run_queued();
inline void background_callback_run_all() {
    if (background_callback_head != nullptr) {
        background_callback_run_queued();
    }
}
bool background_callback_pending();
// At interpreter teardown: drop the queued callbacks whose record or data
// lies on the collected heap (they belong to the finished run), keep the
// others in order, and clear the re-entry guard.
void background_callback_reset();
// The data pointers of queued callbacks are collector roots.
void background_callback_gc_collect();

// The queue is a doubly linked list of caller-owned records, so queuing never
// allocates and an interrupt handler may queue at any time. On the host there
// are no interrupt handlers yet, so no masking is needed around the list.
#include "supervisor/background_callback.h"

#include "py/gc.h"

background_callback_t *volatile background_callback_head;
static background_callback_t *callback_tail;
static bool in_background_callback;

static bool is_queued(const background_callback_t *cb) {
    return cb->prev != nullptr || background_callback_head == cb;
}

void background_callback_add_core(background_callback_t *cb) {
    if (is_queued(cb)) {
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        background_callback_head = cb;
    }
    callback_tail = cb;
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending() { return background_callback_head != nullptr; }

void background_callback_run_queued() {
    if (background_callback_head == nullptr || in_background_callback) {
        return;
    }
    in_background_callback = true;
    // Take the current queue; callbacks queued while it runs wait for the next pass.
    background_callback_t *cb = background_callback_head;
    background_callback_head = callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        cb->fun(cb->data);
        cb = next;
    }
    in_background_callback = false;
}

void background_callback_reset() {
    background_callback_t *cb = background_callback_head;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        cb = next;
    }
    background_callback_head = callback_tail = nullptr;
    in_background_callback = false;
}

void background_callback_gc_collect() {
    for (background_callback_t *cb = background_callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}

// The background-callback queue. Links change only with interrupts masked;
// callbacks themselves run unmasked, so a handler can queue more work (or the
// same record again) while one runs.
#include "supervisor/background_callback.h"

#include "py/gc.h"
#include "py/ovhal.h"
#include "supervisor/port.h"

background_callback_t *volatile background_callback_head;
static background_callback_t *callback_tail;
// Non-zero while the queue is being run: a run from inside a callback returns.
static volatile unsigned background_prevention_count;

static bool is_queued(const background_callback_t *cb) {
    return cb->prev != nullptr || background_callback_head == cb;
}

void background_callback_add_core(background_callback_t *cb) {
    ov_hal_disable_irq();
    if (!is_queued(cb)) {
        cb->next = nullptr;
        cb->prev = callback_tail;
        if (callback_tail != nullptr) {
            callback_tail->next = cb;
        } else {
            background_callback_head = cb;
        }
        callback_tail = cb;
    }
    ov_hal_enable_irq();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending() { return background_callback_head != nullptr; }

void background_callback_run_queued() {
    port_background_task();
    if (background_callback_head == nullptr) {
        return;
    }
    ov_hal_disable_irq();
    if (background_prevention_count != 0) {
        ov_hal_enable_irq();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = background_callback_head;
    background_callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        background_callback_t *next = cb->next;
        // Unlinked before it runs, so it may queue itself again.
        cb->next = nullptr;
        cb->prev = nullptr;
        ov_hal_enable_irq();
        if (fun != nullptr) {
            fun(data);
        }
        ov_hal_disable_irq();
        cb = next;
    }
    background_prevention_count = 0;
    ov_hal_enable_irq();
}

void background_callback_reset() {
    ov_hal_disable_irq();
    background_callback_t *cb = background_callback_head;
    background_callback_t *kept_tail = nullptr;
    background_callback_head = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->next = nullptr;
            cb->prev = nullptr;
        } else {
            cb->prev = kept_tail;
            cb->next = nullptr;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                background_callback_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_tail = kept_tail;
    background_prevention_count = 0;
    ov_hal_enable_irq();
}

void background_callback_gc_collect() {
    // Collection runs on the main thread; the list is read as it stands, and
    // a record queued meanwhile by an interrupt is not the run's data.
    for (background_callback_t *cb = background_callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}

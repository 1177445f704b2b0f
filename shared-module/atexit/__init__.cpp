// The atexit callback list and its runner.
#include "shared-module/atexit/__init__.h"

#include "py/gc.h"
#include "py/misc.h"

namespace {

// Keeps exit callbacks in one growing heap array and runs them newest first. Registration copies
// each callback's arguments into a block of its own, and unregistering blanks records in place, so
// the indexes of the others stay valid even during a run. Both statics change together: the length
// says how many records the pointer reaches.
atexit_callback_t *callback;
size_t callback_len;

}  // namespace

void shared_module_atexit_register(ov_obj_t func, size_t n_pos, const ov_obj_t *pos, const ov_map_t *kw) {
    size_t n_kw = kw != nullptr ? kw->used : 0;
    ov_obj_t *args = nullptr;
    if (n_pos + n_kw > 0) {
        // Positional values come first, then alternating keys and values: 2 positional and 1
        // keyword take 2 + 2 * 1 = 4 slots.
        args = m_new(ov_obj_t, n_pos + 2 * n_kw);
        for (size_t i = 0; i < n_pos; ++i) {
            args[i] = pos[i];
        }
        ov_obj_t *pair = args + n_pos;
        for (size_t i = 0; kw != nullptr && i < kw->alloc; ++i) {
            if (ov_map_slot_is_filled(kw, i)) {
                *pair++ = kw->table[i].key;
                *pair++ = kw->table[i].value;
            }
        }
    }
    // The args array is held by a local (a root) while the list grows.
    atexit_callback_t *grown = m_renew(atexit_callback_t, callback, callback_len, callback_len + 1);
    grown[callback_len] = atexit_callback_t{n_pos, n_kw, func, args};
    callback = grown;
    ++callback_len;
}

void shared_module_atexit_unregister(ov_obj_t func) {
    for (size_t i = 0; i < callback_len; ++i) {
        if (callback[i].func == func) {
            callback[i] = atexit_callback_t{0, 0, ov_const_none, nullptr};
        }
    }
}

void shared_module_atexit_execute(pyexec_result_t *result) {
    // The length is read once, so a callback registered during the run lands past the starting
    // index and is not reached in this pass.
    for (size_t i = callback_len; i-- > 0;) {
        // A copy: a callback that registers another may move the list.
        atexit_callback_t cb = callback[i];
        if (cb.func == ov_const_none) {
            continue;
        }
        pyexec_result_t local = {};
        pyexec_exit_handler(&cb, &local);
        if ((local.return_code & PYEXEC_DEEP_SLEEP) != 0 && result != nullptr) {
            *result = local;
        }
    }
}

void atexit_reset() {
    if (callback != nullptr) {
        m_free(callback);
    }
    // Without this, the next registration would grow a block already freed.
    atexit_forget();
}

void atexit_forget() {
    callback = nullptr;
    callback_len = 0;
}

void atexit_gc_collect() {
    if (callback != nullptr) {
        gc_collect_ptr(callback);
    }
}

// shared-module/atexit/__init__.h: the callbacks the atexit module keeps.
// The list is one heap array of atexit_callback_t records (see
// shared/runtime/pyexec.h), each with its own argument array; records are
// never removed while a program runs, only blanked (func None) by
// unregister. The list lives in the interpreter's heap: it is a collector
// root, and it is dropped with the heap at the end of every run.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "shared/runtime/pyexec.h"

// Appends func with n_pos positional values and the keyword map's pairs
// (kw may be null). func must be callable (checked by the binding).
void shared_module_atexit_register(ov_obj_t func, size_t n_pos, const ov_obj_t *pos, const ov_map_t *kw);
// Blanks every record whose func is this very object.
void shared_module_atexit_unregister(ov_obj_t func);
// Runs the callbacks, last registered first, each as its own source run
// (pyexec_exit_handler). A callback's result replaces *result only when it
// asks for deep sleep.
void shared_module_atexit_execute(pyexec_result_t *result);
// Frees the list (clean-up after a program run, while its heap is alive).
void atexit_reset();
// Forgets the list without touching it: a new interpreter's heap does not
// hold it (the runtime calls this when it starts).
void atexit_forget();
// Marks the list for the collector.
void atexit_gc_collect();

// tests/fuzz/fuzz_data.h: the common frame of the data-module fuzzers
// (fuzz_inflate, fuzz_json, fuzz_msgpack). Each input runs on a fresh heap
// that cannot grow (fuzz_env.h); exceptions are ordinary results, and after
// every input, raising or not, the handler chain, the jump callbacks, the
// Python stack and the heap lock must be as they were, and a collection must
// find a consistent heap. Anything else — a crash, a sanitizer report, a
// broken check — is a finding.
//
// tests/fuzz/build.sh builds them as build/fuzz/fuzz_inflate, fuzz_json and
// fuzz_msgpack (libFuzzer, ASan, UBSan; FUZZ_GC_STRESS=1 for the gc-stress
// variants). A run, with new inputs going to NEW_DIR:
//   build/fuzz/fuzz_json -max_len=4096 -timeout=10 -dict=tests/fuzz/fuzz_json.dict NEW_DIR tests/fuzz/json_corpus
// The seeds and regression inputs in tests/fuzz/{inflate,json,msgpack}_corpus
// are replayed under CTest by fuzz_<name>_replay (fuzz_data_replay.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_env.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/runtime.h"

#if defined(OV_FUZZ_HEAP_GUARD)
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif


// A function of a built-in module's globals.
inline ov_obj_t ov_fuzz_module_fun(const ov_obj_module_t *module, qstr name) {
    ov_map_elem_t *e = ov_map_lookup(&module->globals->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
    FUZZ_CHECK(e != nullptr, name, 0);
    return e->value;
}

// Runs body on a fresh interpreter of heap_bytes; on_raise gets every
// exception that escapes it (the default accepts them all).
template <class Body, class OnRaise>
void ov_fuzz_data_run(size_t heap_bytes, Body &&body, OnRaise &&on_raise) {
    static bool stack_ready;
    if (!stack_ready) {
        ov_stack_ctrl_init();
        stack_ready = true;
    }
    ov_fuzz_vm_start(__builtin_frame_address(0), 256 * 1024, heap_bytes);
    ov_init();
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    nlr_try(body, [&](void *exc) {
        FUZZ_CHECK(ov_obj_is_exception_instance(ov_obj_from_ptr(exc)), 0, 0);
        on_raise(ov_obj_from_ptr(exc));
    });
    FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
    FUZZ_CHECK(OV_STATE_THREAD(gc_lock_depth) == 0, OV_STATE_THREAD(gc_lock_depth), 0);
    gc_collect();
    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
}

// True when the exception is of the type or a subclass.
inline bool ov_fuzz_exc_is(ov_obj_t exc, const ov_obj_type_t *type) { return ov_obj_exception_match(exc, type); }

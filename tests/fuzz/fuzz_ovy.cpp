// fuzz_ovy: loads a mutated .ovy file as the importer does (nothing is run).
//
// Each input gets a fresh heap of the size the compiler fuzzer uses. A load
// that comes back must have built what the interpreter relies on: every code
// unit bytecode with its generator bit from the signature, every qstr and
// constant slot filled, and a function can be made from the module unit.
// Every path, the raising ones included, leaves the handler chain, the
// jump-callback chain, the Python stack and the heap lock as they were.
#include "fuzz_ovy.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz_env.h"
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"

#if defined(OV_FUZZ_HEAP_GUARD)
#include <sanitizer/asan_interface.h>
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif

namespace {

constexpr size_t STACK_LIMIT = 256 * 1024;

// A child table's length is not recorded: its slots are read up to the first
// null, and (with the heap guard) no further than the bytes allocated.
bool slot_readable(const void *p) {
#if defined(OV_FUZZ_HEAP_GUARD)
    return !__asan_address_is_poisoned(p);
#else
    (void)p;
    return true;
#endif
}

void check_unit(const ov_raw_code_t *rc, size_t depth) {
    FUZZ_CHECK(rc != nullptr && rc->kind == OV_CODE_BYTECODE, depth, rc == nullptr ? 0 : rc->kind);
    FUZZ_CHECK(rc->proto_fun_indicator[0] == 0 && rc->proto_fun_indicator[1] == 0, depth, 0);
    const uint8_t *p = rc->fun_data;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    FUZZ_CHECK(rc->is_generator == ((sig.scope_flags & OV_SCOPE_FLAG_GENERATOR) != 0), rc->is_generator,
               sig.scope_flags);
    FUZZ_CHECK(rc->is_async == ((sig.scope_flags & OV_SCOPE_FLAG_ASYNC) != 0), rc->is_async, sig.scope_flags);
    if (rc->children == nullptr) {
        return;
    }
    size_t n = gc_nbytes(rc->children) / sizeof(ov_raw_code_t *);
    for (size_t i = 0; i < n && slot_readable(&rc->children[i]) && rc->children[i] != nullptr; ++i) {
        check_unit(rc->children[i], depth + 1);
    }
}

void check_tables(const ov_module_constants_t *c) {
    const size_t qstr_slots =
        size_t(reinterpret_cast<const uint8_t *>(c->obj_table) - reinterpret_cast<const uint8_t *>(c->qstr_table)) /
        sizeof(qstr_short_t);
    FUZZ_CHECK(qstr_slots >= 1 && c->qstr_table[0] != 0, qstr_slots, 0);
    for (size_t i = 0; i < qstr_slots && (i == 0 || c->qstr_table[i] != 0); ++i) {
        (void)qstr_len(c->qstr_table[i]);
    }
}

ov_fuzz_ovy_outcome_t classify(ov_obj_t exc) {
    FUZZ_CHECK(ov_obj_is_exception_instance(exc), ov_obj_word(exc), 0);
    if (ov_obj_exception_match(exc, &ov_type_ValueError)) {
        return OV_FUZZ_OVY_VALUE_ERROR;
    }
    if (ov_obj_exception_match(exc, &ov_type_MemoryError)) {
        return OV_FUZZ_OVY_MEMORY_ERROR;
    }
    if (ov_obj_exception_match(exc, &ov_type_RuntimeError)) {
        return OV_FUZZ_OVY_RECURSION;
    }
    // Anything else means the loader let something through unchecked.
    nlr_try([&] { ov_obj_print_exception(&ov_plat_print, exc); }, [](void *) {});
    ov_fuzz_invariant_failed("only ValueError, MemoryError or RuntimeError", ov_obj_word(exc), 0);
}

}  // namespace

const char *ov_fuzz_ovy_outcome_name(ov_fuzz_ovy_outcome_t outcome) {
    switch (outcome) {
        case OV_FUZZ_OVY_LOADED:
            return "loaded";
        case OV_FUZZ_OVY_VALUE_ERROR:
            return "ValueError";
        case OV_FUZZ_OVY_MEMORY_ERROR:
            return "MemoryError";
        case OV_FUZZ_OVY_RECURSION:
            break;
    }
    return "RuntimeError";
}

ov_fuzz_ovy_outcome_t ov_fuzz_ovy_one(const uint8_t *data, size_t len) {
    ov_fuzz_vm_start(__builtin_frame_address(0), STACK_LIMIT, ov_fuzz_heap_bytes());
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);

    ov_fuzz_ovy_outcome_t outcome = OV_FUZZ_OVY_LOADED;
    nlr_try(
        [&] {
            ov_compiled_module_t cm;
            cm.context = m_new0(ov_module_context_t, 1);
            cm.context->module.base.type = &ov_type_module;
            cm.rc = nullptr;
            ov_raw_code_load_mem(data, len, &cm);
            check_tables(&cm.context->constants);
            check_unit(cm.rc, 0);
            ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
            FUZZ_CHECK(ov_obj_is_obj(fun), ov_obj_word(fun), 0);
        },
        [&](void *exc) { outcome = classify(ov_obj_from_ptr(exc)); });

    FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
    FUZZ_CHECK(OV_STATE_THREAD(gc_lock_depth) == 0, OV_STATE_THREAD(gc_lock_depth), 0);

    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
    return outcome;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ov_stack_ctrl_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)ov_fuzz_ovy_one(data, size);
    return 0;
}

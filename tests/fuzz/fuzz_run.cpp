#include "fuzz_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"

#if defined(OV_FUZZ_HEAP_GUARD)
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif

namespace {

constexpr size_t STACK_LIMIT = 256 * 1024;

// Check points before the first interrupt, interrupts a program may swallow,
// and the wall time for native work between check points (sum(range(10**9)),
// a huge power).
constexpr ov_fuzz_budget_t BUDGET = {100000, 4, 1500};

void print_nowhere(void *, const char *, size_t) {}

ov_fuzz_run_outcome_t run_source(const uint8_t *data, size_t len, const ov_print_t *report) {
    ov_fuzz_run_outcome_t outcome = OV_FUZZ_RAN;
    nlr_try(
        [&] {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__lt_stdin_gt_, reinterpret_cast<const char *>(data),
                                                        len, 0);
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        },
        [&](void *exc_in) {
            ov_obj_t exc = ov_obj_from_ptr(exc_in);
            FUZZ_CHECK(ov_obj_is_exception_instance(exc), ov_obj_word(exc), 0);
            outcome = ov_obj_exception_match(exc, &ov_type_SyntaxError) ? OV_FUZZ_RUN_SYNTAX_ERROR
                                                                           : OV_FUZZ_RUN_RAISED;
            // Printing the traceback runs code too (str of the arguments).
            const ov_print_t nowhere = {nullptr, print_nowhere};
            nlr_try([&] { ov_obj_print_exception(report != nullptr ? report : &nowhere, exc); }, [](void *) {});
        });
    return outcome;
}

}  // namespace

const char *ov_fuzz_run_outcome_name(ov_fuzz_run_outcome_t outcome) {
    switch (outcome) {
        case OV_FUZZ_RAN:
            return "ran";
        case OV_FUZZ_RUN_SYNTAX_ERROR:
            return "SyntaxError";
        case OV_FUZZ_RUN_RAISED:
            return "raised";
        case OV_FUZZ_RUN_ABANDONED:
            break;
    }
    return "abandoned (out of time or steps)";
}

ov_fuzz_run_outcome_t ov_fuzz_run_one(const uint8_t *data, size_t len, const ov_print_t *report) {
    ov_fuzz_vm_start(__builtin_frame_address(0), STACK_LIMIT, ov_fuzz_heap_bytes());
    ov_init();
    // Nothing from the machine's file system may be imported.
    ov_obj_list_set_len(OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH], 0);

    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    ov_fuzz_run_outcome_t outcome = OV_FUZZ_RUN_ABANDONED;
    // Abandoned mid-run, the handler chain and the stacks of the run are
    // dropped with the whole interpreter memory.
    if (ov_fuzz_within_budget(BUDGET, [&] { outcome = run_source(data, len, report); })) {
        // Every path, also the raising ones, leaves the interpreter state as it found it.
        FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
        FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
        FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
        FUZZ_CHECK(OV_STATE_THREAD(gc_lock_depth) == 0, OV_STATE_THREAD(gc_lock_depth), 0);
        // A collection over what the program left must find a consistent heap.
        gc_collect();
    }
    background_callback_reset();
    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
    return outcome;
}

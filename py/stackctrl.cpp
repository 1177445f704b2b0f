// The C-stack depth check. The stack grows down, so the depth is the distance
// from the recorded top to the current frame. The frame address is used, not
// a local's, because a sanitiser may move locals off the real stack.
#include "py/gc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

[[gnu::always_inline]] static inline char *current_sp() { return static_cast<char *>(__builtin_frame_address(0)); }

void ov_stack_ctrl_init() { OV_STATE_THREAD(stack_top) = current_sp(); }

void ov_stack_set_top(void *top) { OV_STATE_THREAD(stack_top) = static_cast<char *>(top); }

void ov_stack_set_limit(size_t limit) { OV_STATE_THREAD(stack_limit) = limit; }

size_t ov_stack_usage() { return size_t(OV_STATE_THREAD(stack_top) - current_sp()); }

void ov_cstack_check() {
    if (ov_stack_usage() >= OV_STATE_THREAD(stack_limit)) {
        ov_raise_recursion_depth();
    }
}

// The supervisor's canary check replaces these.
__attribute__((weak)) bool stack_ok() { return true; }
__attribute__((weak)) void assert_heap_ok() {}

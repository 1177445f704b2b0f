// Non-local exits over the compiler's setjmp/longjmp builtins, which save and
// restore exactly the frame pointer, the stack pointer and the resume address;
// the callee-saved registers are restored by the frames being resumed.
#include "py/nlr.h"

#include "py/ovstate.h"

#if defined(ORVANE_SANITIZE)
extern "C" void __asan_handle_no_return();
#endif

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = OV_STATE_THREAD(nlr_top);
    buf->pystack = OV_STATE_THREAD(pystack_cur);
    OV_STATE_THREAD(nlr_top) = buf;
}

void nlr_pop() { OV_STATE_THREAD(nlr_top) = OV_STATE_THREAD(nlr_top)->prev; }

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx)) {
    node->fun = fun;
    node->prev = OV_STATE_THREAD(nlr_jump_callback_top);
    OV_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = OV_STATE_THREAD(nlr_jump_callback_top);
    OV_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    // The stack grows down: a node below the buffer was registered after it.
    while (OV_STATE_THREAD(nlr_jump_callback_top) != nullptr &&
           reinterpret_cast<uintptr_t>(OV_STATE_THREAD(nlr_jump_callback_top)) < reinterpret_cast<uintptr_t>(buf)) {
        nlr_pop_jump_callback(true);
    }
}

void nlr_call_function_1(void *ctx) {
    auto *node = static_cast<nlr_jump_callback_node_call_function_1_t *>(ctx);
    node->func(node->arg);
}

void nlr_jump(void *val) {
    nlr_buf_t *top = OV_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    OV_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(top->pystack);
    OV_STATE_THREAD(nlr_top) = top->prev;
#if defined(ORVANE_SANITIZE)
    // The frames jumped over leave their stack shadow poisoned otherwise.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(top->regs, 1);
}

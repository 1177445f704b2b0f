// py/nlr.h: non-local exits.
// A handler buffer lives in the frame that pushed it. A jump stores the value,
// runs the jump callbacks registered below the buffer (the stack grows down, so
// they were registered after it), restores pystack_cur, unlinks the buffer and
// returns 1 from that nlr_push. Nothing else runs in between: frames crossed by
// a jump hold only trivially destructible objects, and clean-up goes through
// jump callbacks, never destructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "py/ovconfig.h"

inline constexpr size_t ORVANE_NLR_NUM_REGS_ARM_THUMB_FP = 10 + 6;

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;
    // The saved processor state. On the host it holds the compiler's
    // setjmp buffer (frame pointer, resume address, stack pointer).
    void *regs[ORVANE_NLR_NUM_REGS_ARM_THUMB_FP];
    void *pystack;
};
static_assert(sizeof(nlr_buf_t) == 19 * sizeof(void *));

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *ctx);
};
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};

void nlr_push_tail(nlr_buf_t *buf);
void nlr_pop();
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val);
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx));
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *buf);
void nlr_call_function_1(void *ctx);

// The save must happen in the frame that stays live, so nlr_push is a macro.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp((buf)->regs))
#define nlr_raise(val) (nlr_jump(val))

// Run body(); if anything raises, run on_raise(value). Locals the body changes
// must be captured by reference so that they live in the caller's frame and
// keep their latest values after the jump.
template <class Body, class OnRaise>
inline void nlr_try(Body &&body, OnRaise &&on_raise) {
    static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Body>>);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        body();
        nlr_pop();
    } else {
        on_raise(buf.ret_val);
    }
}

// Run body(), then cleanup(arg), also when body raises.
template <class Body>
inline void ov_with_cleanup(void (*cleanup)(void *), void *arg, Body &&body) {
    nlr_jump_callback_node_call_function_1_t node{{nullptr, nullptr}, cleanup, arg};
    nlr_push_jump_callback(&node.callback, nlr_call_function_1);
    body();
    nlr_pop_jump_callback(true);
}

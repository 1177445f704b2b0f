// py/vm.h: the frame of a bytecode activation and the interpreter entry.
//
// A frame is a five-word header followed by one array, `state`, that holds the
// locals and the value stack: local i is state[n_state - 1 - i] (locals count
// down from the top), the value stack grows up from state[0], and the
// compiler sizes n_state so that the two never meet. Directly after `state`
// lies the exception stack, one ov_exc_stack_t per nested try/with block.
// Plain calls put frames on the Python frame stack; a generator keeps its
// frame inside the generator object on the heap. Either way the interpreter
// keeps nothing between runs except what the frame holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/obj.h"
#include "py/runtime.h"

struct ov_obj_fun_bc_t;

// One open try/except, try/finally or with block.
struct ov_exc_stack_t {
    // The handler's code (the target of the SETUP opcode); it is active, that
    // is running, exactly when it lies at or before the current instruction.
    const uint8_t *handler;
    // The value-stack pointer at setup time; bit 1 is set for a finally or
    // with block (clear for an except block), bit 0 is always 0.
    ov_obj_t *val_sp;
    // The exception this block's handler is handling, or null.
    ov_obj_base_t *prev_exc;
};
static_assert(sizeof(ov_exc_stack_t) == 3 * sizeof(void *));

struct ov_code_state_t {
    ov_obj_fun_bc_t *fun_bc;
    // Points at the opcode of the instruction being executed (for tracebacks
    // and the exception rules); after a yield at the next one to run.
    const uint8_t *ip;
    // The top item; one below state[0] when the stack is empty.
    ov_obj_t *sp;
    uint16_t n_state;
    // Exception-stack depth kept across a yield: 0 when empty, else the
    // index of the top entry plus 1.
    uint16_t exc_sp_idx;
    ov_obj_dict_t *old_globals;
    ov_obj_t state[];
};
static_assert(sizeof(ov_code_state_t) == 5 * sizeof(void *));
static_assert(ov_record<ov_exc_stack_t> && std::is_trivially_destructible_v<ov_code_state_t>);

// Bytes a frame with this signature needs: header, state and exception stack.
constexpr size_t ov_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(ov_code_state_t) + n_state * sizeof(ov_obj_t) + n_exc_stack * sizeof(ov_exc_stack_t);
}

inline ov_exc_stack_t *ov_code_state_exc_stack(ov_code_state_t *code_state) {
    return reinterpret_cast<ov_exc_stack_t *>(code_state->state + code_state->n_state);
}

// Runs the frame until it returns, yields or lets an exception escape.
// `code_state` is fresh from ov_setup_code_state or was left by a yield;
// `inject_exc` is null or an exception (instance or class) to throw at the
// point where the frame is suspended. The caller sets the globals. Returns:
//   OV_VM_RETURN_NORMAL     the return value is at *sp
//   OV_VM_RETURN_YIELD      the yielded value is at *sp; ip, sp, exc_sp_idx kept
//   OV_VM_RETURN_EXCEPTION  the exception is in state[0]
ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc);

// Binds the arguments of a call to the frame's locals, creates the cells and
// sets ip to the first opcode. fun_bc and n_state must be set. `args` holds
// n_args positional values then n_kw (qstr name, value) pairs. Raises the
// argument errors as TypeError.
void ov_setup_code_state(ov_code_state_t *code_state, size_t n_args, size_t n_kw, const ov_obj_t *args);
// The same, for a caller that has decoded the signature already; `ip` points
// just past it.
void ov_setup_code_state_decoded(ov_code_state_t *code_state, const ov_bc_signature_t *sig, const uint8_t *ip,
                                 size_t n_args, size_t n_kw, const ov_obj_t *args);

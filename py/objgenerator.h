// py/objgenerator.h: generator and coroutine objects.
//
// Calling a generator (or coroutine) function binds the arguments into a
// frame kept inside the new instance and runs nothing. Each resumption runs
// that frame until it yields, returns or raises. `pend_exc` is the run state:
// None when idle with nothing pending, null while running, and any other
// object when idle with an exception to throw at the next resumption
// (pend_throw). A frame whose ip is null has finished.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"
#include "py/vm.h"

struct ov_obj_gen_instance_t {
    ov_obj_base_t base;
    ov_obj_t pend_exc;
    ov_code_state_t code_state;  // its state and exception stack follow inline
};
static_assert(offsetof(ov_obj_gen_instance_t, code_state) == 2 * sizeof(void *));

extern const ov_obj_type_t ov_type_gen_instance;
extern const ov_obj_type_t ov_type_coro_instance;

// Resumes with send_value (null when throwing) or throws throw_value (null
// when sending). Returns the kind and the value in ret_val: the yielded value,
// the return value, or the exception to raise (a StopIteration escaping the
// body becomes RuntimeError "generator raised StopIteration").
ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val);

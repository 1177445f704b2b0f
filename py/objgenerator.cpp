// py/objgenerator.cpp: generator and coroutine instances and their methods.
#include "py/objgenerator.h"

#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/ovprint.h"
#include "py/ovstate.h"

static ov_obj_gen_instance_t *gen_of(ov_obj_t self_in) { return ov_obj_to_ptr<ov_obj_gen_instance_t>(self_in); }

ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val) {
    ov_cstack_check();
    ov_obj_gen_instance_t *self = gen_of(self_in);
    ov_code_state_t *code_state = &self->code_state;
    // A finished frame is never run again: the caller gets a plain return of None. This is what
    // makes a second close() harmless.
    if (code_state->ip == nullptr) {
        *ret_val = ov_const_none;
        return OV_VM_RETURN_NORMAL;
    }
    // A null pend_exc means the frame is already being run further up the C stack, for example by
    // a generator that calls next() on itself. The test comes before anything in the frame is
    // changed.
    if (self->pend_exc == OV_OBJ_NULL) {
        ov_raise_ValueError(OV_ERROR_TEXT("generator already executing"));
    }
    // An exception left by pend_throw takes the place of whatever this call wanted to throw.
    if (self->pend_exc != ov_const_none) {
        throw_value = self->pend_exc;
    }
    // An sp one below state[0] means that the value stack is empty: the body has not started, so
    // no yield expression is waiting for a value. None is let through because next(), throw() and
    // close() all send it.
    if (code_state->sp == &code_state->state[0] - 1) {
        if (send_value != OV_OBJ_NULL && send_value != ov_const_none) {
            ov_raise_TypeError(OV_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else if (send_value != OV_OBJ_NULL) {
        // The value of the yield expression the frame is suspended at.
        *code_state->sp = send_value;
    }

    // Marks the frame as running and also consumes the pending exception, which throw_value now
    // holds. The refusals above come earlier, so they leave the generator idle.
    self->pend_exc = OV_OBJ_NULL;
    // The caller's globals are saved anew at each resumption, since every resumption may come from
    // a different module.
    code_state->old_globals = OV_STATE_THREAD(dict_globals);
    OV_STATE_THREAD(dict_globals) = code_state->fun_bc->context->module.globals;
    ov_vm_return_kind_t kind = ov_execute_bytecode(code_state, throw_value);
    OV_STATE_THREAD(dict_globals) = code_state->old_globals;
    self->pend_exc = ov_const_none;

    switch (kind) {
        case OV_VM_RETURN_NORMAL:
            // The null ip marks the frame as finished; its memory is still there, so the return
            // value can be read from it.
            code_state->ip = nullptr;
            *ret_val = *code_state->sp;
            break;
        // ip is kept so that the next resumption goes on from here. The yielded value's slot is
        // then set to None, so the suspended frame does not hold on to that object.
        case OV_VM_RETURN_YIELD:
            *ret_val = *code_state->sp;
            *code_state->sp = ov_const_none;
            break;
        case OV_VM_RETURN_EXCEPTION:
        default:
            code_state->ip = nullptr;
            *ret_val = code_state->state[0];
            // Passed on unchanged, a StopIteration from the body would look to a for loop like the
            // ordinary end of the generator and hide the error.
            if (ov_obj_exception_match(*ret_val, &ov_type_StopIteration)) {
                *ret_val =
                    ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("generator raised StopIteration"));
            }
            // Any unexpected kind is handled as an exception too, so callers see one of three
            // kinds.
            kind = OV_VM_RETURN_EXCEPTION;
            break;
    }
    return kind;
}

// Resumes and turns the outcome into a result: a yielded value is returned,
// an exception raised, and a return either raises StopIteration or, for
// iteration, gives the stop marker with the value in stop_iteration_arg (so
// that a for loop ends without making an exception).
static ov_obj_t gen_resume_and_raise(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value,
                                     bool raise_stop_iteration) {
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case OV_VM_RETURN_YIELD:
            return ret;
        case OV_VM_RETURN_EXCEPTION:
            ov_raise_o(ret);
        case OV_VM_RETURN_NORMAL:
        default: {
            // A return of None becomes null, which stands for "no value", so that a plain end and
            // `return None` look alike.
            ov_obj_t value = ret == ov_const_none ? OV_OBJ_NULL : ret;
            if (raise_stop_iteration) {
                ov_raise_StopIteration(value);
            }
            OV_STATE_THREAD(stop_iteration_arg) = value;
            return OV_OBJ_STOP_ITERATION;
        }
    }
}

// Iterating is the same as sending None, except that the end is reported by the stop marker.
static ov_obj_t gen_instance_iternext(ov_obj_t self_in) {
    return gen_resume_and_raise(self_in, ov_const_none, OV_OBJ_NULL, false);
}

static ov_obj_t gen_instance_send(ov_obj_t self_in, ov_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, OV_OBJ_NULL, true);
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(exc) or throw(type, value[, traceback]): a value that is not None
// stands for its type; the traceback is ignored.
static ov_obj_t gen_instance_throw(size_t n_args, const ov_obj_t *args) {
    // args[0] is the generator. throw(ValueError, None) passes on the class, while
    // throw(ValueError, e) passes on e.
    ov_obj_t exc = args[1];
    if (n_args > 2 && args[2] != ov_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], ov_const_none, exc, true);
}
// The limits 2 and 4 count the generator itself, so Python code passes one to three arguments.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// close() throws this record, set up afresh on every call, so that closing
// (which also runs when a program ends) needs no heap.
static ov_obj_exception_t gen_exit_exc;

// Throws GeneratorExit at the point of suspension and sorts the outcomes: yielding again is an
// error, GeneratorExit coming back out is success, and any other exception goes on to the caller.
static ov_obj_t gen_instance_close(ov_obj_t self_in) {
    gen_exit_exc.base.type = &ov_type_GeneratorExit;
    gen_exit_exc.args =
        const_cast<ov_obj_tuple_t *>(reinterpret_cast<const ov_obj_tuple_t *>(&ov_const_empty_tuple_obj));
    gen_exit_exc.traceback = const_cast<ov_obj_traceback_t *>(&ov_const_empty_traceback_obj);
    gen_exit_exc.cause = nullptr;
    gen_exit_exc.context = nullptr;
    gen_exit_exc.suppress_context = false;
    gen_exit_exc.marked = false;
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, ov_const_none, ov_obj_from_ptr(&gen_exit_exc), &ret)) {
        case OV_VM_RETURN_YIELD:
            ov_raise_RuntimeError(OV_ERROR_TEXT("generator ignored GeneratorExit"));
        case OV_VM_RETURN_EXCEPTION:
            if (ov_obj_exception_match(ret, &ov_type_GeneratorExit)) {
                return ov_const_none;
            }
            ov_raise_o(ret);
        case OV_VM_RETURN_NORMAL:
        // The body returned, or had finished before this call; a return value is dropped.
        default:
            return ov_const_none;
    }
}
static OV_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Stores an exception for the next resumption without running the frame, and returns the previous
// entry so that the caller can put it back. Passing None cancels a pending one. It is refused
// while running, because pend_exc then serves as the running mark.
static ov_obj_t gen_instance_pend_throw(ov_obj_t self_in, ov_obj_t exc_in) {
    ov_obj_gen_instance_t *self = gen_of(self_in);
    if (self->pend_exc == OV_OBJ_NULL) {
        ov_raise_ValueError(OV_ERROR_TEXT("generator already executing"));
    }
    ov_obj_t prev = self->pend_exc;
    self->pend_exc = exc_in;
    return prev;
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own awaitable: the object handed back is resumed through the same iternext
// and send as a generator.
static ov_obj_t coro_instance_await(ov_obj_t self_in) { return self_in; }
static OV_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static void gen_instance_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_gen_instance_t *self = gen_of(self_in);
    ov_printf(print, "<%q object '%q' at %p>", qstr(self->base.type->name),
              ov_obj_fun_get_name(ov_obj_from_ptr(self->code_state.fun_bc)), static_cast<void *>(self));
}

static constinit const ov_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_instance_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_instance_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_instance_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static constinit const ov_obj_dict_t gen_instance_locals_dict = ov_rom_dict(gen_instance_locals_dict_table);

// Repeats the generator's four methods and adds __await__, so a method meant for both kinds has to
// be entered in both tables.
static constinit const ov_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_instance_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_instance_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_instance_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_instance_pend_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR___await__), OV_ROM_PTR(&coro_instance_await_obj)},
};
static constinit const ov_obj_dict_t coro_instance_locals_dict = ov_rom_dict(coro_instance_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_gen_instance, OV_QSTR_generator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_print(gen_instance_print), ov_slot_iternext(gen_instance_iternext),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&gen_instance_locals_dict)));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_coro_instance, OV_QSTR_coroutine, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_print(gen_instance_print), ov_slot_iternext(gen_instance_iternext),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&coro_instance_locals_dict)));

// extmod/modasyncio.cpp: the _asyncio module (Task, TaskQueue, the tick clock).
// See extmod/modasyncio.h for the meaning of a task's state and data.
#include "extmod/modasyncio.h"

#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/tick.h"

// Milliseconds shifted by a fixed start offset and wrapped by the mask, which works as a modulus
// only while OV_ASYNCIO_TICKS_MAX is one less than a power of two. Since the count wraps, two
// ticks must be compared through ov_asyncio_ticks_diff, not with a plain less-than.
ov_int_t ov_asyncio_ticks() {
    return ov_int_t((supervisor_ticks_ms32() + OV_ASYNCIO_TICKS_START) & uint32_t(OV_ASYNCIO_TICKS_MAX));
}

namespace {

// These casts check nothing. Arguments that come from Python code go through task_arg, which
// validates the type first.
ov_obj_task_t *native_task(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_task_t>(o); }
ov_obj_task_queue_t *native_queue(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_task_queue_t>(o); }

// A task is its heap node (the node is its first part); null stays null.
ov_pairheap_t *node(ov_obj_task_t *t) { return reinterpret_cast<ov_pairheap_t *>(t); }
ov_obj_task_t *task_of(ov_pairheap_t *n) { return reinterpret_cast<ov_obj_task_t *>(n); }

// The heap order: the earlier ph_key comes first. The difference is wrap-aware, so a key taken
// just after the clock wrapped still sorts behind one taken just before. Both keys are unpacked
// without a check and must be small ints.
bool task_lt(const ov_pairheap_t *a, const ov_pairheap_t *b) {
    ov_obj_t ka = reinterpret_cast<const ov_obj_task_t *>(a)->ph_key;
    ov_obj_t kb = reinterpret_cast<const ov_obj_task_t *>(b)->ph_key;
    return ov_asyncio_ticks_diff(ov_obj_small_int_value(ka), ov_obj_small_int_value(kb)) < 0;
}

// None and False both mean finished. An unfinished task holds True, or a TaskQueue once another
// task has awaited it.
bool task_is_done(const ov_obj_task_t *t) { return t->state == ov_const_none || t->state == ov_const_false; }

ov_obj_task_t *task_arg(ov_obj_t o) {
    return native_task(ov_arg_validate_type(o, &ov_type_task, OV_QSTR_task));
}

// A name of the event loop's module, as handed to Task(coro, globals).
ov_obj_t loop_global(qstr name) {
    ov_obj_dict_t *globals = OV_STATE_VM(asyncio_loop_globals);
    // The lookup is repeated on each call because the loop rebinds names such as cur_task as it
    // runs. Having no globals yet and lacking the name both end in the same NameError.
    ov_map_elem_t *elem =
        globals == nullptr ? nullptr : ov_map_lookup(&globals->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_msg_varg(&ov_type_NameError, OV_ERROR_TEXT("name '%q' isn't defined"), name);
    }
    return elem->value;
}

void queue_push(ov_obj_task_queue_t *q, ov_obj_task_t *t, ov_obj_t key) {
    // The root is compared separately because a task that is alone in its queue has no neighbours
    // to be linked to.
    if (ov_pairheap_is_linked(node(t)) || q->heap == t) {
        // Linking a queued node a second time would tie the heap in knots.
        ov_raise_RuntimeError(OV_ERROR_TEXT("task already queued"));
    }
    // Pushing clears data, so a caller that wants to leave something there, as task_cancel and
    // task_iternext do, must set it after the push.
    t->data = ov_const_none;
    // The key has to be in place before the push, which orders the task by it.
    t->ph_key = key;
    q->heap = task_of(ov_pairheap_push(task_lt, node(q->heap), node(t)));
}

// The task must be in this very queue; membership is not tested here.
void queue_remove(ov_obj_task_queue_t *q, ov_obj_task_t *t) {
    q->heap = task_of(ov_pairheap_delete(task_lt, node(q->heap), node(t)));
}

// push(task) or remove(task) on the loop's _task_queue, which Python code
// could have replaced by an object of its own.
void loop_queue_call(ov_obj_t queue, qstr method, ov_obj_task_t *t) {
    // A native queue is handled directly, without a method lookup. The push uses the current tick
    // as its key, just as push(task) without a key does.
    if (ov_obj_is_type(queue, &ov_type_task_queue)) {
        if (method == OV_QSTR_push) {
            // Any name other than push is taken as remove, so callers may pass only these two.
            queue_push(native_queue(queue), t, ov_obj_new_small_int(ov_asyncio_ticks()));
        } else {
            queue_remove(native_queue(queue), t);
        }
        return;
    }
    ov_obj_t dest[3];
    ov_load_method(queue, method, dest);
    dest[2] = ov_obj_from_ptr(t);
    ov_call_method_n_kw(1, 0, dest);
}

}  // namespace

// ---- TaskQueue ------------------------------------------------------------------

static ov_obj_t task_queue_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    ov_arg_check_num(n_args, n_kw, 0, 0, false);
    ov_obj_task_queue_t *q = ov_obj_malloc(ov_obj_task_queue_t, type);
    q->heap = nullptr;
    return ov_obj_from_ptr(q);
}

static ov_obj_t task_queue_peek(ov_obj_t self) {
    ov_obj_task_queue_t *q = native_queue(self);
    // The root is the task with the earliest key; it stays queued.
    return q->heap == nullptr ? ov_const_none : ov_obj_from_ptr(q->heap);
}
static OV_DEFINE_CONST_FUN_OBJ_1(task_queue_peek_obj, task_queue_peek);

static ov_obj_t task_queue_push(size_t n_args, const ov_obj_t *args) {
    ov_obj_task_t *t = task_arg(args[1]);
    ov_obj_t key;
    // n_args counts self, so 3 means that a key was given.
    if (n_args == 3) {
        key = args[2];
        // task_lt unpacks keys unchecked, so anything but a small int has to be refused before it
        // enters the heap.
        if (!ov_obj_is_small_int(key)) {
            ov_raise_TypeError(OV_ERROR_TEXT("key must be a small int"));
        }
    } else {
        key = ov_obj_new_small_int(ov_asyncio_ticks());
    }
    queue_push(native_queue(args[0]), t, key);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(task_queue_push_obj, 2, 3, task_queue_push);

static ov_obj_t task_queue_pop(ov_obj_t self) {
    ov_obj_task_queue_t *q = native_queue(self);
    ov_obj_task_t *head = q->heap;
    if (head == nullptr) {
        ov_raise_IndexError(OV_ERROR_TEXT("empty heap"));
    }
    // Only the heap changes: the popped task keeps the data and ph_key it had, for the loop to
    // read.
    q->heap = task_of(ov_pairheap_pop(task_lt, node(head)));
    return ov_obj_from_ptr(head);
}
static OV_DEFINE_CONST_FUN_OBJ_1(task_queue_pop_obj, task_queue_pop);

static ov_obj_t task_queue_remove(ov_obj_t self, ov_obj_t task) {
    queue_remove(native_queue(self), task_arg(task));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(task_queue_remove_obj, task_queue_remove);

static constinit const ov_rom_map_elem_t task_queue_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_peek), OV_ROM_PTR(&task_queue_peek_obj)},
    {OV_ROM_QSTR(OV_QSTR_push), OV_ROM_PTR(&task_queue_push_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&task_queue_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&task_queue_remove_obj)},
};
static constinit const ov_obj_dict_t task_queue_locals_dict = ov_rom_dict(task_queue_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_task_queue, OV_QSTR_TaskQueue, OV_TYPE_FLAG_NONE,
                         ov_slot_make_new(task_queue_make_new),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&task_queue_locals_dict)));

// ---- Task -----------------------------------------------------------------------

static ov_obj_t task_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 2, false);
    if (n_args == 2) {
        ov_arg_validate_type(args[1], &ov_type_dict, OV_QSTR_globals);
    }
    ov_obj_task_t *t = ov_obj_malloc(ov_obj_task_t, type);
    // The links must be cleared before the first push, since queue_push reads them to tell whether
    // the task is already queued.
    t->pairheap.child = nullptr;
    t->pairheap.child_last = nullptr;
    t->pairheap.next = nullptr;
    t->coro = args[0];
    t->data = ov_const_none;
    // Unfinished, with nobody waiting yet.
    t->state = ov_const_true;
    // A placeholder that keeps ph_key a small int from the start, as task_cancel unpacks it
    // without a check.
    t->ph_key = ov_obj_new_small_int(0);
    // One globals dict serves all tasks: the latest one passed replaces the previous one, and a
    // Task created without it leaves the current one in place.
    if (n_args == 2) {
        OV_STATE_VM(asyncio_loop_globals) = ov_obj_to_ptr<ov_obj_dict_t>(args[1]);
    }
    return ov_obj_from_ptr(t);
}

static ov_obj_t task_done(ov_obj_t self) { return ov_obj_new_bool(task_is_done(native_task(self))); }
static OV_DEFINE_CONST_FUN_OBJ_1(task_done_obj, task_done);

// Does not raise in the cancelled task itself. It leaves CancelledError in the data of the task to
// be interrupted and makes sure that task is due in the run queue. The result is False when the
// task had already finished, otherwise True.
static ov_obj_t task_cancel(ov_obj_t self_in) {
    ov_obj_task_t *self = native_task(self_in);
    if (task_is_done(self)) {
        return ov_const_false;
    }
    if (self_in == loop_global(OV_QSTR_cur_task)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("can't cancel self"));
    }
    // The cancellation goes to the innermost task of the chain of awaits; a
    // cycle (tasks awaiting each other) ends the walk where it is detected.
    ov_obj_task_t *t = self;
    ov_obj_task_t *slow = self;
    // While a task awaits another, its data is that other task, so following data leads inwards.
    // slow moves on every second pass only. If A and B await each other, t goes B, A, B while slow
    // goes A, B, B, and they meet on the third pass.
    for (bool step_slow = false; ov_obj_is_type(t->data, &ov_type_task);) {
        t = native_task(t->data);
        if (step_slow) {
            slow = native_task(slow->data);
        }
        step_slow = !step_slow;
        if (t == slow) {
            break;
        }
    }

    // Both names are fetched before any queue is touched, so a NameError leaves the task where it
    // was.
    ov_obj_t cancelled = loop_global(OV_QSTR_CancelledError);
    ov_obj_t task_queue = loop_global(OV_QSTR__task_queue);
    ov_obj_t dest[3];
    // A data object with a remove method is taken to be the queue the task waits in. A null
    // dest[0] means there is no such method, which leaves the run queue as the task's place.
    ov_load_method_maybe(t->data, OV_QSTR_remove, dest);
    if (dest[0] != OV_OBJ_NULL) {
        // Waiting in some queue: take it out there.
        dest[2] = ov_obj_from_ptr(t);
        ov_call_method_n_kw(1, 0, dest);
    } else if (ov_asyncio_ticks_diff(ov_obj_small_int_value(t->ph_key), ov_asyncio_ticks()) <= 0) {
        // Already due in the run queue: it will meet the exception there.
        t->data = cancelled;
        return ov_const_true;
    } else {
        loop_queue_call(task_queue, OV_QSTR_remove, t);
    }
    loop_queue_call(task_queue, OV_QSTR_push, t);
    // This must follow the push, because queue_push resets data to None.
    t->data = cancelled;
    return ov_const_true;
}
static OV_DEFINE_CONST_FUN_OBJ_1(task_cancel_obj, task_cancel);

// __await__ and __iter__: marks who waits, returns the task as its own iterator.
static ov_obj_t task_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    ov_obj_task_t *self = native_task(self_in);
    if (task_is_done(self)) {
        // The task still counts as done, but False instead of None records that its outcome has
        // been awaited.
        self->state = ov_const_false;
    } else if (self->state == ov_const_true) {
        // The queue of waiters is made only on the first await; later awaiters find it in state
        // and share it.
        self->state = task_queue_make_new(&ov_type_task_queue, 0, 0, nullptr);
    } else if (!ov_obj_is_type(self->state, &ov_type_task_queue)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("can't wait"));
    }
    return self_in;
}

static ov_obj_t task_await(ov_obj_t self) { return task_getiter(self, nullptr); }
static OV_DEFINE_CONST_FUN_OBJ_1(task_await_obj, task_await);

// One step of `await task`: the result once the task has finished; before
// that, the awaiting task (cur_task) joins the waiters and the loop gets None.
static ov_obj_t task_iternext(ov_obj_t self_in) {
    ov_obj_task_t *self = native_task(self_in);
    if (task_is_done(self)) {
        ov_obj_t data = self->data;
        // None means that the task finished with neither a value nor an exception to pass on.
        if (data == ov_const_none) {
            return OV_OBJ_STOP_ITERATION;
        }
        if (ov_obj_is_exception_instance(data) && ov_obj_exception_match(data, &ov_type_StopIteration)) {
            // The coroutine returned: its value ends the iteration.
            OV_STATE_THREAD(stop_iteration_arg) = ov_obj_exception_get_value(data);
            return OV_OBJ_STOP_ITERATION;
        }
        // Any other outcome is raised in the awaiting task, which is how a failure or a
        // cancellation reaches whoever awaits it.
        ov_raise_o(ov_make_raise_obj(data));
    }
    // task_getiter normally puts the queue there. Stepping the task without it, or after state was
    // overwritten from Python, ends here.
    if (!ov_obj_is_type(self->state, &ov_type_task_queue)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("can't wait"));
    }
    // cur_task is an ordinary Python global and may hold anything, so its type is checked before
    // it is used as a task.
    ov_obj_task_t *waiter = task_arg(loop_global(OV_QSTR_cur_task));
    queue_push(native_queue(self->state), waiter, ov_obj_new_small_int(ov_asyncio_ticks()));
    // Set after the push, which clears data. This link from waiter to awaited task is the one
    // task_cancel follows to the innermost task.
    waiter->data = self_in;
    return ov_const_none;
}

static constinit const ov_getiter_iternext_custom_t task_getiter_iternext = {task_getiter, task_iternext};

// Serves loads, stores and deletes. A null dest[0] on entry asks for a load, whose result goes
// into dest[0]. Otherwise dest[1] is the value to store, or null for a delete, and clearing
// dest[0] reports success.
static void task_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_task_t *self = native_task(self_in);
    ov_obj_t *field;
    bool writable = true;
    switch (attr) {
        case OV_QSTR_coro:
            field = &self->coro;
            writable = false;
            break;
        case OV_QSTR_data:
            field = &self->data;
            break;
        case OV_QSTR_state:
            field = &self->state;
            break;
        case OV_QSTR_ph_key:
            field = &self->ph_key;
            // The heap is ordered by this key, so changing it while the task is queued would break
            // the order.
            writable = false;
            break;
        default:
            if (dest[0] == OV_OBJ_NULL) {
                dest[1] = OV_OBJ_SENTINEL;  // the methods are in the locals dict
            }
            return;
    }
    if (dest[0] == OV_OBJ_NULL) {
        dest[0] = *field;
    } else if (writable && dest[1] != OV_OBJ_NULL) {
        *field = dest[1];
        dest[0] = OV_OBJ_NULL;
    }
}

static constinit const ov_rom_map_elem_t task_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_done), OV_ROM_PTR(&task_done_obj)},
    {OV_ROM_QSTR(OV_QSTR_cancel), OV_ROM_PTR(&task_cancel_obj)},
    {OV_ROM_QSTR(OV_QSTR___await__), OV_ROM_PTR(&task_await_obj)},
};
static constinit const ov_obj_dict_t task_locals_dict = ov_rom_dict(task_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_task, OV_QSTR_Task, OV_TYPE_FLAG_ITER_IS_CUSTOM, ov_slot_make_new(task_make_new),
                         ov_slot_attr(task_attr), ov_slot_iter_custom(&task_getiter_iternext),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&task_locals_dict)));

// ---- the tick clock -------------------------------------------------------------

static ov_obj_t asyncio_ticks() { return ov_obj_new_small_int(ov_asyncio_ticks()); }
static OV_DEFINE_CONST_FUN_OBJ_0(asyncio_ticks_obj, asyncio_ticks);

static ov_obj_t asyncio_ticks_add(ov_obj_t t, ov_obj_t delta) {
    return ov_obj_new_small_int(ov_asyncio_ticks_add(ov_obj_get_int(t), ov_obj_get_int(delta)));
}
static OV_DEFINE_CONST_FUN_OBJ_2(asyncio_ticks_add_obj, asyncio_ticks_add);

static ov_obj_t asyncio_ticks_diff(ov_obj_t a, ov_obj_t b) {
    // The result is signed: negative when a is earlier than b, so 1000 against 1005 gives -5.
    return ov_obj_new_small_int(ov_asyncio_ticks_diff(ov_obj_get_int(a), ov_obj_get_int(b)));
}
static OV_DEFINE_CONST_FUN_OBJ_2(asyncio_ticks_diff_obj, asyncio_ticks_diff);

// ---- the module -----------------------------------------------------------------

static constinit const ov_rom_map_elem_t asyncio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR__asyncio)},
    {OV_ROM_QSTR(OV_QSTR_TaskQueue), OV_ROM_PTR(&ov_type_task_queue)},
    {OV_ROM_QSTR(OV_QSTR_Task), OV_ROM_PTR(&ov_type_task)},
    {OV_ROM_QSTR(OV_QSTR_ticks), OV_ROM_PTR(&asyncio_ticks_obj)},
    {OV_ROM_QSTR(OV_QSTR_ticks_add), OV_ROM_PTR(&asyncio_ticks_add_obj)},
    {OV_ROM_QSTR(OV_QSTR_ticks_diff), OV_ROM_PTR(&asyncio_ticks_diff_obj)},
};
static constinit const ov_obj_dict_t asyncio_module_globals = ov_rom_dict(asyncio_module_globals_table);

// The cast only satisfies the field's pointer type; the globals are a compile-time constant and
// must not be written through it.
constinit const ov_obj_module_t ov_module__asyncio = {{&ov_type_module},
                                                      const_cast<ov_obj_dict_t *>(&asyncio_module_globals)};

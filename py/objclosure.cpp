// py/objclosure.cpp: closures, a function together with the cells of the
// variables it closes over; the cells are passed as its first arguments.
#include <cstring>

#include "py/objfun.h"
#include "py/runtime.h"

// Argument blocks up to this many words are built on the C stack.
inline constexpr size_t closure_stack_args = 5;

static ov_obj_t closure_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_closure_t *self = ov_obj_to_ptr<ov_obj_closure_t>(self_in);
    size_t n_pos = self->n_closed + n_args;
    size_t n_words = n_pos + 2 * n_kw;
    if (n_words <= closure_stack_args) {
        ov_obj_t buf[closure_stack_args];
        std::memcpy(buf, self->closed, self->n_closed * sizeof(ov_obj_t));
        if (args != nullptr) {  // a call without arguments may pass none
            std::memcpy(buf + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
        }
        return ov_call_function_n_kw(self->fun, n_pos, n_kw, buf);
    }
    ov_obj_t *buf = m_new(ov_obj_t, n_words);
    std::memcpy(buf, self->closed, self->n_closed * sizeof(ov_obj_t));
    if (args != nullptr) {
        std::memcpy(buf + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
    }
    ov_obj_t res = ov_call_function_n_kw(self->fun, n_pos, n_kw, buf);
    // On a raise the block is left to the collector.
    m_del(ov_obj_t, buf, n_words);
    return res;
}

// Attribute loads (__name__ and the like) answer for the function.
static void closure_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    ov_load_method_maybe(ov_obj_to_ptr<ov_obj_closure_t>(self_in)->fun, attr, dest);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_closure, OV_QSTR_closure, OV_TYPE_FLAG_BINDS_SELF, ov_slot_call(closure_call),
                         ov_slot_attr(closure_attr));

ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed_over, const ov_obj_t *closed) {
    ov_obj_closure_t *o = ov_obj_malloc_var(ov_obj_closure_t, ov_obj_t, n_closed_over, &ov_type_closure);
    o->fun = fun;
    o->n_closed = n_closed_over;
    std::memcpy(o->closed, closed, n_closed_over * sizeof(ov_obj_t));
    return ov_obj_from_ptr(o);
}

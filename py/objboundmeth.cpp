// py/objboundmeth.cpp: bound methods, a method and the object it was loaded
// from. Method calls through the two-word attribute protocol never make one;
// they appear only when a method is loaded as a value.
#include <cstring>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/runtime.h"

ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    size_t n_words = 1 + n_args + 2 * n_kw;
    auto *buf = static_cast<ov_obj_t *>(ov_pystack_alloc(n_words * sizeof(ov_obj_t)));
    buf[0] = self;
    if (n_words > 1) {
        std::memcpy(buf + 1, args, (n_words - 1) * sizeof(ov_obj_t));  // args may be null when empty
    }
    ov_obj_t res = ov_call_function_n_kw(meth, n_args + 1, n_kw, buf);
    ov_pystack_free(buf);
    return res;
}

static ov_obj_t bound_meth_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_bound_meth_t *self = ov_obj_to_ptr<ov_obj_bound_meth_t>(self_in);
    return ov_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ov_obj_t bound_meth_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    const ov_obj_bound_meth_t *self = ov_obj_to_ptr<ov_obj_bound_meth_t>(self_in);
    if (op == OV_UNARY_OP_HASH) {
        return ov_obj_new_small_int(ov_int_t(ov_obj_word(self->meth) ^ ov_obj_word(self->self)));
    }
    return OV_OBJ_NULL;
}

static ov_obj_t bound_meth_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_OBJ_NULL;
    }
    if (!ov_obj_is_type(rhs_in, &ov_type_bound_meth)) {
        return ov_const_false;
    }
    const ov_obj_bound_meth_t *lhs = ov_obj_to_ptr<ov_obj_bound_meth_t>(lhs_in);
    const ov_obj_bound_meth_t *rhs = ov_obj_to_ptr<ov_obj_bound_meth_t>(rhs_in);
    return ov_obj_new_bool(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

// Attribute loads (__name__ and the like) answer for the method.
static void bound_meth_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    ov_load_method_maybe(ov_obj_to_ptr<ov_obj_bound_meth_t>(self_in)->meth, attr, dest);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bound_meth, OV_QSTR_bound_method, OV_TYPE_FLAG_NONE, ov_slot_call(bound_meth_call),
                         ov_slot_unary_op(bound_meth_unary_op), ov_slot_binary_op(bound_meth_binary_op),
                         ov_slot_attr(bound_meth_attr));

ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self) {
    ov_obj_bound_meth_t *o = ov_obj_malloc(ov_obj_bound_meth_t, &ov_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return ov_obj_from_ptr(o);
}

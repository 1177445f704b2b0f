// py/objtuple.cpp: tuples, immutable arrays of words. Every empty tuple is the
// one read-only constant. Iteration builds a small iterator record in the
// caller's iterator buffer, so looping over a tuple allocates nothing.
#include "py/objtuple.h"

#include "py/ovprint.h"
#include "py/runtime.h"

constinit const ov_rom_obj_tuple_t<0> ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0, {}};

ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return ov_const_empty_tuple;
    }
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n, &ov_type_tuple);
    t->len = n;
    for (size_t i = 0; i < n; ++i) {
        t->items[i] = items != nullptr ? items[i] : OV_OBJ_NULL;
    }
    return ov_obj_from_ptr(t);
}

static void tuple_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(self);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = reinterpret_cast<const ov_print_ext_t *>(print)->item_separator;
        ov_print_str(print, "[");
    } else {
        ov_print_str(print, "(");
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, t->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        ov_print_str(print, "]");
    } else {
        ov_print_str(print, t->len == 1 ? ",)" : ")");
    }
}

static ov_obj_t tuple_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(t->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(t->len));
        case OV_UNARY_OP_HASH: {
            // Seeded with a per-build constant; wraps within the small-int range.
            uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(&ov_const_empty_tuple_obj));
            for (size_t i = 0; i < t->len; ++i) {
                h += uint32_t(ov_obj_small_int_value(ov_unary_op(OV_UNARY_OP_HASH, t->items[i])));
            }
            return ov_obj_new_small_int(ov_int_t(h));
        }
        default:
            return OV_OBJ_NULL;
    }
}

// Equality item by item; the orderings, concatenation and repetition join
// this slot with the runtime's generic binary operator.
static ov_obj_t tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_OBJ_NULL;
    }
    if (!ov_obj_is_tuple_compatible(rhs)) {
        return ov_const_false;
    }
    const ov_obj_tuple_t *a = ov_obj_to_ptr<const ov_obj_tuple_t>(lhs);
    const ov_obj_tuple_t *b = ov_obj_to_ptr<const ov_obj_tuple_t>(rhs);
    if (a->len != b->len) {
        return ov_const_false;
    }
    for (size_t i = 0; i < a->len; ++i) {
        if (!ov_obj_equal(a->items[i], b->items[i])) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

// Loads by integer index; slices come with the slice objects. Stores and
// deletes are refused with the generic messages.
static ov_obj_t tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(self);
    return t->items[ov_get_index(ov_obj_get_type(self), t->len, index, false)];
}

// ---- iteration ----------------------------------------------------------------

// Fits an iterator buffer: the iternext function, the container, the index.
struct ov_obj_polymorph_iter_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_t obj;
    size_t cur;
};
static_assert(sizeof(ov_obj_polymorph_iter_t) <= sizeof(ov_obj_iter_buf_t));

static ov_obj_t polymorph_it_iternext(ov_obj_t self) {
    return ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self)->iternext(self);
}

extern const ov_obj_type_t ov_type_polymorph_iter;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_polymorph_iter, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(polymorph_it_iternext));

static ov_obj_t tuple_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(it->obj);
    if (it->cur >= t->len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_polymorph_iter_t *it = reinterpret_cast<ov_obj_polymorph_iter_t *>(iter_buf);
    it->base.type = &ov_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->obj = self;
    it->cur = 0;
    return ov_obj_from_ptr(it);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_tuple, OV_QSTR_tuple, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(tuple_print),
                         ov_slot_unary_op(tuple_unary_op), ov_slot_binary_op(tuple_binary_op),
                         ov_slot_subscr(tuple_subscr), ov_slot_getiter(ov_obj_tuple_getiter));

// py/objreversed.cpp: reversed(seq), through __reversed__ when the object has
// one and by index from the end otherwise.
#include "py/runtime.h"

// Walks a sequence backwards by index, holding the sequence and a count of items left. An object
// with __reversed__ bypasses this record, and whatever that method returns is the result.
extern const ov_obj_type_t ov_type_reversed;

namespace {

struct ov_obj_reversed_t {
    ov_obj_base_t base;
    ov_obj_t seq;
    size_t cur;  // items left; the next one is seq[cur - 1]
};
static_assert(ov_record<ov_obj_reversed_t>);

}  // namespace

static ov_obj_t reversed_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t dest[2];
    ov_load_method_maybe(args[0], OV_QSTR___reversed__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    ov_obj_reversed_t *r = ov_obj_malloc(ov_obj_reversed_t, &ov_type_reversed);
    r->seq = args[0];
    // The length is read once, here; later growth of the sequence is not noticed.
    r->cur = size_t(ov_obj_get_int(ov_obj_len(args[0])));
    return ov_obj_from_ptr(r);
}

static ov_obj_t reversed_iternext(ov_obj_t self) {
    ov_obj_reversed_t *r = ov_obj_to_ptr<ov_obj_reversed_t>(self);
    if (r->cur == 0) {
        return OV_OBJ_STOP_ITERATION;
    }
    // Lowered before indexing, since the count is one more than the next index: with 3 left, item
    // 2 is read.
    --r->cur;
    return ov_obj_subscr(r->seq, ov_obj_new_small_int(ov_int_t(r->cur)), OV_OBJ_SENTINEL);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_reversed, OV_QSTR_reversed, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_make_new(reversed_make_new), ov_slot_iternext(reversed_iternext));

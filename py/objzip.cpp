// py/objzip.cpp: zip(*iterables).
#include "py/objtuple.h"
#include "py/runtime.h"

// Steps several iterators in lockstep: construction turns each argument into an iterator stored
// behind the object, and each step builds a new tuple with one item from each, ending at the first
// iterator that runs out.
extern const ov_obj_type_t ov_type_zip;

namespace {

struct ov_obj_zip_t {
    ov_obj_base_t base;
    size_t n_iters;
    ov_obj_t iters[];
};
static_assert(ov_record<ov_obj_zip_t>);

}  // namespace

static ov_obj_t zip_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, OV_OBJ_FUN_ARGS_MAX, false);
    ov_obj_zip_t *z = ov_obj_malloc_var(ov_obj_zip_t, ov_obj_t, n_args, &ov_type_zip);
    z->n_iters = n_args;
    for (size_t i = 0; i < n_args; ++i) {
        z->iters[i] = ov_getiter(args[i], nullptr);
    }
    return ov_obj_from_ptr(z);
}

static ov_obj_t zip_iternext(ov_obj_t self) {
    ov_obj_zip_t *z = ov_obj_to_ptr<ov_obj_zip_t>(self);
    // Without iterators the loop below would never meet an end and would yield empty tuples
    // forever, so zip() stops at once.
    if (z->n_iters == 0) {
        return OV_OBJ_STOP_ITERATION;
    }
    ov_obj_t tuple = ov_obj_new_tuple(z->n_iters, nullptr);
    ov_obj_t *items;
    size_t len;
    ov_obj_tuple_get(tuple, &len, &items);
    for (size_t i = 0; i < z->n_iters; ++i) {
        // Arguments are advanced left to right, so when a later one ends, the items already taken
        // from earlier ones are lost.
        ov_obj_t next = ov_iternext(z->iters[i]);
        if (next == OV_OBJ_STOP_ITERATION) {
            // Nobody else has seen the partly filled tuple: give it back.
            ov_obj_tuple_del(tuple);
            return OV_OBJ_STOP_ITERATION;
        }
        items[i] = next;
    }
    return tuple;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_zip, OV_QSTR_zip, OV_TYPE_FLAG_ITER_IS_ITERNEXT, ov_slot_make_new(zip_make_new),
                         ov_slot_iternext(zip_iternext));

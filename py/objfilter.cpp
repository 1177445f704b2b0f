// py/objfilter.cpp: filter(fun, iterable); a fun of None filters by truth.
#include "py/runtime.h"

// Filters lazily: construction stores the function and an iterator over the source, and each step
// pulls items until one passes, so nothing is read ahead.
extern const ov_obj_type_t ov_type_filter;

namespace {

struct ov_obj_filter_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    ov_obj_t iter;
};
static_assert(ov_record<ov_obj_filter_t>);

}  // namespace

static ov_obj_t filter_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 2, 2, false);
    ov_obj_filter_t *f = ov_obj_malloc(ov_obj_filter_t, &ov_type_filter);
    f->fun = args[0];
    f->iter = ov_getiter(args[1], nullptr);
    return ov_obj_from_ptr(f);
}

static ov_obj_t filter_iternext(ov_obj_t self) {
    ov_obj_filter_t *f = ov_obj_to_ptr<ov_obj_filter_t>(self);
    for (;;) {
        ov_obj_t next = ov_iternext(f->iter);
        if (next == OV_OBJ_STOP_ITERATION) {
            return OV_OBJ_STOP_ITERATION;
        }
        // With None the item is its own verdict: filter(None, [0, 3]) skips 0 and yields 3.
        ov_obj_t verdict = f->fun == ov_const_none ? next : ov_call_function_1(f->fun, next);
        if (ov_obj_is_true(verdict)) {
            // The item is returned, not the verdict, which may be another object.
            return next;
        }
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_filter, OV_QSTR_filter, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_make_new(filter_make_new), ov_slot_iternext(filter_iternext));

// py/objmap.cpp: map(fun, iterable, ...).
#include "py/runtime.h"

// Implements map as a lazy iterator: construction turns each argument after the function into an
// iterator, and each step takes one item from each iterator and calls the function with them.
extern const ov_obj_type_t ov_type_map;

namespace {

struct ov_obj_map_t {
    ov_obj_base_t base;
    size_t n_iters;
    ov_obj_t fun;
    ov_obj_t iters[];
};
static_assert(ov_record<ov_obj_map_t>);

}  // namespace

static ov_obj_t map_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 2, OV_OBJ_FUN_ARGS_MAX, false);
    // n_args counts the function too: map(f, a, b) has n_args 3 and gets two iterator slots.
    ov_obj_map_t *m = ov_obj_malloc_var(ov_obj_map_t, ov_obj_t, n_args - 1, &ov_type_map);
    m->n_iters = n_args - 1;
    m->fun = args[0];
    for (size_t i = 0; i < n_args - 1; ++i) {
        m->iters[i] = ov_getiter(args[i + 1], nullptr);
    }
    return ov_obj_from_ptr(m);
}

static ov_obj_t map_iternext(ov_obj_t self) {
    ov_obj_map_t *m = ov_obj_to_ptr<ov_obj_map_t>(self);
    ov_obj_t *items = m_new(ov_obj_t, m->n_iters);
    for (size_t i = 0; i < m->n_iters; ++i) {
        ov_obj_t next = ov_iternext(m->iters[i]);
        // The shortest input ends the map. Iterators earlier in the row have already advanced:
        // with map(f, [1, 2], [5]) the second step takes 2, finds the other list exhausted and
        // drops the 2.
        if (next == OV_OBJ_STOP_ITERATION) {
            m_del(ov_obj_t, items, m->n_iters);
            return OV_OBJ_STOP_ITERATION;
        }
        items[i] = next;
    }
    return ov_call_function_n_kw(m->fun, m->n_iters, 0, items);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_map, OV_QSTR_map, OV_TYPE_FLAG_ITER_IS_ITERNEXT, ov_slot_make_new(map_make_new),
                         ov_slot_iternext(map_iternext));

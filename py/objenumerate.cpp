// py/objenumerate.cpp: enumerate(iterable, start=0).
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

extern const ov_obj_type_t ov_type_enumerate;

namespace {

// Refers to the source iterator and doesn't copy its items, so advancing that iterator elsewhere
// also advances this object.
struct ov_obj_enumerate_t {
    ov_obj_base_t base;
    ov_obj_t iter;
    ov_obj_t cur;  // the next count, an int object of any size
};
static_assert(ov_record<ov_obj_enumerate_t>);

}  // namespace

static ov_obj_t enumerate_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    static constinit const ov_arg_t allowed[] = {
        {OV_QSTR_iterable, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_start, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_INT(0)}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed, vals);
    ov_obj_t start = vals[1].u_obj;
    // Checked before the iterator is requested, so a bad start raises without touching the
    // iterable.
    if (!ov_obj_is_int(start)) {
        ov_raise_TypeError_int_conversion(start);
    }
    ov_obj_enumerate_t *e = ov_obj_malloc(ov_obj_enumerate_t, &ov_type_enumerate);
    // No buffer is passed, as the iterator has to outlive this call.
    e->iter = ov_getiter(vals[0].u_obj, nullptr);
    e->cur = start;
    return ov_obj_from_ptr(e);
}

static ov_obj_t enumerate_iternext(ov_obj_t self) {
    ov_obj_enumerate_t *e = ov_obj_to_ptr<ov_obj_enumerate_t>(self);
    // The source is advanced first, so the count does not move when it is exhausted.
    ov_obj_t next = ov_iternext(e->iter);
    if (next == OV_OBJ_STOP_ITERATION) {
        return OV_OBJ_STOP_ITERATION;
    }
    // Captures the current count before it is advanced: start=5 over 'a', 'b' gives (5, 'a') then
    // (6, 'b').
    ov_obj_t items[2] = {e->cur, next};
    if (ov_obj_is_small_int(e->cur)) {
        // The sum may leave the small int range; `ov_obj_new_int` takes a full machine integer,
        // and later steps then use the general addition below.
        e->cur = ov_obj_new_int(ov_obj_small_int_value(e->cur) + 1);
    } else {
        e->cur = ov_binary_op(OV_BINARY_OP_ADD, e->cur, ov_obj_new_small_int(1));
    }
    return ov_obj_new_tuple(2, items);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_enumerate, OV_QSTR_enumerate, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_make_new(enumerate_make_new), ov_slot_iternext(enumerate_iternext));

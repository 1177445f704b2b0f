// py/objslice.cpp: the slice type and the bound computation every sliceable
// container goes through.
#include "py/objslice.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// ---- bounds ---------------------------------------------------------------------

void ov_obj_slice_get(ov_obj_t self, ov_obj_t *start, ov_obj_t *stop, ov_obj_t *step) {
    const ov_obj_slice_t *s = ov_obj_to_ptr<const ov_obj_slice_t>(self);
    *start = s->start;
    *stop = s->stop;
    *step = s->step;
}

// A given bound for a positive step: counted from the end when negative,
// then clamped to 0..length.
static ov_int_t bound_up(ov_obj_t o, ov_int_t length) {
    ov_int_t i = ov_obj_get_int(o);
    if (i < 0) {
        // With length 5, -2 becomes 3, while -9 would still lie before the first item after the
        // addition and so becomes 0.
        i = i < -length ? 0 : i + length;
    }
    return i > length ? length : i;
}

// A given bound for a negative step: counted from the end when negative,
// then clamped to -1..length - 1.
static ov_int_t bound_down(ov_obj_t o, ov_int_t length) {
    ov_int_t i = ov_obj_get_int(o);
    if (i < 0) {
        // The floor is -1, not 0: as a stop it lets a downward walk include item 0, and as a start
        // it makes the walk empty. With length 5, -5 becomes 0 and -6 becomes -1.
        i = i < -length ? -1 : i + length;
    }
    // The highest item a downward walk can start from is length - 1, so with length 5 a bound of 9
    // becomes 4. For length 0, given bounds end up at -1.
    return i >= length ? length - 1 : i;
}

// The step is settled first because its sign selects both the defaults for omitted bounds and the
// clamping helper. Start and stop are then resolved independently, so they may come out crossed,
// such as 4 and 2 for a positive step, which describes an empty selection.
void ov_obj_slice_indices(ov_obj_t self, ov_int_t length, ov_bound_slice_t *result) {
    const ov_obj_slice_t *s = ov_obj_to_ptr<const ov_obj_slice_t>(self);
    ov_int_t step = 1;
    if (s->step != ov_const_none) {
        step = ov_obj_get_int(s->step);
        if (step == 0) {
            ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), qstr(OV_QSTR_slice));
        }
    }
    ov_int_t start;
    ov_int_t stop;
    if (step > 0) {
        start = s->start == ov_const_none ? 0 : bound_up(s->start, length);
        stop = s->stop == ov_const_none ? length : bound_up(s->stop, length);
    } else {
        // For length 5 and step -1, omitted bounds give start 4 and stop -1, which visits 4, 3, 2,
        // 1, 0. That -1 is the position before the first item and must not be counted from the end
        // again.
        start = s->start == ov_const_none ? length - 1 : bound_down(s->start, length);
        stop = s->stop == ov_const_none ? -1 : bound_down(s->stop, length);
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

bool ov_seq_get_fast_slice_indexes(size_t len, ov_obj_t slice, ov_bound_slice_t *indexes) {
    ov_obj_slice_indices(slice, ov_int_t(len), indexes);
    // slice(4, 2) on 5 items resolves to 4 and 2 and leaves here as 4 and 4. For a negative step,
    // stop below start is the normal case, so it is left alone.
    if (indexes->step > 0 && indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    // False is not a failure: indexes is filled in either way, and the caller then has to walk by
    // step.
    return indexes->step == 1;
}

// ---- the type ---------------------------------------------------------------------

ov_obj_t ov_obj_new_slice(ov_obj_t start, ov_obj_t stop, ov_obj_t step) {
    ov_obj_slice_t *s = ov_obj_malloc(ov_obj_slice_t, &ov_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return ov_obj_from_ptr(s);
}

static ov_obj_t slice_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // ov_obj_new_slice stamps ov_type_slice on what it makes, so a different type passed here
    // would be lost.
    if (type != &ov_type_slice) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("Cannot subclass slice"));
    }
    ov_arg_check_num(n_args, n_kw, 1, 3, false);
    // A lone argument is the stop: slice(5) is stored as (None, 5, None).
    if (n_args == 1) {
        return ov_obj_new_slice(ov_const_none, args[0], ov_const_none);
    }
    return ov_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : ov_const_none);
}

static void slice_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_slice_t *s = ov_obj_to_ptr<const ov_obj_slice_t>(self);
    ov_print_str(print, "slice(");
    ov_obj_print_helper(print, s->start, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, s->stop, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, s->step, PRINT_REPR);
    ov_print_str(print, ")");
}

// Present but answering nothing, so hash() refuses slices rather than
// falling back to identity.
static ov_obj_t slice_unary_op(ov_unary_op_t op, ov_obj_t self) {
    (void)op;
    (void)self;
    return OV_OBJ_NULL;
}

static ov_obj_t slice_indices(ov_obj_t self, ov_obj_t length_in) {
    ov_int_t length = ov_obj_get_int(length_in);
    // The clamping helpers assume a length of at least 0; a negative one would give bounds outside
    // their ranges.
    if (length < 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("length should not be negative"));
    }
    ov_bound_slice_t b;
    ov_obj_slice_indices(self, length, &b);
    ov_obj_t items[3] = {ov_obj_new_int(b.start), ov_obj_new_int(b.stop), ov_obj_new_int(b.step)};
    return ov_obj_new_tuple(3, items);
}
static OV_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_OBJ_NULL) {
        return;  // read-only
    }
    const ov_obj_slice_t *s = ov_obj_to_ptr<const ov_obj_slice_t>(self);
    if (attr == OV_QSTR_start) {
        dest[0] = s->start;
    } else if (attr == OV_QSTR_stop) {
        dest[0] = s->stop;
    } else if (attr == OV_QSTR_step) {
        dest[0] = s->step;
    } else if (attr == OV_QSTR_indices) {
        dest[0] = ov_obj_from_ptr(&slice_indices_obj);
        // Handing back self beside the function makes this a bound method, so slice_indices
        // receives the slice as its first argument.
        dest[1] = self;
    }
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_slice, OV_QSTR_slice, OV_TYPE_FLAG_NONE, ov_slot_make_new(slice_make_new),
                         ov_slot_print(slice_print), ov_slot_unary_op(slice_unary_op), ov_slot_attr(slice_attr));

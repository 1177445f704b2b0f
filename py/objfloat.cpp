// py/objfloat.cpp: float (a packed single-precision value in the word) and
// complex (a heap record of two floats).
#include <cmath>

#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

static void float_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    // General format at the default precision, always showing a decimal point;
    // the shortest round-trip text comes with the float formatter.
    ov_print_float(print, ov_obj_float_value(self), 'g', PF_FLAG_ALWAYS_DECIMAL, '\0', 0, -1);
}

static ov_obj_t float_unary_op(ov_unary_op_t op, ov_obj_t self) {
    float f = ov_obj_float_value(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(f != 0.0f);
        case OV_UNARY_OP_POSITIVE:
            return self;
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_float(-f);
        case OV_UNARY_OP_ABS:
            return ov_obj_new_float(std::fabs(f));
        case OV_UNARY_OP_HASH: {
            // Truncated toward zero and saturated at the 32-bit limits, as
            // the board's conversion instruction does; the low 31 bits remain.
            ov_int_t h;
            if (f != f) {
                h = 0;
            } else if (f >= 2147483648.0f) {
                h = INT32_MAX;
            } else if (f < -2147483648.0f) {
                h = INT32_MIN;
            } else {
                h = ov_int_t(f);
            }
            return ov_obj_new_small_int(h);
        }
        default:
            return OV_OBJ_NULL;
    }
}

// Every operator with anything that converts to a float (int, bool, float).
static ov_obj_t float_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return ov_obj_float_binary_op(op, ov_obj_float_value(lhs), rhs);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_float, OV_QSTR_float,
                         OV_TYPE_FLAG_EQ_NOT_REFLEXIVE | OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OV_TYPE_FLAG_PRINT_JSON,
                         ov_slot_print(float_print), ov_slot_unary_op(float_unary_op),
                         ov_slot_binary_op(float_binary_op));

// ---- complex ------------------------------------------------------------------

struct ov_obj_complex_t {
    ov_obj_base_t base;
    float real;
    float imag;
};

void ov_obj_complex_get(ov_obj_t self, float *real, float *imag) {
    const ov_obj_complex_t *c = ov_obj_to_ptr<const ov_obj_complex_t>(self);
    *real = c->real;
    *imag = c->imag;
}

// Construction, printing and the operators come with the complex numbers.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_complex, OV_QSTR_complex, OV_TYPE_FLAG_NONE);

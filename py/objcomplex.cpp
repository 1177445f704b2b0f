// py/objcomplex.cpp: the complex type, a heap record of two single-precision
// floats, and its operator table. Anything ov_obj_get_complex_maybe accepts
// (bool, int, float, complex) may stand on the other side.
#include <cmath>

#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Complex values are built here as fresh records and not changed afterwards, so operators return
// new objects and self can be handed out unchanged. Both directions of a binary operator meet in
// ov_obj_complex_binary_op, which takes its left operand as two plain floats and converts the
// right one itself. The type's slot passes it the parts of self, or, for a reversed operator, the
// parts of the other operand with self on the right. A null result means that the operator or
// operand is not handled.
ov_obj_t ov_obj_new_complex(float real, float imag) {
    ov_obj_complex_t *c = ov_obj_malloc(ov_obj_complex_t, &ov_type_complex);
    c->real = real;
    c->imag = imag;
    return ov_obj_from_ptr(c);
}

void ov_obj_complex_get(ov_obj_t self, float *real, float *imag) {
    const ov_obj_complex_t *c = ov_obj_to_ptr<const ov_obj_complex_t>(self);
    *real = c->real;
    *imag = c->imag;
}

namespace {

const ov_obj_complex_t *as_complex(ov_obj_t self) { return ov_obj_to_ptr<const ov_obj_complex_t>(self); }

void complex_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_complex_t *c = as_complex(self);
    // A zero real part is left out along with the parentheses, so 0+2j prints as 2j. Negative zero
    // compares equal to zero and is dropped too.
    if (c->real == 0.0f) {
        ov_print_float(print, c->imag, 'g', 0, '\0', 0, OV_FLOAT_REPR_PREC);
        ov_print_str(print, "j");
        return;
    }
    ov_print_str(print, "(");
    ov_print_float(print, c->real, 'g', 0, '\0', 0, OV_FLOAT_REPR_PREC);
    // The sign flag supplies the plus that joins the parts, as in (1+2j); a negative part brings
    // its own minus.
    ov_print_float(print, c->imag, 'g', PF_FLAG_SHOW_SIGN, '\0', 0, OV_FLOAT_REPR_PREC);
    ov_print_str(print, "j)");
}

ov_obj_t complex_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ov_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        ov_obj_t x = args[0];
        if (ov_obj_is_str(x)) {
            size_t len;
            const char *text = reinterpret_cast<const char *>(ov_obj_str_get_data(x, &len));
            return ov_parse_num_decimal(text, len, true, true, nullptr);
        }
        // A value that is already complex is returned itself; sharing it is harmless because its
        // parts are not written after creation.
        if (ov_obj_is_exact_type(x, &ov_type_complex)) {
            return x;
        }
        float real, imag;
        ov_obj_get_complex(x, &real, &imag);
        return ov_obj_new_complex(real, imag);
    }
    // a + b j, where either may be complex itself.
    float a_real, a_imag, b_real, b_imag;
    ov_obj_get_complex(args[0], &a_real, &a_imag);
    ov_obj_get_complex(args[1], &b_real, &b_imag);
    // Since j * j is -1, the imaginary part of b lands in the real part with its sign flipped:
    // complex(1+2j, 3+4j) gives (1-4) + (2+3)j, that is -3+5j.
    return ov_obj_new_complex(a_real - b_imag, a_imag + b_real);
}

ov_obj_t complex_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_complex_t *c = as_complex(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(c->real != 0.0f || c->imag != 0.0f);
        case OV_UNARY_OP_POSITIVE:
            return self;
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_complex(-c->real, -c->imag);
        case OV_UNARY_OP_HASH:
            // The hash XORs the two parts as 32-bit integers, so 3+5j gives 3 ^ 5 = 6. Swapping
            // the parts gives the same hash, which is allowed because equality still tells them
            // apart.
            return ov_obj_new_small_int(ov_float_to_int32_saturated(c->real) ^ ov_float_to_int32_saturated(c->imag));
        case OV_UNARY_OP_ABS:
            // The magnitude is a float, not a complex: 3+4j gives 5.0.
            return ov_obj_new_float(std::sqrt(c->real * c->real + c->imag * c->imag));
        default:
            return OV_OBJ_NULL;
    }
}

ov_obj_t complex_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER) {
        // rhs op self, for a left operand whose own operators do not take
        // complex numbers (floats, for one).
        float real, imag;
        if (!ov_obj_get_complex_maybe(rhs, &real, &imag)) {
            return OV_OBJ_NULL;
        }
        // Subtracting the fixed distance between the two operator blocks turns a reversed operator
        // into its plain form, which needs both blocks to list the operators in the same order.
        // For 1.5 - z, self is z and arrives as lhs, so the parts of 1.5 go in on the left and z
        // on the right.
        return ov_obj_complex_binary_op(ov_binary_op_t(op - (OV_BINARY_OP_REVERSE_OR - OV_BINARY_OP_OR)), real, imag,
                                        lhs);
    }
    const ov_obj_complex_t *c = as_complex(lhs);
    return ov_obj_complex_binary_op(op, c->real, c->imag, rhs);
}

ov_obj_t complex_conjugate(ov_obj_t self) {
    const ov_obj_complex_t *c = as_complex(self);
    return ov_obj_new_complex(c->real, -c->imag);
}
OV_DEFINE_CONST_FUN_OBJ_1(complex_conjugate_obj, complex_conjugate);

void complex_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    // A null dest[0] asks for a load; anything else is a store or delete, which is left
    // unanswered.
    if (dest[0] != OV_OBJ_NULL) {
        return;  // the parts are read-only
    }
    const ov_obj_complex_t *c = as_complex(self);
    if (attr == OV_QSTR_real) {
        dest[0] = ov_obj_new_float(c->real);
    } else if (attr == OV_QSTR_imag) {
        dest[0] = ov_obj_new_float(c->imag);
    } else if (attr == OV_QSTR_conjugate) {
        // Filling both words hands the caller the function and its self, so calling z.conjugate()
        // needs no bound method object. For a name that matches nothing, dest stays untouched.
        dest[0] = ov_obj_from_ptr(&complex_conjugate_obj);
        dest[1] = self;
    }
}

}  // namespace

// A complex with a NaN part is not equal to itself, so identity must not be taken as equality. The
// other flag lets == reach the operator slot for operands of other types, so that 1+0j can equal
// 1.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_complex, OV_QSTR_complex,
                         OV_TYPE_FLAG_EQ_NOT_REFLEXIVE | OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         ov_slot_make_new(complex_make_new), ov_slot_print(complex_print),
                         ov_slot_unary_op(complex_unary_op), ov_slot_binary_op(complex_binary_op),
                         ov_slot_attr(complex_attr));

ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, float lhs_real, float lhs_imag, ov_obj_t rhs) {
    float rhs_real, rhs_imag;
    if (!ov_obj_get_complex_maybe(rhs, &rhs_real, &rhs_imag)) {
        return OV_OBJ_NULL;
    }
    unsigned plain = op;
    // In-place operators compute the same new value as the plain ones. The distance may be
    // negative, but unsigned arithmetic wraps, so the sum still lands on the plain operator.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        plain += OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR;
    }
    float a = lhs_real, b = lhs_imag, c = rhs_real, d = rhs_imag;
    switch (plain) {
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(a == c && b == d);
        case OV_BINARY_OP_ADD:
            return ov_obj_new_complex(a + c, b + d);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_complex(a - c, b - d);
        case OV_BINARY_OP_MULTIPLY:
            // This is (ac - bd) + (ad + bc)j; fma adds the first product before rounding it, which
            // loses less when the terms nearly cancel. For (1+2j) * (3+4j) it gives (3-8) + (4+6)j
            // = -5+10j.
            return ov_obj_new_complex(std::fma(a, c, -(b * d)), std::fma(a, d, b * c));
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (c == 0.0f && d == 0.0f) {
                ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("complex divide by zero"));
            }
            // A purely real or purely imaginary divisor is handled without squaring it, which
            // avoids extra rounding and overflow in c * c or d * d.
            if (d == 0.0f) {
                return ov_obj_new_complex(a / c, b / c);
            }
            if (c == 0.0f) {
                // Dividing by dj turns the parts around: (1+2j) / 2j gives 2/2 and -1/2, so
                // 1-0.5j.
                return ov_obj_new_complex(b / d, -a / d);
            }
            {
                // Multiply by the conjugate of the divisor over its squared
                // magnitude.
                float mag2 = c * c + d * d;
                // For (1+2j) / (3+4j), mag2 is 25 and the result is 11/25 + (2/25)j, or
                // 0.44+0.08j.
                return ov_obj_new_complex((a * c + b * d) / mag2, (b * c - a * d) / mag2);
            }
        case OV_BINARY_OP_FLOOR_DIVIDE:
            ov_raise_TypeError(OV_ERROR_TEXT("can't truncate-divide a complex number"));
        case OV_BINARY_OP_POWER: {
            // Zero has no logarithm, so it must be settled before the polar form. A zero exponent
            // gives 1, a positive real one gives 0, and a negative or complex one raises.
            if (a == 0.0f && b == 0.0f) {
                if (d == 0.0f && c >= 0.0f) {
                    return ov_obj_new_complex(c == 0.0f ? 1.0f : 0.0f, 0.0f);
                }
                ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("0.0 to a complex power"));
            }
            // In polar form: |z|**w and the angle of z, then back.
            float ln_abs = std::log(std::sqrt(a * a + b * b));
            float angle = std::atan2(b, a);
            // With z = exp(ln_abs + angle j), multiplying that exponent by c + dj gives the log of
            // the new magnitude as its real part and the new phase as its imaginary part. For 1j
            // ** 2, ln_abs is 0 and angle is pi/2, so the magnitude is 1 and the phase pi: -1,
            // with a tiny imaginary part from rounding.
            float magnitude = std::exp(c * ln_abs - d * angle);
            float phase = c * angle + d * ln_abs;
            return ov_obj_new_complex(magnitude * std::cos(phase), magnitude * std::sin(phase));
        }
        // Ordering and the other operators have no complex meaning here and get null.
        default:
            return OV_OBJ_NULL;
    }
}

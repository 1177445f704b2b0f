// py/objfloat.cpp: the float type (a packed single-precision value in the
// object word) and its operator table, which int operators with a float on the
// other side use as well.
#include "py/objfloat.h"

#include <cstdint>
#include <cmath>

#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// Implements float construction, printing and arithmetic, and this conversion to a 32-bit integer,
// which clamps out-of-range values and also serves the hash. Operators on a float object unpack
// the left value and pass to a shared function that takes a raw float, so other numeric types can
// use it too. That function converts the right operand and returns null if it cannot, and floor
// division and divmod share one helper that expects a nonzero divisor.
ov_int_t ov_float_to_int32_saturated(float f) {
    // C++ leaves these cases undefined; the board's instruction saturates
    // and gives 0 for NaN.
    if (f != f) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f < -2147483648.0f) {
        return INT32_MIN;
    }
    return ov_int_t(f);
}

namespace {

void float_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    // The flag keeps a decimal part on whole values, so 1 prints as 1.0.
    ov_print_float(print, ov_obj_float_value(self), 'g', PF_FLAG_ALWAYS_DECIMAL, '\0', 0, OV_FLOAT_REPR_PREC);
}

ov_obj_t float_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return ov_obj_new_float(0.0f);
    }
    ov_obj_t x = args[0];
    ov_buffer_info_t info;
    // Tried first so that text is parsed as a decimal number; other objects go through the numeric
    // conversion.
    if (ov_get_buffer(x, &info, OV_BUFFER_READ)) {
        return ov_parse_num_decimal(static_cast<const char *>(info.buf), info.len, false, false, nullptr);
    }
    if (ov_obj_is_float(x)) {
        return x;
    }
    return ov_obj_new_float(ov_obj_get_float(x));
}

ov_obj_t float_unary_op(ov_unary_op_t op, ov_obj_t self) {
    float f = ov_obj_float_value(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            // NaN compares unequal to zero and so counts as true.
            return ov_obj_new_bool(f != 0.0f);
        case OV_UNARY_OP_POSITIVE:
            return self;
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_float(-f);
        case OV_UNARY_OP_ABS:
            return ov_obj_new_float(std::fabs(f));
        case OV_UNARY_OP_HASH:
            // The small int keeps the low 31 bits, so an integral float below
            // 2**31 in magnitude hashes as the int of the same value does.
            return ov_obj_new_small_int(ov_float_to_int32_saturated(f));
        default:
            return OV_OBJ_NULL;
    }
}

ov_obj_t float_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return ov_obj_float_binary_op(op, ov_obj_float_value(lhs), rhs);
}

}  // namespace

// Equality is marked as not reflexive because NaN differs from itself, so identity must not stand
// in for a comparison.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_float, OV_QSTR_float,
                         OV_TYPE_FLAG_EQ_NOT_REFLEXIVE | OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OV_TYPE_FLAG_PRINT_JSON,
                         ov_slot_make_new(float_make_new), ov_slot_print(float_print),
                         ov_slot_unary_op(float_unary_op), ov_slot_binary_op(float_binary_op));

void ov_obj_float_divmod(float *x, float *y) {
    // fmod takes the sign of the dividend, while Python wants that of the divisor. For -7 and 2,
    // mod is -1 and div is -3; the correction makes them 1 and -4, and -4 * 2 + 1 is -7 again.
    float mod = std::fmod(*x, *y);
    float div = (*x - mod) / *y;
    if (mod == 0.0f) {
        mod = std::copysign(0.0f, *y);
    } else if ((mod < 0.0f) != (*y < 0.0f)) {
        mod += *y;
        div -= 1.0f;
    }
    float floordiv;
    if (div != 0.0f) {
        // div is the exact quotient up to rounding: snap it to the nearest
        // whole number from below.
        floordiv = std::floor(div);
        // If rounding left 2.9999998 for a true 3, floor gives 2 and the difference above 0.5
        // lifts it back to 3.
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient still keeps the sign of the true one.
        floordiv = std::copysign(0.0f, *x / *y);
    }
    *x = floordiv;
    *y = mod;
}

ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, float lhs, ov_obj_t rhs) {
    float x = lhs;
    float y;
    if (!ov_obj_get_float_maybe(rhs, &y)) {
        return OV_OBJ_NULL;
    }
    unsigned plain = op;
    // In-place operators are shifted onto their plain forms, since a float is immutable. This
    // needs both groups to be in the same order in the enumeration.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        plain += OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR;
    }
    switch (plain) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(x < y);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(x > y);
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(x == y);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(x <= y);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(x >= y);
        case OV_BINARY_OP_ADD:
            return ov_obj_new_float(x + y);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_float(x - y);
        case OV_BINARY_OP_MULTIPLY:
            return ov_obj_new_float(x * y);
        case OV_BINARY_OP_TRUE_DIVIDE:
            // Negative zero compares equal to zero and raises as well.
            if (y == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(x / y);
        case OV_BINARY_OP_FLOOR_DIVIDE:
            if (y == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            ov_obj_float_divmod(&x, &y);
            return ov_obj_new_float(x);
        case OV_BINARY_OP_MODULO: {
            if (y == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            float r = std::fmod(x, y);
            if (r == 0.0f) {
                // Follows the same sign rule as ov_obj_float_divmod, so -7.0 % 2 gives 1.0 in
                // both.
                r = std::copysign(0.0f, y);
            } else if ((r < 0.0f) != (y < 0.0f)) {
                r += y;
            }
            return ov_obj_new_float(r);
        }
        case OV_BINARY_OP_POWER:
            // Zero to the power of minus infinity is let through, and pow returns infinity for it.
            if (x == 0.0f && y < 0.0f && !std::isinf(y)) {
                ov_raise_ZeroDivisionError();
            }
            // Infinite exponents equal their own floor and stay real; NaN needs its own test
            // because it differs from its floor.
            if (x < 0.0f && y != std::floor(y) && !std::isnan(y)) {
                // A negative base to a fractional power has a complex result.
                return ov_obj_complex_binary_op(op, x, 0.0f, rhs);
            }
            return ov_obj_new_float(std::pow(x, y));
        case OV_BINARY_OP_DIVMOD: {
            if (y == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            ov_obj_float_divmod(&x, &y);
            // Quotient first, then remainder: -7.0 and 2 give (-4.0, 1.0).
            ov_obj_t items[2] = {ov_obj_new_float(x), ov_obj_new_float(y)};
            return ov_obj_new_tuple(2, items);
        }
        default:
            return OV_OBJ_NULL;
    }
}

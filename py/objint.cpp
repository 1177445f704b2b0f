// py/objint.cpp: the int type: construction, printing, the operators on int
// objects, the methods and the conversions between ints and C values.
//
// An operation that meets a small int builds a two-digit number over a stack
// array from it (ov_mpz_for_int), so mixed operations allocate only their
// result. Every binary result that fits the small range becomes a small int
// again (the int object it was computed in is left for the collector); the
// two parts of divmod and the unary results stay objects.
#include "py/objint.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Entry base - 1 is the whole number of bits that one digit of that base surely carries: 3 for
// base 10, 4 for base 16. Rounding down makes the digit estimate in ov_int_format_size too high
// rather than too low.
constexpr uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// A number view of a small int over caller storage.
struct ov_mpz_temp_t {
    // z uses this array as its digit storage, so the struct must outlive every use of the view and
    // must not be copied while a view is in use.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t z;
};

// Returns a pointer into temp, not a new number, so nothing has to be freed.
const mpz_t *ov_mpz_for_int(ov_int_t value, ov_mpz_temp_t *temp) {
    mpz_init_fixed_from_int(&temp->z, temp->dig, MPZ_NUM_DIG_FOR_INT, value);
    return &temp->z;
}

const mpz_t *int_obj_mpz(ov_obj_t self) {
    // A small int has no record behind it, so callers must rule that case out first; int_mpz does
    // so for them.
    assert(ov_obj_is_exact_type(self, &ov_type_int));
    return &ov_obj_to_ptr<ov_obj_int_t>(self)->mpz;
}

// The number of a small int (through temp) or an int object.
const mpz_t *int_mpz(ov_obj_t self, ov_mpz_temp_t *temp) {
    if (ov_obj_is_small_int(self)) {
        return ov_mpz_for_int(ov_obj_small_int_value(self), temp);
    }
    return int_obj_mpz(self);
}

// The small int when the value fits, else the object itself.
ov_obj_t int_normalise(ov_obj_int_t *o) {
    ov_int_t value;
    // Two tests are needed: a value may fit a machine word and still lie outside the small range.
    // 2**30 is the first such positive value.
    if (mpz_as_int_checked(&o->mpz, &value) && ov_small_int_fits(value)) {
        return ov_obj_new_small_int(value);
    }
    return ov_obj_from_ptr(o);
}

[[noreturn]] void raise_overflow_machine_word() {
    ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("overflow converting long int to machine word"));
}

[[noreturn]] void raise_negative_shift() { ov_raise_ValueError(OV_ERROR_TEXT("negative shift count")); }

[[noreturn]] void raise_value_must_fit(size_t nbytes) {
    ov_raise_OverflowError_varg(OV_ERROR_TEXT("value must fit in %d byte(s)"), int(nbytes));
}

// The number of significant bits of a magnitude.
size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    // Every digit below the top one counts in full, and only the top digit is measured. This
    // relies on the top digit not being zero. For digits {0, 1}, lowest first, the result is
    // MPZ_DIG_SIZE + 1.
    return (z->len - 1) * MPZ_DIG_SIZE + size_t(std::bit_width(unsigned(z->dig[z->len - 1])));
}

// Is the magnitude a power of two?
bool mpz_is_pow2(const mpz_t *z) {
    if (z->len == 0) {
        return false;
    }
    // A power of two has one set bit in all. All lower digits must be zero, and the single bit
    // must be in the top digit.
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    return std::has_single_bit(unsigned(z->dig[z->len - 1]));
}

}  // namespace

// ---- construction -------------------------------------------------------------

ov_obj_int_t *ov_obj_int_new_mpz() {
    ov_obj_int_t *o = ov_obj_malloc(ov_obj_int_t, &ov_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

ov_obj_t ov_obj_new_int(ov_int_t value) {
    if (ov_small_int_fits(value)) {
        return ov_obj_new_small_int(value);
    }
    return ov_obj_new_int_from_ll(value);
}

ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value) {
    // 0x3fffffff is the largest small int. The test is made on the unsigned value, because a cast
    // first would turn values from 2**31 up into negative ones.
    if (value < 0x40000000u) {
        return ov_obj_new_small_int(ov_int_t(value));
    }
    return ov_obj_new_int_from_ull(value);
}

// Makes an int object even when the value would fit a small int; ov_obj_new_int tests the range
// before it comes here.
ov_obj_t ov_obj_new_int_from_ll(long long value) {
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, value, true);
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_int_from_ull(unsigned long long value) {
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    // The cast only carries the bits across; the false argument has them read as unsigned, so
    // values from 2**63 up stay positive.
    mpz_set_from_ll(&o->mpz, static_cast<long long>(value), false);
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_int_from_float(float value) {
    uint32_t u = std::bit_cast<uint32_t>(value);
    // An exponent field of all ones means infinity when the mantissa is zero and NaN otherwise.
    // Both must be refused before the conversion below, which has no integer to give for them.
    if (((u >> 23) & 0xff) == 0xff) {
        if ((u & 0x7fffff) == 0) {
            ov_raise_OverflowError_varg(OV_ERROR_TEXT("can't convert %s to int"), "inf");
        }
        ov_raise_ValueError_varg(OV_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    // -2**30 <= value < 2**30, read from the bit pattern: a positive value
    // with an exponent of at most 29, or a negative one of magnitude at most 2**30.
    constexpr uint32_t exp_2_29 = (127u + 29u) << 23;
    constexpr uint32_t bits_2_30 = (127u + 30u) << 23;
    // The range is lopsided, hence two tests. 2**30 has exponent 30 and is too large, while -2**30
    // matches bits_2_30 exactly and still fits. The cast below then drops any fraction, so -0.5
    // gives 0.
    bool fits = (u >> 31) == 0 ? (u & 0x7f800000u) <= exp_2_29 : (u & 0x7fffffffu) <= bits_2_30;
    if (fits) {
        return ov_obj_new_small_int(ov_int_t(value));
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, value);
    return ov_obj_from_ptr(o);
}

// Parses digits from *str and moves *str past those used, so the caller can see where parsing
// stopped. The result stays an int object, however small the value is.
ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += n;
    return ov_obj_from_ptr(o);
}

// ---- conversion to C values ---------------------------------------------------

bool ov_obj_int_get_checked_maybe(ov_obj_t self, ov_int_t *value) {
    if (ov_obj_is_small_int(self)) {
        *value = ov_obj_small_int_value(self);
        return true;
    }
    // A value of another type and an int too large for the word both give false, so a caller that
    // must tell them apart has to check the type itself.
    if (!ov_obj_is_exact_type(self, &ov_type_int)) {
        return false;
    }
    return mpz_as_int_checked(int_obj_mpz(self), value);
}

// For callers that already know they hold an int: any failure is reported as an overflow.
ov_int_t ov_obj_int_get_checked(ov_obj_t self) {
    ov_int_t value;
    if (!ov_obj_int_get_checked_maybe(self, &value)) {
        raise_overflow_machine_word();
    }
    return value;
}

// Never fails on an int: a value too wide for the word is reduced by mpz_hash, the same function
// that supplies the hash of an int object.
ov_int_t ov_obj_int_get_truncated(ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        return ov_obj_small_int_value(self);
    }
    return mpz_hash(int_obj_mpz(self));
}

int ov_obj_int_sign(ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        ov_int_t v = ov_obj_small_int_value(self);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = int_obj_mpz(self);
    // The length is tested before the sign flag, so a zero gives 0 whatever the flag says.
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

float ov_obj_int_as_float_impl(ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        return float(ov_obj_small_int_value(self));
    }
    return mpz_as_float(int_obj_mpz(self));
}

// ---- text ---------------------------------------------------------------------

size_t ov_int_format_size(size_t num_bits, unsigned base, const char *prefix, char comma) {
    assert(2 <= base && base <= 16);
    // Worked through for 32 bits in base 10 without a separator: 32 / 3 is 10 digits, and with the
    // 3 extra bytes the size is 13. The spare byte covers the digit lost when the division rounds
    // down.
    size_t num_digits = num_bits / log_base2_floor[base - 1];
    // The spare digit is counted here as well, since it may be the one that needs another
    // separator.
    size_t num_commas = comma != 0 ? (num_digits + 1) / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3;  // sign, one spare digit, NUL
}

// Writes the text into *buf, or into a new heap buffer when that one is too small; *buf and
// *buf_size are then updated, and the caller has to free the new block. The text need not start at
// *buf, so only the returned pointer may be used to read it.
char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_obj_t self, unsigned base,
                           const char *prefix, char base_char, char comma) {
    assert(2 <= base && base <= 16);
    size_t num_bits = ov_obj_is_small_int(self) ? 32 : mpz_max_num_bits(int_obj_mpz(self));
    size_t needed = ov_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }

    if (!ov_obj_is_small_int(self)) {
        *fmt_size = mpz_as_str_inpl(int_obj_mpz(self), base, prefix, base_char, comma, *buf);
        return *buf;
    }

    // A machine word is written right to left at the end of the buffer.
    ov_int_t value = ov_obj_small_int_value(self);
    // The magnitude is formed in unsigned arithmetic, so negating cannot overflow.
    uint32_t mag = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    char *end = *buf + *buf_size;
    char *b = end;
    *--b = '\0';
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    // The loop body runs at least once, so 0 prints as "0". A separator is written only when
    // another digit follows: 1234567 puts down 7, 6, 5 and a comma before the 4, and no comma can
    // end up in front.
    do {
        if (comma != 0 && in_group == group) {
            *--b = comma;
            in_group = 0;
        }
        unsigned d = mag % base;
        mag /= base;
        *--b = char(d < 10 ? '0' + d : base_char + (d - 10));
        ++in_group;
    } while (mag != 0);
    // Text grows towards the front, so the prefix goes in after the digits and the sign last,
    // giving sign, prefix, digits.
    if (prefix != nullptr) {
        size_t prefix_len = std::strlen(prefix);
        b -= prefix_len;
        std::memcpy(b, prefix, prefix_len);
    }
    if (value < 0) {
        *--b = '-';
    }
    *fmt_size = size_t(end - 1 - b);
    return b;
}

void ov_obj_int_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    // Sixteen bytes hold any small int in base 10, which needs at most 13, so only larger numbers
    // reach the heap.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, self, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer is the sign that the formatter allocated; the stack array must not be
    // passed to m_del.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---- construction from Python values ------------------------------------------

ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ov_obj_new_small_int(0);
    }
    // The order of attempts matters: first the object's own conversion to int, then any readable
    // buffer taken as decimal text, then a float. What matches none of them is a TypeError.
    if (n_args == 1) {
        ov_obj_t x = args[0];
        ov_obj_t as_int = ov_unary_op(OV_UNARY_OP_INT_MAYBE, x);
        if (as_int != OV_OBJ_NULL) {
            return as_int;
        }
        ov_buffer_info_t info;
        if (ov_get_buffer(x, &info, OV_BUFFER_READ)) {
            return ov_parse_num_integer(static_cast<const char *>(info.buf), info.len, 10, nullptr);
        }
        if (ov_obj_is_float(x)) {
            return ov_obj_new_int_from_float(ov_obj_float_value(x));
        }
        ov_raise_TypeError_int_conversion(x);
    }
    // With an explicit base the first argument must be text, so numbers are not tried here.
    size_t len;
    const char *text = reinterpret_cast<const char *>(ov_obj_str_get_data(args[0], &len));
    return ov_parse_num_integer(text, len, size_t(ov_obj_get_int(args[1])), nullptr);
}

// ---- operators ----------------------------------------------------------------

ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        // The runtime answers these itself; this serves other callers of the slot.
        ov_int_t v = ov_obj_small_int_value(self);
        switch (op) {
            case OV_UNARY_OP_POSITIVE:
            case OV_UNARY_OP_HASH:
            case OV_UNARY_OP_INT_MAYBE:
                return self;
            case OV_UNARY_OP_BOOL:
                return ov_obj_new_bool(v != 0);
            case OV_UNARY_OP_NEGATIVE:
                // Negating can leave the small range: -(-2**30) is 2**30, so ov_obj_new_int must
                // choose the form.
                return ov_obj_new_int(-v);
            case OV_UNARY_OP_INVERT:
                // Inversion maps the small range onto itself: ~(-2**30) is 2**30 - 1. No range
                // test is needed.
                return ov_obj_new_small_int(~v);
            case OV_UNARY_OP_ABS:
                return v >= 0 ? self : ov_obj_new_int(-v);
            default:
                return OV_OBJ_NULL;
        }
    }
    const mpz_t *z = int_obj_mpz(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(z->len != 0);
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(mpz_hash(z));
        case OV_UNARY_OP_POSITIVE:
        case OV_UNARY_OP_INT_MAYBE:
            return self;
        // Ints are shared between their users, so the result goes into a new object and z is left
        // as it is. The same holds for inversion and the absolute value.
        case OV_UNARY_OP_NEGATIVE: {
            ov_obj_int_t *o = ov_obj_int_new_mpz();
            mpz_neg_inpl(&o->mpz, z);
            return ov_obj_from_ptr(o);
        }
        case OV_UNARY_OP_INVERT: {
            ov_obj_int_t *o = ov_obj_int_new_mpz();
            mpz_not_inpl(&o->mpz, z);
            return ov_obj_from_ptr(o);
        }
        case OV_UNARY_OP_ABS: {
            if (!z->neg) {
                return self;
            }
            ov_obj_int_t *o = ov_obj_int_new_mpz();
            mpz_abs_inpl(&o->mpz, z);
            return ov_obj_from_ptr(o);
        }
        default:
            return OV_OBJ_NULL;
    }
}

// Works for any mix of small ints and int objects. The type of rhs picks the path: ints go on
// below, float and complex operands are handed to their own operators with lhs converted, and the
// rest goes to ov_obj_int_binary_op_extra_cases. A null result means that the operator is not
// supported.
ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs_in, ov_obj_t rhs_in) {
    ov_mpz_temp_t lhs_temp;
    ov_mpz_temp_t rhs_temp;
    const mpz_t *lhs = int_mpz(lhs_in, &lhs_temp);
    const mpz_t *rhs;
    if (ov_obj_is_small_int(rhs_in)) {
        rhs = ov_mpz_for_int(ov_obj_small_int_value(rhs_in), &rhs_temp);
    } else if (ov_obj_is_exact_type(rhs_in, &ov_type_int)) {
        rhs = int_obj_mpz(rhs_in);
    } else if (ov_obj_is_float(rhs_in)) {
        return ov_obj_float_binary_op(op, mpz_as_float(lhs), rhs_in);
    } else if (ov_obj_is_exact_type(rhs_in, &ov_type_complex)) {
        return ov_obj_complex_binary_op(op, mpz_as_float(lhs), 0.0f, rhs_in);
    } else {
        return ov_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    // Handled before the other operators, since its result is a float even for two ints: 6 / 3
    // gives 2.0. Both operands are rounded to float before they are divided.
    if (op == OV_BINARY_OP_TRUE_DIVIDE || op == OV_BINARY_OP_INPLACE_TRUE_DIVIDE) {
        if (mpz_is_zero(rhs)) {
            ov_raise_ZeroDivisionError();
        }
        return ov_obj_new_float(mpz_as_float(lhs) / mpz_as_float(rhs));
    }

    // Relies on the comparisons standing first in the operator enum, up to OV_BINARY_OP_NOT_EQUAL.
    // No result is computed for that last one; it gets null from the default case.
    if (op <= OV_BINARY_OP_NOT_EQUAL) {
        int cmp = mpz_cmp(lhs, rhs);
        switch (op) {
            case OV_BINARY_OP_LESS:
                return ov_obj_new_bool(cmp < 0);
            case OV_BINARY_OP_MORE:
                return ov_obj_new_bool(cmp > 0);
            case OV_BINARY_OP_EQUAL:
                return ov_obj_new_bool(cmp == 0);
            case OV_BINARY_OP_LESS_EQUAL:
                return ov_obj_new_bool(cmp <= 0);
            case OV_BINARY_OP_MORE_EQUAL:
                return ov_obj_new_bool(cmp >= 0);
            default:
                return OV_OBJ_NULL;
        }
    }

    // Ints cannot change in place, so an in-place operator is computed as the plain one. The shift
    // by a constant works only while both groups are listed in the same order in the enum.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = ov_binary_op_t(op + (OV_BINARY_OP_OR - OV_BINARY_OP_INPLACE_OR));
    }

    // Zero is refused before either result object is allocated.
    if (op == OV_BINARY_OP_DIVMOD) {
        if (mpz_is_zero(rhs)) {
            ov_raise_ZeroDivisionError();
        }
        ov_obj_int_t *quo = ov_obj_int_new_mpz();
        ov_obj_int_t *rem = ov_obj_int_new_mpz();
        mpz_divmod_inpl(&quo->mpz, &rem->mpz, lhs, rhs);
        ov_obj_t items[2] = {ov_obj_from_ptr(quo), ov_obj_from_ptr(rem)};
        return ov_obj_new_tuple(2, items);
    }

    ov_obj_int_t *res;
    switch (op) {
        case OV_BINARY_OP_OR:
            res = ov_obj_int_new_mpz();
            mpz_or_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_XOR:
            res = ov_obj_int_new_mpz();
            mpz_xor_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_AND:
            res = ov_obj_int_new_mpz();
            mpz_and_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_ADD:
            res = ov_obj_int_new_mpz();
            mpz_add_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_SUBTRACT:
            res = ov_obj_int_new_mpz();
            mpz_sub_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_MULTIPLY:
            res = ov_obj_int_new_mpz();
            mpz_mul_inpl(&res->mpz, lhs, rhs);
            break;
        case OV_BINARY_OP_LSHIFT:
        case OV_BINARY_OP_RSHIFT: {
            // The count must fit a machine word, otherwise the conversion raises OverflowError.
            // rhs_in rather than rhs is used because the conversion takes an object. Signs are
            // checked before the cast to size_t, which would make a negative count huge.
            ov_int_t count = ov_obj_int_get_checked(rhs_in);
            if (count < 0) {
                raise_negative_shift();
            }
            res = ov_obj_int_new_mpz();
            if (op == OV_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(&res->mpz, lhs, size_t(count));
            } else {
                mpz_shr_inpl(&res->mpz, lhs, size_t(count));
            }
            break;
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO: {
            if (mpz_is_zero(rhs)) {
                ov_raise_ZeroDivisionError();
            }
            res = ov_obj_int_new_mpz();
            // The division yields both parts at once, so the unwanted one goes into scratch, whose
            // digits are released right after the division.
            mpz_t scratch;
            mpz_init_zero(&scratch);
            if (op == OV_BINARY_OP_FLOOR_DIVIDE) {
                mpz_divmod_inpl(&res->mpz, &scratch, lhs, rhs);
            } else {
                mpz_divmod_inpl(&scratch, &res->mpz, lhs, rhs);
            }
            mpz_deinit(&scratch);
            break;
        }
        case OV_BINARY_OP_POWER:
            // A negative exponent leaves the integers: 2 ** -1 is computed as a float power and
            // gives 0.5.
            if (rhs->neg) {
                return ov_obj_float_binary_op(op, mpz_as_float(lhs), rhs_in);
            }
            res = ov_obj_int_new_mpz();
            mpz_pow_inpl(&res->mpz, lhs, rhs);
            break;
        default:
            return OV_OBJ_NULL;
    }
    // Every case that breaks out of the switch ends here, so 2**40 - 2**40 comes back as the small
    // int 0.
    return int_normalise(res);
}

ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // True and False count as 1 and 0, so 5 + True is run again as 5 + 1. The new right operand is
    // a small int, so the second pass cannot come back to this function.
    if (rhs == ov_const_false) {
        return ov_binary_op(op, lhs, ov_obj_new_small_int(0));
    }
    if (rhs == ov_const_true) {
        return ov_binary_op(op, lhs, ov_obj_new_small_int(1));
    }
    if ((op == OV_BINARY_OP_MULTIPLY || op == OV_BINARY_OP_INPLACE_MULTIPLY) &&
        (ov_obj_is_str_or_bytes(rhs) || ov_obj_is_tuple_compatible(rhs) || ov_obj_is_exact_type(rhs, &ov_type_list))) {
        // Sequence repetition is the sequence's operator.
        return ov_binary_op(OV_BINARY_OP_MULTIPLY, rhs, lhs);
    }
    return OV_OBJ_NULL;
}

// Computes the power under the modulus with all three operands viewed as numbers; each needs its
// own temp, because the three views are in use together. The result stays an int object.
ov_obj_t ov_obj_int_pow3(ov_obj_t base, ov_obj_t exponent, ov_obj_t modulus) {
    if (!ov_obj_is_int(base) || !ov_obj_is_int(exponent) || !ov_obj_is_int(modulus)) {
        ov_raise_TypeError(OV_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    ov_mpz_temp_t base_temp;
    ov_mpz_temp_t exp_temp;
    ov_mpz_temp_t mod_temp;
    const mpz_t *zmod = int_mpz(modulus, &mod_temp);
    if (mpz_is_zero(zmod)) {
        ov_raise_ValueError(OV_ERROR_TEXT("divide by zero"));
    }
    ov_obj_int_t *res = ov_obj_int_new_mpz();
    mpz_pow3_inpl(&res->mpz, int_mpz(base, &base_temp), int_mpz(exponent, &exp_temp), zmod);
    return ov_obj_from_ptr(res);
}

// ---- byte conversions ---------------------------------------------------------

void ov_small_int_buffer_overflow_check(ov_int_t value, size_t nbytes, bool is_signed) {
    // Zero fits everywhere, even in a buffer of no bytes.
    if (value == 0) {
        return;
    }
    if (is_signed) {
        // Four bytes hold any small int, and leaving here keeps the shift below within the word.
        if (nbytes >= 4) {
            return;
        }
        if (nbytes > 0) {
            // For one byte the edge is 1 << 7, or 128, so -128 to 127 pass. With no bytes, a value
            // other than zero falls through to the error.
            ov_int_t edge = ov_int_t(1) << (nbytes * 8 - 1);
            if (-edge <= value && value < edge) {
                return;
            }
        }
    } else if (value > 0) {
        // The size is tested first so that the shift count never reaches 32. For one byte 255
        // passes and 256 does not. A negative value skips this branch and ends at the error.
        if (nbytes >= 4 || ov_uint_t(value) < (ov_uint_t(1) << (nbytes * 8))) {
            return;
        }
    }
    raise_value_must_fit(nbytes);
}

void ov_obj_int_buffer_overflow_check(ov_obj_t self, size_t nbytes, bool is_signed) {
    ov_mpz_temp_t temp;
    const mpz_t *z = int_mpz(self, &temp);
    if (z->len == 0) {
        return;
    }
    // In bits: signed, -2**(8n-1) <= value < 2**(8n-1); unsigned, 0 <= value < 2**(8n).
    size_t bits = mpz_bit_length(z);
    // Guards the multiplication by eight, which would wrap for a larger size.
    if (nbytes <= (size_t(-1) >> 3)) {
        size_t room = nbytes * 8;
        if (is_signed) {
            // One bit is kept for the sign, with one exception: in one byte, 127 has 7 bits and
            // fits, 128 has 8 and does not, but -128, also 8 bits, is a negative power of two and
            // does.
            if (bits < room || (z->neg && bits == room && mpz_is_pow2(z))) {
                return;
            }
        } else if (!z->neg && bits <= room) {
            return;
        }
    } else if (is_signed || !z->neg) {
        return;  // more room than any number in memory needs
    }
    raise_value_must_fit(nbytes);
}

// ---- methods ------------------------------------------------------------------

namespace {

ov_obj_t int_bit_length(ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        ov_int_t v = ov_obj_small_int_value(self);
        // The sign does not count: -5 has magnitude 101 in binary and gives 3. For 0 all 32 bits
        // are leading zeros, so the result is 0.
        uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        return ov_obj_new_small_int(ov_int_t(32 - std::countl_zero(mag)));
    }
    return ov_obj_new_int_from_uint(ov_uint_t(mpz_bit_length(int_obj_mpz(self))));
}

bool is_little(ov_obj_t byteorder) { return ov_obj_equal(byteorder, ov_obj_new_qstr(OV_QSTR_little)); }

// int.from_bytes(bytes, byteorder="big", *, signed=False); args[0] is the class.
ov_obj_t int_from_bytes(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_bytes, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    // The class in args[0] is skipped, so the table describes only what Python code writes.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed_args, vals);

    ov_buffer_info_t info;
    ov_get_buffer_raise(vals[ARG_bytes].u_obj, &info, OV_BUFFER_READ);
    ov_obj_t byteorder = vals[ARG_byteorder].u_obj;
    bool little = is_little(byteorder);
    if (!little && !ov_obj_equal(byteorder, ov_obj_new_qstr(OV_QSTR_big))) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), qstr(OV_QSTR_byteorder));
    }
    // Signed input is refused outright rather than read as unsigned, which would give a wrong
    // value for negative numbers.
    if (vals[ARG_signed].u_bool) {
        ov_raise_NotImplementedError_varg(OV_ERROR_TEXT("%q=%q"), qstr(OV_QSTR_signed), qstr(OV_QSTR_True));
    }

    // Most significant byte first into a word while the value stays small.
    const uint8_t *buf = static_cast<const uint8_t *>(info.buf);
    // Walks from the most significant byte, which is the last one in little order. The bytes 01 02
    // give 258 in big order and 513 in little. An empty buffer skips the loop and gives 0.
    const uint8_t *b = little ? buf + info.len - 1 : buf;
    ptrdiff_t step = little ? -1 : 1;
    ov_uint_t value = 0;
    for (size_t i = 0; i < info.len; ++i, b += step) {
        // Tested before the next byte is added: 0x3fffff with a last byte of 0xff becomes
        // 0x3fffffff, the largest small int, and anything above would pass it. The whole buffer is
        // then converted again from the start, so the partial value is simply dropped.
        if (value > 0x3fffff) {
            ov_obj_int_t *o = ov_obj_int_new_mpz();
            mpz_set_from_bytes(&o->mpz, !little, info.len, buf);
            return ov_obj_from_ptr(o);
        }
        value = (value << 8) | *b;
    }
    return ov_obj_new_int_from_uint(value);
}

// int.to_bytes(length=1, byteorder="big", *, signed=False); args[0] is the int.
ov_obj_t int_to_bytes(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_length, OV_ARG_INT, {.u_int = 1}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, 3, allowed_args, vals);

    ov_obj_t self = args[0];
    ov_int_t length = vals[ARG_length].u_int;
    // Refused before the cast, which would turn a negative length into a huge one.
    if (length < 0) {
        ov_raise_ValueError(nullptr);
    }
    size_t len = size_t(length);
    bool big_endian = !is_little(vals[ARG_byteorder].u_obj);
    bool is_signed = vals[ARG_signed].u_bool;

    uint8_t stack_buf[16];
    // Short results are built on the stack; only longer ones need a temporary heap block, freed
    // once the bytes object has been made.
    uint8_t *data = len <= sizeof(stack_buf) ? stack_buf : static_cast<uint8_t *>(m_malloc_without_collect(len));
    std::memset(data, 0, len);
    if (ov_obj_is_small_int(self)) {
        ov_int_t value = ov_obj_small_int_value(self);
        ov_small_int_buffer_overflow_check(value, len, is_signed);
        // Fills with the sign first, so that bytes beyond the word's four are right too: -2 in six
        // signed big-endian bytes is five times ff and then fe.
        if (value < 0) {
            std::memset(data, 0xff, len);
        }
        // Only the word's four bytes exist to be copied. With a shorter length the high ones are
        // left out, which the range check has shown to lose nothing.
        size_t n = len < 4 ? len : 4;
        uint32_t v = uint32_t(value);
        for (size_t i = 0; i < n; ++i, v >>= 8) {
            // The lowest byte comes first in the loop, so in big order it goes to the end: 258 in
            // four bytes gives 00 00 01 02.
            data[big_endian ? len - 1 - i : i] = uint8_t(v);
        }
    } else {
        ov_obj_int_buffer_overflow_check(self, len, is_signed);
        const mpz_t *z = int_obj_mpz(self);
        // The check above has already refused what does not fit.
        (void)mpz_as_bytes(z, big_endian, z->neg, len, data);
    }
    ov_obj_t result = ov_obj_new_bytes(data, len);
    if (data != stack_buf) {
        m_del(uint8_t, data, len);
    }
    return result;
}

OV_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);
// The minimum of 2 counts the class, so the bytes argument has to be given by position; the byte
// order may be a keyword.
OV_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
OV_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);
// A class method: int.from_bytes(...) and (0).from_bytes(...) both pass the class.
constinit const ov_obj_static_class_method_t int_from_bytes_obj = {{&ov_type_classmethod},
                                                                   OV_ROM_PTR(&int_from_bytes_fun_obj)};

constinit const ov_rom_map_elem_t int_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_bit_length), OV_ROM_PTR(&int_bit_length_obj)},
    {OV_ROM_QSTR(OV_QSTR_from_bytes), OV_ROM_PTR(&int_from_bytes_obj)},
    {OV_ROM_QSTR(OV_QSTR_to_bytes), OV_ROM_PTR(&int_to_bytes_obj)},
};
constinit const ov_obj_dict_t int_locals_dict = ov_rom_dict(int_locals_dict_table);

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(ov_type_int, OV_QSTR_int, OV_TYPE_FLAG_PRINT_JSON, ov_slot_make_new(ov_obj_int_make_new),
                         ov_slot_print(ov_obj_int_print), ov_slot_unary_op(ov_obj_int_unary_op),
                         ov_slot_binary_op(ov_obj_int_binary_op),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&int_locals_dict)));

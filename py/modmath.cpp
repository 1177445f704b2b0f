// py/modmath.cpp: the math module, in single precision.
// Arguments are read with ov_obj_get_float, left to right; float results are
// packed as every float is (canonical NaN). Nothing raises except the domain
// checks of sqrt and log and the int conversion of ceil, floor and trunc:
// overflow gives an infinity and invalid operations a NaN, as IEEE 754 does.
#include <bit>
#include <cmath>

#include "py/objdict.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Gives the constant module object at the end external linkage; const alone would keep it local to
// this source file.
extern const ov_obj_module_t ov_module_math;

namespace {

// ---- the platform's single-precision math library ----------------------------------
// Every libm call of the module goes through here, so a port can point these
// at its own library.
namespace libm {
// The std:: prefix matters in all these wrappers: an unqualified call would find the wrapper
// itself and recurse. The float argument selects the single-precision overload.
inline float sqrt(float x) { return std::sqrt(x); }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float exp(float x) { return std::exp(x); }
inline float log(float x) { return std::log(x); }
inline float cos(float x) { return std::cos(x); }
inline float sin(float x) { return std::sin(x); }
inline float tan(float x) { return std::tan(x); }
inline float acos(float x) { return std::acos(x); }
inline float asin(float x) { return std::asin(x); }
inline float atan(float x) { return std::atan(x); }
inline float atan2(float y, float x) { return std::atan2(y, x); }
inline float ceil(float x) { return std::ceil(x); }
inline float floor(float x) { return std::floor(x); }
inline float trunc(float x) { return std::trunc(x); }
inline float fmod(float x, float y) { return std::fmod(x, y); }
inline float frexp(float x, int *e) { return std::frexp(x, e); }
inline float ldexp(float x, int e) { return std::ldexp(x, e); }
inline float modf(float x, float *ipart) { return std::modf(x, ipart); }
}  // namespace libm

// ---- helpers ------------------------------------------------------------------------

constexpr uint32_t SIGN_BIT = 0x80000000u;
// The largest finite float. With the sign bit cleared, only infinity compares greater, which
// isfinite and isinf rely on.
constexpr float FLOAT_MAX = 3.40282347e+38f;

// Reinterprets the bits and does not convert the value: 1.0f becomes 0x3f800000, not 1.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(uint32_t u) { return std::bit_cast<float>(u); }

ov_obj_t new_float(float f) { return ov_obj_new_float(f); }

// Being noreturn, it ends the caller's path, so the checks below need no else branch.
[[noreturn]] void raise_domain_error() { ov_raise_ValueError(OV_ERROR_TEXT("math domain error")); }

// One float in, one float out.
#define MATH_FUN_1(name, expr)                              \
    ov_obj_t math_##name(ov_obj_t x_in) {                   \
        float x = ov_obj_get_float(x_in);                   \
        return new_float(expr);                             \
    }                                                       \
    OV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Two floats in, one float out.
#define MATH_FUN_2(name, expr)                              \
    ov_obj_t math_##name(ov_obj_t x_in, ov_obj_t y_in) {    \
        float x = ov_obj_get_float(x_in);                   \
        float y = ov_obj_get_float(y_in);                   \
        return new_float(expr);                             \
    }                                                       \
    OV_DEFINE_CONST_FUN_OBJ_2(math_##name##_obj, math_##name)

// One float in, an int out.
#define MATH_FUN_1_TO_INT(name, expr)                       \
    ov_obj_t math_##name(ov_obj_t x_in) {                   \
        float x = ov_obj_get_float(x_in);                   \
        return ov_obj_new_int_from_float(expr);             \
    }                                                       \
    OV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// One float in, a bool out.
#define MATH_FUN_1_TO_BOOL(name, expr)                      \
    ov_obj_t math_##name(ov_obj_t x_in) {                   \
        float x = ov_obj_get_float(x_in);                   \
        return ov_obj_new_bool(expr);                       \
    }                                                       \
    OV_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// ---- the functions ------------------------------------------------------------------

ov_obj_t math_sqrt(ov_obj_t x_in) {
    float x = ov_obj_get_float(x_in);
    // Negative zero and NaN both fail this comparison and go on to the library, which returns them
    // as -0.0 and NaN. Negative infinity is caught here.
    if (x < 0.0f) {
        raise_domain_error();
    }
    return new_float(libm::sqrt(x));
}
OV_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// No domain check here: a negative base with a fractional exponent gives NaN, and pow(0, -1) gives
// infinity.
MATH_FUN_2(pow, libm::pow(x, y));
MATH_FUN_1(exp, libm::exp(x));

// Takes the natural logarithm, then divides by the logarithm of the base if one is given: log(8,
// 2) is about 2.0794 / 0.6931 = 3. Both logarithms are already rounded to single precision, so the
// quotient can miss an exact integer slightly.
ov_obj_t math_log(size_t n_args, const ov_obj_t *args) {
    float x = ov_obj_get_float(args[0]);
    // Zero is refused as well, unlike in sqrt, so log(0) raises instead of giving negative
    // infinity. This happens before the base is read, so a bad x is reported first. NaN passes
    // through.
    if (x <= 0.0f) {
        raise_domain_error();
    }
    float l = libm::log(x);
    if (n_args == 2) {
        float base = ov_obj_get_float(args[1]);
        // A base of 1 has logarithm 0 and would make the division below a division by zero.
        if (base <= 0.0f || base == 1.0f) {
            raise_domain_error();
        }
        l /= libm::log(base);
    }
    return new_float(l);
}
// The limits of 1 and 2 let math_log read args[0] unconditionally and args[1] only when n_args is
// 2.
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

MATH_FUN_1(cos, libm::cos(x));
MATH_FUN_1(sin, libm::sin(x));
MATH_FUN_1(tan, libm::tan(x));
MATH_FUN_1(acos, libm::acos(x));
MATH_FUN_1(asin, libm::asin(x));
MATH_FUN_1(atan, libm::atan(x));
// The macro's x is the first argument, which is the vertical coordinate here: atan2(1, -1) is
// 3*pi/4, about 2.356.
MATH_FUN_2(atan2, libm::atan2(x, y));
MATH_FUN_1_TO_INT(ceil, libm::ceil(x));
// Joins the magnitude bits of x to the sign bit of y. Because no comparison is made, a negative
// zero counts as negative: copysign(3.0, -0.0) is -3.0.
MATH_FUN_2(copysign, from_bits((bits(x) & ~SIGN_BIT) | (bits(y) & SIGN_BIT)));
MATH_FUN_1(fabs, from_bits(bits(x) & ~SIGN_BIT));
MATH_FUN_1_TO_INT(floor, libm::floor(x));
// The result takes the sign of x, so fmod(-7, 3) is -1, whereas Python's % operator gives 2. A
// zero y gives NaN.
MATH_FUN_2(fmod, libm::fmod(x, y));

// Returns (m, e) with x = m * 2**e and m's magnitude in [0.5, 1), so 8.0 gives (0.5, 4); zero
// gives (0.0, 0). For finite floats e stays between -148 and 128, well within a small int.
ov_obj_t math_frexp(ov_obj_t x_in) {
    int e = 0;
    float m = libm::frexp(ov_obj_get_float(x_in), &e);
    ov_obj_t items[2] = {new_float(m), ov_obj_new_small_int(e)};
    return ov_obj_new_tuple(2, items);
}
OV_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

ov_obj_t math_ldexp(ov_obj_t x_in, ov_obj_t e_in) {
    float x = ov_obj_get_float(x_in);
    // The exponent is read as a float and truncated toward zero.
    ov_int_t e = ov_float_to_int32_saturated(ov_obj_get_float(e_in));
    // An exponent of 3.9 has become 3 by now, so ldexp(1.5, 3.9) gives 1.5 * 8 = 12.0.
    return new_float(libm::ldexp(x, int(e)));
}
OV_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

ov_obj_t math_modf(ov_obj_t x_in) {
    float ipart = 0.0f;
    float frac = libm::modf(ov_obj_get_float(x_in), &ipart);
    ov_obj_t items[2] = {new_float(frac), new_float(ipart)};
    return ov_obj_new_tuple(2, items);
}
OV_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// Clearing the sign lets one comparison cover both infinities. NaN fails this test and the one in
// isinf, so isinf is not simply the opposite of isfinite.
MATH_FUN_1_TO_BOOL(isfinite, from_bits(bits(x) & ~SIGN_BIT) <= FLOAT_MAX);
MATH_FUN_1_TO_BOOL(isinf, from_bits(bits(x) & ~SIGN_BIT) > FLOAT_MAX);
// Only NaN differs from itself. Compiler options that assume there are no NaNs would fold this to
// false.
MATH_FUN_1_TO_BOOL(isnan, x != x);
// Drops the fraction toward zero: -2.5 gives -2, where floor gives -3.
MATH_FUN_1_TO_INT(trunc, libm::trunc(x));
// pi/180, and 180/pi one unit in the last place below its correct rounding.
MATH_FUN_1(radians, x * from_bits(0x3c8efa35));
// Keep the bit pattern: a correctly rounded literal for 180/pi would be the next float up and
// could change results in the last place.
MATH_FUN_1(degrees, x * from_bits(0x42652ee0));

constinit const ov_rom_map_elem_t math_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_math)},
    {OV_ROM_QSTR(OV_QSTR_e), OV_OBJ_NEW_CONST_FLOAT(2.71828182845904523536f)},
    {OV_ROM_QSTR(OV_QSTR_pi), OV_OBJ_NEW_CONST_FLOAT(3.14159265358979323846f)},
    {OV_ROM_QSTR(OV_QSTR_sqrt), OV_ROM_PTR(&math_sqrt_obj)},
    {OV_ROM_QSTR(OV_QSTR_pow), OV_ROM_PTR(&math_pow_obj)},
    {OV_ROM_QSTR(OV_QSTR_exp), OV_ROM_PTR(&math_exp_obj)},
    {OV_ROM_QSTR(OV_QSTR_log), OV_ROM_PTR(&math_log_obj)},
    {OV_ROM_QSTR(OV_QSTR_cos), OV_ROM_PTR(&math_cos_obj)},
    {OV_ROM_QSTR(OV_QSTR_sin), OV_ROM_PTR(&math_sin_obj)},
    {OV_ROM_QSTR(OV_QSTR_tan), OV_ROM_PTR(&math_tan_obj)},
    {OV_ROM_QSTR(OV_QSTR_acos), OV_ROM_PTR(&math_acos_obj)},
    {OV_ROM_QSTR(OV_QSTR_asin), OV_ROM_PTR(&math_asin_obj)},
    {OV_ROM_QSTR(OV_QSTR_atan), OV_ROM_PTR(&math_atan_obj)},
    {OV_ROM_QSTR(OV_QSTR_atan2), OV_ROM_PTR(&math_atan2_obj)},
    {OV_ROM_QSTR(OV_QSTR_ceil), OV_ROM_PTR(&math_ceil_obj)},
    {OV_ROM_QSTR(OV_QSTR_copysign), OV_ROM_PTR(&math_copysign_obj)},
    {OV_ROM_QSTR(OV_QSTR_fabs), OV_ROM_PTR(&math_fabs_obj)},
    {OV_ROM_QSTR(OV_QSTR_floor), OV_ROM_PTR(&math_floor_obj)},
    {OV_ROM_QSTR(OV_QSTR_fmod), OV_ROM_PTR(&math_fmod_obj)},
    {OV_ROM_QSTR(OV_QSTR_frexp), OV_ROM_PTR(&math_frexp_obj)},
    {OV_ROM_QSTR(OV_QSTR_ldexp), OV_ROM_PTR(&math_ldexp_obj)},
    {OV_ROM_QSTR(OV_QSTR_modf), OV_ROM_PTR(&math_modf_obj)},
    {OV_ROM_QSTR(OV_QSTR_isfinite), OV_ROM_PTR(&math_isfinite_obj)},
    {OV_ROM_QSTR(OV_QSTR_isinf), OV_ROM_PTR(&math_isinf_obj)},
    {OV_ROM_QSTR(OV_QSTR_isnan), OV_ROM_PTR(&math_isnan_obj)},
    {OV_ROM_QSTR(OV_QSTR_trunc), OV_ROM_PTR(&math_trunc_obj)},
    {OV_ROM_QSTR(OV_QSTR_radians), OV_ROM_PTR(&math_radians_obj)},
    {OV_ROM_QSTR(OV_QSTR_degrees), OV_ROM_PTR(&math_degrees_obj)},
};
constinit const ov_obj_dict_t math_module_globals = ov_rom_dict(math_module_globals_table);

}  // namespace

// The cast removes const only to match the field's type; the globals remain constant data and must
// not be modified.
constinit const ov_obj_module_t ov_module_math = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&math_module_globals)};

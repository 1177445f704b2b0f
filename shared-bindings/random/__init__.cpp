// The random module: argument checks over the generator of shared-module/random.
#include "shared-bindings/random/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Checks and converts Python arguments, draws from the shared generator, and boxes the result as a
// Python object. The integer functions randrange, randint and choice meet in
// shared_modules_random_randrange(), which works on a half-open range and needs at least one value
// and a non-zero step, so those conditions are established here first. No state is kept in this
// layer: the generator's state is shared by the whole system.
extern const ov_obj_module_t ov_module_random;

namespace {

// Raises a ValueError without a message; being noreturn, it lets callers carry on after their
// check without an else.
[[noreturn]] void raise_value_error() { ov_raise_msg(&ov_type_ValueError, nullptr); }

// Boxes a 64-bit result. The range test comes before the narrowing cast, so a value too wide for a
// small int becomes a full integer object instead of losing its high bits.
ov_obj_t new_int64(int64_t v) {
    if (v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
        return ov_obj_new_small_int(ov_int_t(v));
    }
    return ov_obj_new_int_from_ll(v);
}

ov_obj_t random_seed(ov_obj_t seed) {
    // Only the low 32 bits count: 5 and 2**32 + 5 give the same seed, and -1 seeds with
    // 0xFFFFFFFF.
    shared_modules_random_seed(uint32_t(ov_obj_get_int_truncated(seed)));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

ov_obj_t random_getrandbits(ov_obj_t k_in) {
    ov_int_t k = ov_obj_get_int(k_in);
    if (k < 0 || k > 32) {
        raise_value_error();
    }
    // The generator takes 1 to 32 bits, so zero is answered here, without a draw and without
    // advancing the sequence.
    if (k == 0) {
        return ov_obj_new_small_int(0);
    }
    // Boxed as unsigned, so a 32-bit draw with its top bit set does not turn negative.
    return ov_obj_new_int_from_uint(shared_modules_random_getrandbits(uint8_t(k)));
}
OV_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

ov_obj_t random_randrange(size_t n_args, const ov_obj_t *args) {
    // The bounds are held in 64 bits so that, where ov_int_t is 32 bits wide, stop - start and the
    // rounding below cannot overflow.
    int64_t start = 0;
    int64_t stop;
    int64_t step = 1;
    if (n_args == 1) {
        stop = ov_obj_get_int(args[0]);
    } else {
        start = ov_obj_get_int(args[0]);
        stop = ov_obj_get_int(args[1]);
    }
    if (n_args < 3) {
        if (start >= stop) {
            ov_raise_ValueError(OV_ERROR_TEXT("stop not reachable from start"));
        }
    } else {
        step = ov_obj_get_int(args[2]);
        if (step == 0) {
            ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), qstr(OV_QSTR_randrange));
        }
        // The number of values, rounded up in the direction of step. For (0, 10, 3) it is (10 + 3
        // - 1) / 3 = 4: 0, 3, 6, 9. For (10, 0, -3) it is (-10 - 3 + 1) / -3 = 4: 10, 7, 4, 1. A
        // step that leads away from stop, as in (0, 10, -1), gives -10 and is refused, as is an
        // empty range, which gives 0.
        int64_t n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
        if (n <= 0) {
            ov_raise_ValueError(OV_ERROR_TEXT("invalid step"));
        }
    }
    return new_int64(shared_modules_random_randrange(start, stop, step));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

ov_obj_t random_randint(ov_obj_t a_in, ov_obj_t b_in) {
    int64_t a = ov_obj_get_int(a_in);
    int64_t b = ov_obj_get_int(b_in);
    if (b < a) {
        raise_value_error();
    }
    // randint includes both ends, so the half-open range is widened by one: randint(1, 6) draws
    // from [1, 7). Equal ends are valid and leave a single value.
    return new_int64(shared_modules_random_randrange(a, b + 1, 1));
}
OV_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

ov_obj_t random_choice(ov_obj_t seq) {
    ov_int_t len = ov_obj_get_int(ov_obj_len(seq));
    // Must come before the draw, because a range of [0, 0) holds no value for the generator to
    // return.
    if (len == 0) {
        ov_raise_IndexError(OV_ERROR_TEXT("empty sequence"));
    }
    ov_obj_t index = new_int64(shared_modules_random_randrange(0, len, 1));
    // The sentinel in the value position asks for a read of seq[index], not a store or a delete.
    return ov_obj_subscr(seq, index, OV_OBJ_SENTINEL);
}
OV_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

ov_obj_t random_random() { return ov_obj_new_float(shared_modules_random_random()); }
OV_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

ov_obj_t random_uniform(ov_obj_t a, ov_obj_t b) {
    // Both ends are converted before the draw, so an argument that is not a number raises without
    // advancing the generator.
    float fa = ov_obj_get_float(a);
    float fb = ov_obj_get_float(b);
    return ov_obj_new_float(shared_modules_random_uniform(fa, fb));
}
OV_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

constinit const ov_rom_map_elem_t random_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_random)},
    {OV_ROM_QSTR(OV_QSTR_seed), OV_ROM_PTR(&random_seed_obj)},
    {OV_ROM_QSTR(OV_QSTR_getrandbits), OV_ROM_PTR(&random_getrandbits_obj)},
    {OV_ROM_QSTR(OV_QSTR_randrange), OV_ROM_PTR(&random_randrange_obj)},
    {OV_ROM_QSTR(OV_QSTR_randint), OV_ROM_PTR(&random_randint_obj)},
    {OV_ROM_QSTR(OV_QSTR_choice), OV_ROM_PTR(&random_choice_obj)},
    {OV_ROM_QSTR(OV_QSTR_random), OV_ROM_PTR(&random_random_obj)},
    {OV_ROM_QSTR(OV_QSTR_uniform), OV_ROM_PTR(&random_uniform_obj)},
};
constinit const ov_obj_dict_t random_module_globals = ov_rom_dict(random_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_random = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&random_module_globals)};

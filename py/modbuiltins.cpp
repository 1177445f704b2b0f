// py/modbuiltins.cpp: the built-in functions and the `builtins` module table.
// Most functions are one runtime operation behind an arity check done by the
// function object; print, min/max, round, dir and eval/exec carry their own
// algorithms.
#include <cmath>

#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objcell.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/stream.h"
#include "shared/readline/readline.h"

// Defined with ranges and the iterator objects, which have no header of their own.
extern const ov_obj_type_t ov_type_range;
extern const ov_obj_type_t ov_type_enumerate;
extern const ov_obj_type_t ov_type_filter;
extern const ov_obj_type_t ov_type_map;
extern const ov_obj_type_t ov_type_reversed;
extern const ov_obj_type_t ov_type_zip;

// ---- helpers --------------------------------------------------------------------

// The interned form of a str argument (attribute names and file names).
static qstr obj_str_get_qstr(ov_obj_t o) {
    // A str that is already interned carries its qstr in the object itself, so no lookup is
    // needed.
    if (ov_obj_is_qstr(o)) {
        return ov_obj_qstr_value(o);
    }
    // Only str passes from here on; bytes, numbers and the like raise the TypeError, which names
    // both the type given and the type wanted.
    if (!ov_obj_is_type(o, &ov_type_str)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"), ov_obj_get_type_qstr(o),
                                qstr(OV_QSTR_str));
    }
    const ov_obj_str_t *s = ov_obj_to_ptr<const ov_obj_str_t>(o);
    // Interning goes by pointer and length, so the data needs no terminator. A name built at run
    // time may be added to the pool here, and dir() will then try it too.
    return qstr_from_strn(reinterpret_cast<const char *>(s->data), s->len);
}

// A method pair found with its instance becomes a bound method.
static ov_obj_t method_pair_to_obj(const ov_obj_t *dest) {
    // dest is the pair a method load fills in: dest[0] is the value or function, dest[1] its self.
    // A null self marks a plain attribute, which is returned as it is.
    return dest[1] == OV_OBJ_NULL ? dest[0] : ov_obj_new_bound_meth(dest[0], dest[1]);
}

// The namespaces a block of code ran with, put back by a jump callback or by
// the normal return path alike.
struct saved_namespaces_t {
    // Both pointers are recorded even where only one is about to change, because the restore
    // writes both.
    ov_obj_dict_t *globals;
    ov_obj_dict_t *locals;
};

// ctx points at a record on the C stack of the function that called ov_with_cleanup, so that
// record has to stay in scope until the call is over.
static void restore_namespaces(void *ctx) {
    const saved_namespaces_t *saved = static_cast<const saved_namespaces_t *>(ctx);
    OV_STATE_THREAD(dict_globals) = saved->globals;
    OV_STATE_THREAD(dict_locals) = saved->locals;
}

// ---- class creation and import --------------------------------------------------

static ov_obj_t builtin___build_class__(size_t n_args, const ov_obj_t *args) {
    // The body function stores the class members as names in its locals.
    ov_obj_t class_locals = ov_obj_new_dict(0);
    // Taken before the body runs; once the lambda below has replaced the locals, the caller's dict
    // could not be found again.
    saved_namespaces_t saved = {OV_STATE_THREAD(dict_globals), OV_STATE_THREAD(dict_locals)};
    ov_obj_t cell = OV_OBJ_NULL;
    // Without the cleanup, an exception in the class body would leave the thread storing its names
    // in the half-built class dict.
    ov_with_cleanup(restore_namespaces, &saved, [&] {
        OV_STATE_THREAD(dict_locals) = ov_obj_to_ptr<ov_obj_dict_t>(class_locals);
        // args[0] is the body function. What it returns is either a cell or some other value, and
        // the type test further down tells the two apart.
        cell = ov_call_function_0(args[0]);
    });

    // args[1] is the class name and the bases start at args[2]. With no bases the metaclass is
    // `type`, otherwise it is the type of the first base. For class C(A, B), n_args is 4, the
    // metaclass is type(A) and the bases tuple is (A, B).
    ov_obj_t meta = n_args == 2 ? ov_obj_from_ptr(&ov_type_type) : ov_obj_from_ptr(ov_obj_get_type(args[2]));
    ov_obj_t meta_args[3] = {args[1], ov_obj_new_tuple(n_args - 2, args + 2), class_locals};
    // The same call as type(name, bases, namespace), so a custom metaclass receives the three
    // usual arguments.
    ov_obj_t new_class = ov_call_function_n_kw(meta, 3, 0, meta_args);

    // Methods using __class__ (or super() without arguments) share this cell.
    if (ov_obj_is_type(cell, &ov_type_cell)) {
        // The cell can be filled only now, because the class object does not exist until the
        // metaclass call has returned.
        ov_obj_cell_set(cell, new_class);
    }
    return new_class;
}
// The minimum of two is what lets the function read args[0] and args[1] and compute n_args - 2
// without checks; the unsigned subtraction would wrap for fewer.
OV_DEFINE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj, 2, builtin___build_class__);

OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj, 1, 5, ov_builtin___import___default);

static ov_obj_t builtin___repl_print__(ov_obj_t o) {
    // None is neither printed nor stored, so a statement without a value leaves the last stored
    // result in place.
    if (o != ov_const_none) {
        ov_obj_print_helper(&ov_sys_stdout_print, o, PRINT_REPR);
        ov_print_str(&ov_sys_stdout_print, "\n");
        // The store comes after the print, so an object whose repr raises does not replace the
        // result kept from before.
        ov_store_attr(ov_obj_from_ptr(&ov_module_builtins), OV_QSTR__, o);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin___repl_print___obj, builtin___repl_print__);

// ---- numbers --------------------------------------------------------------------

static ov_obj_t builtin_abs(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_ABS, o); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static ov_obj_t builtin_divmod(ov_obj_t a, ov_obj_t b) { return ov_binary_op(OV_BINARY_OP_DIVMOD, a, b); }
static OV_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

// Two arguments are the `**` operator and work for whatever types support it; three go to the
// integer routine, which takes the modulus as its last argument.
static ov_obj_t builtin_pow(size_t n_args, const ov_obj_t *args) {
    if (n_args == 2) {
        return ov_binary_op(OV_BINARY_OP_POWER, args[0], args[1]);
    }
    return ov_obj_int_pow3(args[0], args[1], args[2]);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

static ov_obj_t builtin_hash(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_HASH, o); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

static ov_obj_t builtin_id(ov_obj_t o) { return ov_obj_id(o); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

// The number formatted with the template of each base.
static ov_obj_t builtin_bin(ov_obj_t o) {
    // Slots 0 and 1 receive the format method and its self, and slot 2 the one positional
    // argument, which is the layout ov_call_method_n_kw reads.
    ov_obj_t dest[3];
    // Goes through str.format because the % operator has no binary conversion. For 5 the result is
    // 0b101.
    ov_load_method(ov_obj_new_qstr(OV_QSTR__lbrace__colon__hash_b_rbrace_), OV_QSTR_format, dest);
    dest[2] = o;
    return ov_call_method_n_kw(1, 0, dest);
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

static ov_obj_t builtin_hex(ov_obj_t o) {
    // The `#` flag in the template adds the prefix, so 255 becomes 0xff.
    return ov_binary_op(OV_BINARY_OP_MODULO, ov_obj_new_qstr(OV_QSTR__percent__hash_x), o);
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

static ov_obj_t builtin_oct(ov_obj_t o) {
    return ov_binary_op(OV_BINARY_OP_MODULO, ov_obj_new_qstr(OV_QSTR__percent__hash_o), o);
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

// Ints round exactly, half to even, with the generic operators; everything
// else goes through float.
static ov_obj_t round_int(ov_obj_t num, ov_int_t ndigits) {
    // An int has no digits after the point, so rounding to zero or more places changes nothing.
    if (ndigits >= 0) {
        return num;
    }
    // The unit to round to: ndigits of -2 gives 100. It is at least 10 here, therefore even, and
    // so its half is exact.
    ov_obj_t mult = ov_binary_op(OV_BINARY_OP_POWER, ov_obj_new_small_int(10), ov_obj_new_small_int(-ndigits));
    ov_obj_t half = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, mult, ov_obj_new_small_int(2));
    // Python's modulo takes the sign of the divisor, so rem lies in 0 to mult - 1 for negative
    // numbers too, and down is the multiple at or below num. For -25 and a unit of 10, rem is 5
    // and down is -30.
    ov_obj_t rem = ov_binary_op(OV_BINARY_OP_MODULO, num, mult);
    ov_obj_t down = ov_binary_op(OV_BINARY_OP_SUBTRACT, num, rem);
    bool round_up;
    if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_LESS, rem, half))) {
        round_up = false;
    } else if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_MORE, rem, half))) {
        round_up = true;
    } else {
        // An exact tie goes to the even multiple. 25 has quotient 2, which is even, so it stays at
        // 20; 35 has quotient 3, so it goes up to 40; -25 has quotient -3, so it goes up from -30
        // to -20.
        ov_obj_t quo = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, num, mult);
        round_up = ov_obj_is_true(ov_binary_op(OV_BINARY_OP_AND, quo, ov_obj_new_small_int(1)));
    }
    return round_up ? ov_binary_op(OV_BINARY_OP_ADD, down, mult) : down;
}

static ov_obj_t builtin_round(size_t n_args, const ov_obj_t *args) {
    ov_obj_t num = args[0];
    // An explicit None counts as no ndigits, which for floats also decides whether the result is
    // an int.
    bool have_ndigits = n_args > 1 && args[1] != ov_const_none;
    if (ov_obj_is_int(num) || ov_obj_is_bool(num)) {
        if (ov_obj_is_bool(num)) {
            // Turns a bool into 0 or 1 first, so that round(True) returns the int 1 and not the
            // bool.
            num = ov_obj_new_small_int(num == ov_const_true ? 1 : 0);
        }
        return have_ndigits ? round_int(num, ov_obj_get_int(args[1])) : num;
    }
    float x = ov_obj_get_float(num);
    if (!have_ndigits) {
        // nearbyint rounds in the current mode, which is ties-to-even.
        return ov_obj_new_int_from_float(std::nearbyint(x));
    }
    // The float path scales, rounds to a whole number and scales back, all in single precision.
    // round(1.25, 1) gives mult 10 and scaled 12.5, the tie goes to 12, and the result is 1.2.
    float mult = std::pow(10.0f, float(ov_obj_get_int(args[1])));
    float scaled = x * mult;
    // For example, round(1e10, 35) would scale to 1e45, past the single-precision maximum of about
    // 3.4e38, and returns 1e10 instead. Testing x as well limits the branch to a product that
    // overflowed.
    if (std::isinf(scaled) && !std::isinf(x)) {
        // So many digits that x has none to give up (every float above 2**23
        // is whole): x itself, not inf / inf.
        return ov_obj_new_float(x);
    }
    // For example, 10 to the power -50 becomes 0, so round(5.0, -50) returns 0.0. copysign keeps
    // the sign, giving -0.0 for -5.0.
    if (mult == 0.0f) {
        // A power of ten below the float range: zero, not 0 / 0.
        return ov_obj_new_float(std::copysign(0.0f, x));
    }
    return ov_obj_new_float(std::nearbyint(scaled) / mult);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

static ov_obj_t builtin_sum(size_t n_args, const ov_obj_t *args) {
    // The start value is also the result for an empty iterable, so sum([]) is 0.
    ov_obj_t value = n_args == 1 ? ov_obj_new_small_int(0) : args[1];
    // Room on the C stack where the iterator may be built, saving a heap allocation. The iterator
    // must therefore not be used once this function has returned.
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(args[0], &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        // Adds from left to right with the plain `+`, not the in-place form, so a list passed as
        // the start value is not extended.
        value = ov_binary_op(OV_BINARY_OP_ADD, value, item);
    }
    return value;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// ---- min and max ----------------------------------------------------------------

enum { MIN_MAX_ARG_KEY, MIN_MAX_ARG_DEFAULT };
// A missing `default` shows as a null object and not as None, so that default=None can be passed
// on purpose. For `key`, None itself means that items are compared directly.
static constinit const ov_arg_t min_max_allowed[] = {
    {uint16_t(OV_QSTR_key), OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_NONE}},
    {uint16_t(OV_QSTR_default), OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_OBJ_NULL}},
};

// The first item whose key beats all others under `op` (LESS for min, MORE
// for max); among equal keys the earliest wins.
static ov_obj_t min_max(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args, ov_binary_op_t op) {
    // Sized to the two table entries; the parser fills one slot for each.
    ov_arg_val_t vals[2];
    ov_arg_parse_all(0, nullptr, kw_args, 2, min_max_allowed, vals);
    ov_obj_t key_fn = vals[MIN_MAX_ARG_KEY].u_obj;
    ov_obj_t best = OV_OBJ_NULL;
    ov_obj_t best_key = OV_OBJ_NULL;
    // Handles one candidate. The key function runs once per item and its result is kept in
    // best_key, so the winner's key is not computed again for later comparisons.
    auto consider = [&](ov_obj_t item) {
        ov_obj_t key = key_fn == ov_const_none ? item : ov_call_function_1(key_fn, item);
        // The comparison is strict, so an equal key does not replace the winner: min(-2, 2,
        // key=abs) compares 2 < 2, finds it false and keeps -2. The null test lets the first item
        // in without a comparison.
        if (best == OV_OBJ_NULL || ov_obj_is_true(ov_binary_op(op, key, best_key))) {
            best = item;
            best_key = key;
        }
    };
    // Several positional arguments are the candidates themselves; a single one is an iterable of
    // candidates. The first form has at least two items, so best is set when it returns.
    if (n_args > 1) {
        for (size_t i = 0; i < n_args; ++i) {
            consider(args[i]);
        }
        return best;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(args[0], &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        consider(item);
    }
    // Still null only when the iterable gave no items. Then `default` is returned if it was
    // passed, even as None, and otherwise the call raises ValueError.
    if (best == OV_OBJ_NULL) {
        if (vals[MIN_MAX_ARG_DEFAULT].u_obj != OV_OBJ_NULL) {
            return vals[MIN_MAX_ARG_DEFAULT].u_obj;
        }
        ov_raise_ValueError(OV_ERROR_TEXT("arg is an empty sequence"));
    }
    return best;
}

static ov_obj_t builtin_max(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    return min_max(n_args, args, kw_args, OV_BINARY_OP_MORE);
}
// At least one positional argument is required, so min_max can read args[0] without a check.
static OV_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static ov_obj_t builtin_min(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    return min_max(n_args, args, kw_args, OV_BINARY_OP_LESS);
}
static OV_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

// ---- iteration ------------------------------------------------------------------

// Stops at the first item whose truth is `stop_on`.
static ov_obj_t any_all(ov_obj_t iterable, bool stop_on) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(iterable, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        // Items after the deciding one are not fetched, which matters when the iterable is a
        // generator with side effects or without an end.
        if (ov_obj_is_true(item) == stop_on) {
            return ov_obj_new_bool(stop_on);
        }
    }
    // Reached when no item decided the matter, so an empty iterable gives True for all() and False
    // for any().
    return ov_obj_new_bool(!stop_on);
}

// all() looks for a false item: for [1, 0, 2] it stops at 0 and returns False without fetching 2.
static ov_obj_t builtin_all(ov_obj_t o) { return any_all(o, false); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

static ov_obj_t builtin_any(ov_obj_t o) { return any_all(o, true); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// No stack buffer is offered here, unlike in the loops of sum or any: the iterator is handed to
// the caller and outlives this call.
static ov_obj_t builtin_iter(ov_obj_t o) { return ov_getiter(o, nullptr); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

static ov_obj_t builtin_next(ov_obj_t o) {
    // The iterator reports its end with a sentinel value, which must not reach Python code as an
    // object; it is turned into the exception here.
    ov_obj_t item = ov_iternext(o);
    if (item == OV_OBJ_STOP_ITERATION) {
        // A generator's return value, left by the iterator.
        ov_raise_StopIteration(OV_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
// Takes exactly one argument, so the form of next() with a default value is rejected by the arity
// check.
OV_DEFINE_CONST_FUN_OBJ_1(ov_builtin_next_obj, builtin_next);

static ov_obj_t builtin_len(ov_obj_t o) { return ov_obj_len(o); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

static ov_obj_t builtin_sorted(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // The function object sets only a minimum of one argument, so extra positional ones have to be
    // turned away here.
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Sorting works on a fresh list, so the argument may be any iterable and is itself left in its
    // old order.
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    ov_obj_list_extend(list, args[0]);
    // The keyword arguments are passed on unread; the list sort parses them, so sorted() accepts
    // the same ones as list.sort. &list serves as an argument array of one.
    ov_obj_list_sort(1, &list, kw_args);
    return list;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// ---- characters and text --------------------------------------------------------

static ov_obj_t builtin_chr(ov_obj_t o) {
    // The cast makes a negative number huge, so the single comparison below rejects both ends of
    // the range.
    ov_uint_t c = ov_uint_t(ov_obj_get_int(o));
    if (c > 0x10ffff) {
        ov_raise_ValueError(OV_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are the longest UTF-8 sequence, enough for the highest code point, 0x10ffff.
    char buf[4];
    size_t len;
    // Encodes the code point as UTF-8: the lead byte holds the length mark and the top bits, and
    // each byte after it holds six more bits under 0x80.
    if (c < 0x80) {
        buf[0] = char(c);
        len = 1;
    } else if (c < 0x800) {
        // Two bytes hold 11 bits: 0xe9 becomes c3 a9.
        buf[0] = char(0xc0 | (c >> 6));
        buf[1] = char(0x80 | (c & 0x3f));
        len = 2;
    } else if (c < 0x10000) {
        // Three bytes hold 16 bits: 0x20ac becomes e2 82 ac.
        buf[0] = char(0xe0 | (c >> 12));
        buf[1] = char(0x80 | ((c >> 6) & 0x3f));
        buf[2] = char(0x80 | (c & 0x3f));
        len = 3;
    } else {
        // Four bytes hold 21 bits: 0x1f600 becomes f0 9f 98 80.
        buf[0] = char(0xf0 | (c >> 18));
        buf[1] = char(0x80 | ((c >> 12) & 0x3f));
        buf[2] = char(0x80 | ((c >> 6) & 0x3f));
        buf[3] = char(0x80 | (c & 0x3f));
        len = 4;
    }
    return ov_obj_new_qstr(qstr_from_strn(buf, len));
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

static ov_obj_t builtin_ord(ov_obj_t o) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(o, &len);
    // A str is measured in characters and other data in bytes: a one-character str may have two to
    // four bytes, and its whole code point is returned.
    if (ov_obj_is_str(o)) {
        size_t n_chars = utf8_charlen(data, len);
        if (n_chars == 1) {
            return ov_obj_new_small_int(ov_int_t(utf8_get_char(data)));
        }
        // Makes the error message count characters for a str. Any length other than one, zero
        // included, falls through to the raise.
        len = n_chars;
    } else if (len == 1) {
        return ov_obj_new_small_int(data[0]);
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("ord() expected a character, but string of length %d found"), int(len));
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

static ov_obj_t builtin_repr(ov_obj_t o) {
    vstr_t vstr;
    ov_print_t print;
    // Ties the printer to the growing buffer, which starts at 16 bytes, so the print helper that
    // writes to the console can write to memory here.
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, PRINT_REPR);
    // The printer produces valid text, so the bytes are taken as they are.
    ov_obj_t s = ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len);
    // Only after the copy above, which reads straight from this buffer.
    vstr_clear(&vstr);
    return s;
}
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

// ---- print ----------------------------------------------------------------------

// A sink that hands each piece of text to a stream object's write method;
// `data` points at the method pair and a slot for the argument.
static void method_write_strn(void *data, const char *str, size_t len) {
    ov_obj_t *call = static_cast<ov_obj_t *>(data);
    // The pair is copied into an array of three because the call expects the argument right behind
    // function and self. Each piece of text becomes a new str object, so printing one object may
    // lead to several write calls.
    ov_obj_t args[3] = {call[0], call[1], ov_obj_new_str(str, len)};
    ov_call_method_n_kw(1, 0, args);
}

// Indexes into the parsed values, in the order of the table below; the two must change together.
enum { PRINT_ARG_SEP, PRINT_ARG_END, PRINT_ARG_FLUSH, PRINT_ARG_FILE };
static constinit const ov_arg_t print_allowed[] = {
    {uint16_t(OV_QSTR_sep), OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR__space_)}},
    {uint16_t(OV_QSTR_end), OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR__0x0a_)}},
    {uint16_t(OV_QSTR_flush), OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    {uint16_t(OV_QSTR_file), OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_NONE}},
};

static ov_obj_t builtin_print(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[4];
    // Only the keywords are parsed; the positional arguments are the objects to print and are read
    // directly from args.
    ov_arg_parse_all(0, nullptr, kw_args, 4, print_allowed, vals);

    // A stream is written through its protocol record; any other object with
    // a write method through that method.
    ov_obj_t file = vals[PRINT_ARG_FILE].u_obj;
    // stream_print points at this array, so both have to live until the last piece has been
    // written. They stay unused when `file` is None.
    ov_obj_t write_call[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_print_t stream_print = {write_call, method_write_strn};
    const ov_print_t *print = &ov_sys_stdout_print;
    const ov_stream_p_t *file_stream = nullptr;
    if (file != ov_const_none) {
        file_stream = ov_get_stream(file);
        if (file_stream != nullptr) {
            // Checks that the stream supports writing before any text goes out, so a stream that
            // does not fails with nothing printed.
            ov_get_stream_raise(file, OV_STREAM_OP_WRITE);
            stream_print = {ov_obj_to_ptr(file), ov_stream_write_adaptor};
        } else {
            // The `maybe` load leaves a null function instead of raising, which lets a missing
            // write method be reported as an OSError.
            ov_load_method_maybe(file, OV_QSTR_write, write_call);
            if (write_call[0] == OV_OBJ_NULL) {
                ov_raise_msg(&ov_type_OSError, OV_ERROR_TEXT("stream operation not supported"));
            }
        }
        print = &stream_print;
    }

    // None keeps the default, as for CPython; any other value must be text.
    size_t sep_len = 1;
    const char *sep = " ";
    if (vals[PRINT_ARG_SEP].u_obj != ov_const_none) {
        // sep points into the str object and has no promised terminator; sep_len, overwritten by
        // the call, is what bounds it. An empty separator is simply a length of 0.
        sep = reinterpret_cast<const char *>(ov_obj_str_get_data(vals[PRINT_ARG_SEP].u_obj, &sep_len));
    }
    size_t end_len = 1;
    const char *end = "\n";
    if (vals[PRINT_ARG_END].u_obj != ov_const_none) {
        end = reinterpret_cast<const char *>(ov_obj_str_get_data(vals[PRINT_ARG_END].u_obj, &end_len));
    }

    // The separator goes before each item except the first: print(1, 2) writes 1, a space, 2 and
    // then the end text. With no arguments only the end text is written.
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        ov_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);

    // A stream is flushed through its protocol and another object through its own flush method.
    // With no `file` given, neither branch applies.
    if (vals[PRINT_ARG_FLUSH].u_bool && file_stream != nullptr) {
        ov_stream_flush(file);
    } else if (vals[PRINT_ARG_FLUSH].u_bool && file != ov_const_none) {
        ov_obj_t flush[2];
        ov_load_method_maybe(file, OV_QSTR_flush, flush);
        // An object may have write but no flush; the request is then dropped without an error, as
        // the text has already been handed over.
        if (flush[0] != OV_OBJ_NULL) {
            ov_call_method_n_kw(0, 0, flush);
        }
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_KW(builtin_print_obj, 0, builtin_print);

// ---- the console and files ------------------------------------------------------

// A line read with the console's line editor, so that it is echoed and can
// be edited as at the REPL.
static ov_obj_t builtin_input(size_t n_args, const ov_obj_t *args) {
    if (n_args == 1) {
        // The prompt is printed as with str(), so it may be any object. It goes out before the
        // line editor starts.
        ov_obj_print_helper(&ov_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = readline(&line, "");
    // The editor returns the control character that ended the line. Ctrl-C discards what was typed
    // and raises KeyboardInterrupt.
    if (ret == CHAR_CTRL_C) {
        ov_raise_o(ov_obj_new_exception(&ov_type_KeyboardInterrupt));
    }
    // Ctrl-D means end of input only on an empty line; with text already typed, that text is
    // returned as the line.
    if (ret == CHAR_CTRL_D && line.len == 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_EOFError));
    }
    // Made from the buffer, so it has to come before the buffer is cleared.
    ov_obj_t s = ov_obj_new_str(line.buf, line.len);
    vstr_clear(&line);
    return s;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_input_obj, 0, 1, builtin_input);

// Files are opened through the mounts; with nothing mounted there is no
// device to open a file on (ENODEV).
OV_DEFINE_CONST_FUN_OBJ_KW(ov_builtin_open_obj, 1, ov_vfs_open);

// ---- attributes -----------------------------------------------------------------

static ov_obj_t builtin_getattr(size_t n_args, const ov_obj_t *args) {
    // The name is converted before the lookup, so a name that is not a str raises TypeError even
    // when a default was given.
    qstr attr = obj_str_get_qstr(args[1]);
    ov_obj_t dest[2];
    if (n_args == 2) {
        // Without a default, a missing attribute raises from inside the load, so dest is filled
        // when this returns.
        ov_load_method(args[0], attr, dest);
    } else {
        // The protected load reports a missing attribute as a null dest[0] instead of raising, and
        // the caller's default takes its place.
        ov_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == OV_OBJ_NULL) {
            return args[2];
        }
    }
    return method_pair_to_obj(dest);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static ov_obj_t builtin_setattr(ov_obj_t o, ov_obj_t name, ov_obj_t value) {
    ov_store_attr(o, obj_str_get_qstr(name), value);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static ov_obj_t builtin_delattr(ov_obj_t o, ov_obj_t name) {
    // Storing a null object is how the runtime expresses deletion, so setattr and delattr share
    // one operation.
    ov_store_attr(o, obj_str_get_qstr(name), OV_OBJ_NULL);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static ov_obj_t builtin_hasattr(ov_obj_t o, ov_obj_t name) {
    ov_obj_t dest[2];
    // Tests for the attribute by loading it and looking only at whether something was found; the
    // loaded value is dropped.
    ov_load_method_protected(o, obj_str_get_qstr(name), dest, false);
    return ov_obj_new_bool(dest[0] != OV_OBJ_NULL);
}
static OV_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

static ov_obj_t builtin_callable(ov_obj_t o) { return ov_obj_new_bool(ov_obj_is_callable(o)); }
static OV_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static ov_obj_t builtin_dir(size_t n_args, const ov_obj_t *args) {
    ov_obj_t dir = ov_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // Without an argument, lists the names in the current local namespace.
        const ov_map_t *map = &OV_STATE_THREAD(dict_locals)->map;
        // The table is walked over its allocated size, not its count of entries, because unused
        // slots may lie between filled ones.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ov_map_slot_is_filled(map, i)) {
                ov_obj_list_append(dir, map->table[i].key);
            }
        }
        return dir;
    }
    // Every name ever interned is tried, so the list holds exactly the
    // attributes whose names exist as strings.
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    // The newest pool knows how many strings the pools before it hold: 500 earlier ones and 20 of
    // its own make 520, and the ids run from 0 to 519. The bound is fixed before the loop, so
    // names interned during it are not tried.
    size_t n_qstr = pool->total_prev_len + pool->len;
    // Starts at __dir__ so that an object's own method is found before anything has been added to
    // the list. Ids below it are skipped, so an attribute with a lower id would be absent from the
    // result.
    for (qstr q = OV_QSTR___dir__; q < n_qstr; ++q) {
        ov_obj_t dest[2];
        ov_load_method_protected(args[0], q, dest, true);
        if (dest[0] == OV_OBJ_NULL) {
            continue;
        }
        // With the object itself as self, __dir__ is a method meant for this object, and its
        // result replaces the whole search. Found in any other way, it is listed like the other
        // names.
        if (q == OV_QSTR___dir__ && dest[1] == args[0]) {
            return ov_call_method_n_kw(0, 0, dest);
        }
        ov_obj_list_append(dir, ov_obj_new_qstr(q));
    }
    return dir;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// ---- class tests ----------------------------------------------------------------

static ov_obj_t builtin_isinstance(ov_obj_t o, ov_obj_t classinfo) {
    // Reduced to the subclass test on the object's type. That type is a class by nature, so the
    // check in issubclass() is not needed here.
    return ov_obj_is_subclass(ov_obj_from_ptr(ov_obj_get_type(o)), classinfo);
}
static OV_DEFINE_CONST_FUN_OBJ_2(builtin_isinstance_obj, builtin_isinstance);

static ov_obj_t builtin_issubclass(ov_obj_t c, ov_obj_t classinfo) {
    // The first argument comes straight from the caller and may be any object, so it has to be
    // proven a class before the subclass test.
    if (!ov_obj_is_type(c, &ov_type_type)) {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return ov_obj_is_subclass(c, classinfo);
}
static OV_DEFINE_CONST_FUN_OBJ_2(builtin_issubclass_obj, builtin_issubclass);

// ---- namespaces -----------------------------------------------------------------

static ov_obj_t builtin_globals() { return ov_obj_from_ptr(OV_STATE_THREAD(dict_globals)); }
static OV_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

// Also the live dict, the same one that dir() lists when called without an argument.
static ov_obj_t builtin_locals() { return ov_obj_from_ptr(OV_STATE_THREAD(dict_locals)); }
static OV_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// ---- compile, eval and exec -----------------------------------------------------

// A compiled module function, waiting for the namespaces exec or eval give it.
struct ov_obj_code_t {
    // Holds the type pointer that eval_exec tests to tell a compiled object from source text.
    ov_obj_base_t base;
    // The compiled module body, called without arguments by code_execute. It can be run again,
    // each time with other namespaces.
    ov_obj_t fun;
};
static_assert(ov_record<ov_obj_code_t>);

// Given only a name and no call behaviour of its own; such an object runs by being passed to
// eval() or exec().
OV_DEFINE_CONST_OBJ_TYPE(ov_type_code, OV_QSTR_code, OV_TYPE_FLAG_NONE);

static ov_obj_t builtin_compile(size_t n_args, const ov_obj_t *args) {
    (void)n_args;  // flags, dont_inherit and optimize are accepted and ignored
    size_t len;
    const char *source = reinterpret_cast<const char *>(ov_obj_str_get_data(args[0], &len));
    qstr filename = obj_str_get_qstr(args[1]);
    // Interning the mode lets it be compared with the known names by id. A mode that is not a str
    // raises TypeError, and an unknown one the ValueError below, before any parsing starts.
    qstr mode = obj_str_get_qstr(args[2]);
    ov_parse_input_kind_t kind;
    if (mode == OV_QSTR_exec) {
        kind = OV_PARSE_FILE_INPUT;
    } else if (mode == OV_QSTR_eval) {
        kind = OV_PARSE_EVAL_INPUT;
    } else if (mode == OV_QSTR_single) {
        kind = OV_PARSE_SINGLE_INPUT;
    } else {
        ov_raise_ValueError(OV_ERROR_TEXT("bad compile mode"));
    }
    ov_lexer_t *lex = ov_lexer_new_from_str_len(filename, source, len, 0);
    ov_parse_tree_t tree = ov_parse(lex, kind);
    // The last argument is true only for `single`, the interactive mode, in which the values of
    // expression statements are shown.
    ov_obj_t fun = ov_compile(&tree, filename, kind == OV_PARSE_SINGLE_INPUT);
    ov_obj_code_t *code = ov_obj_malloc(ov_obj_code_t, &ov_type_code);
    code->fun = fun;
    return ov_obj_from_ptr(code);
}
// Source, file name and mode are required, so args[0] to args[2] can be read without a check.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_compile_obj, 3, 6, builtin_compile);

static ov_obj_t code_execute(const ov_obj_code_t *code, ov_obj_dict_t *globals, ov_obj_dict_t *locals) {
    // The caller's namespaces, put back by the cleanup whether the code returns or raises.
    saved_namespaces_t saved = {OV_STATE_THREAD(dict_globals), OV_STATE_THREAD(dict_locals)};
    ov_obj_t result = OV_OBJ_NULL;
    ov_with_cleanup(restore_namespaces, &saved, [&] {
        OV_STATE_THREAD(dict_globals) = globals;
        OV_STATE_THREAD(dict_locals) = locals;
        // A bytecode function reads its globals from its module context.
        if (ov_obj_is_type(code->fun, &ov_type_fun_bc)) {
            const ov_obj_fun_bc_t *fun = ov_obj_to_ptr<const ov_obj_fun_bc_t>(code->fun);
            // Setting the thread's dict is not enough for such a function, so its context is
            // pointed at the same globals before the call. The cleanup puts back only the two
            // thread fields; this one keeps the globals of the latest run.
            const_cast<ov_module_context_t *>(fun->context)->module.globals = globals;
        }
        result = ov_call_function_0(code->fun);
    });
    return result;
}

static ov_obj_t eval_exec(size_t n_args, const ov_obj_t *args, ov_parse_input_kind_t kind) {
    // By default the code runs in the namespaces that are current at the call.
    ov_obj_dict_t *globals = OV_STATE_THREAD(dict_globals);
    ov_obj_dict_t *locals = OV_STATE_THREAD(dict_locals);
    if (n_args > 1 && args[1] != ov_const_none) {
        // The pointer is used as a plain dict record below, so the type must match exactly; a dict
        // subclass is refused as well.
        if (!ov_obj_is_exact_type(args[1], &ov_type_dict)) {
            ov_raise_TypeError(nullptr);
        }
        globals = ov_obj_to_ptr<ov_obj_dict_t>(args[1]);
        // Globals given alone serve as locals too, so names the code assigns land in that same
        // dict.
        locals = globals;
    }
    // Comes after the globals, because those reset the locals. None skips either one: eval("x",
    // None, {"x": 3}) keeps the current globals and returns 3.
    if (n_args > 2 && args[2] != ov_const_none) {
        if (!ov_obj_is_exact_type(args[2], &ov_type_dict)) {
            ov_raise_TypeError(nullptr);
        }
        locals = ov_obj_to_ptr<ov_obj_dict_t>(args[2]);
    }
    // Compiled code goes straight to execution. `kind` plays no part then, since the grammar was
    // settled when compile() ran.
    if (ov_obj_is_type(args[0], &ov_type_code)) {
        return code_execute(ov_obj_to_ptr<const ov_obj_code_t>(args[0]), globals, locals);
    }
    ov_buffer_info_t info;
    // Source may be any object that offers a readable buffer, so bytes work as well as str;
    // anything else raises here.
    ov_get_buffer_raise(args[0], &info, OV_BUFFER_READ);
    ov_lexer_t *lex =
        ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, static_cast<const char *>(info.buf), info.len, 0);
    // Parses, compiles and runs in one step under the chosen namespaces, without making a code
    // object.
    return ov_parse_compile_execute(lex, kind, globals, locals);
}

// eval() and exec() differ only in the grammar given for source text: a single expression here, a
// whole sequence of statements there.
static ov_obj_t builtin_eval(size_t n_args, const ov_obj_t *args) {
    return eval_exec(n_args, args, OV_PARSE_EVAL_INPUT);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_eval_obj, 1, 3, builtin_eval);

static ov_obj_t builtin_exec(size_t n_args, const ov_obj_t *args) {
    return eval_exec(n_args, args, OV_PARSE_FILE_INPUT);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_exec_obj, 1, 3, builtin_exec);

// ---- the builtins module --------------------------------------------------------

static constinit const ov_rom_map_elem_t builtins_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_builtins)},
    {OV_ROM_QSTR(OV_QSTR___build_class__), OV_ROM_PTR(&ov_builtin___build_class___obj)},
    {OV_ROM_QSTR(OV_QSTR___import__), OV_ROM_PTR(&ov_builtin___import___obj)},
    {OV_ROM_QSTR(OV_QSTR___repl_print__), OV_ROM_PTR(&ov_builtin___repl_print___obj)},

    // The types.
    {OV_ROM_QSTR(OV_QSTR_bool), OV_ROM_PTR(&ov_type_bool)},
    {OV_ROM_QSTR(OV_QSTR_bytes), OV_ROM_PTR(&ov_type_bytes)},
    {OV_ROM_QSTR(OV_QSTR_bytearray), OV_ROM_PTR(&ov_type_bytearray)},
    {OV_ROM_QSTR(OV_QSTR_classmethod), OV_ROM_PTR(&ov_type_classmethod)},
    {OV_ROM_QSTR(OV_QSTR_complex), OV_ROM_PTR(&ov_type_complex)},
    {OV_ROM_QSTR(OV_QSTR_dict), OV_ROM_PTR(&ov_type_dict)},
    {OV_ROM_QSTR(OV_QSTR_enumerate), OV_ROM_PTR(&ov_type_enumerate)},
    {OV_ROM_QSTR(OV_QSTR_filter), OV_ROM_PTR(&ov_type_filter)},
    {OV_ROM_QSTR(OV_QSTR_float), OV_ROM_PTR(&ov_type_float)},
    {OV_ROM_QSTR(OV_QSTR_frozenset), OV_ROM_PTR(&ov_type_frozenset)},
    {OV_ROM_QSTR(OV_QSTR_int), OV_ROM_PTR(&ov_type_int)},
    {OV_ROM_QSTR(OV_QSTR_list), OV_ROM_PTR(&ov_type_list)},
    {OV_ROM_QSTR(OV_QSTR_map), OV_ROM_PTR(&ov_type_map)},
    {OV_ROM_QSTR(OV_QSTR_memoryview), OV_ROM_PTR(&ov_type_memoryview)},
    {OV_ROM_QSTR(OV_QSTR_object), OV_ROM_PTR(&ov_type_object)},
    {OV_ROM_QSTR(OV_QSTR_property), OV_ROM_PTR(&ov_type_property)},
    {OV_ROM_QSTR(OV_QSTR_range), OV_ROM_PTR(&ov_type_range)},
    {OV_ROM_QSTR(OV_QSTR_reversed), OV_ROM_PTR(&ov_type_reversed)},
    {OV_ROM_QSTR(OV_QSTR_set), OV_ROM_PTR(&ov_type_set)},
    {OV_ROM_QSTR(OV_QSTR_slice), OV_ROM_PTR(&ov_type_slice)},
    {OV_ROM_QSTR(OV_QSTR_staticmethod), OV_ROM_PTR(&ov_type_staticmethod)},
    {OV_ROM_QSTR(OV_QSTR_str), OV_ROM_PTR(&ov_type_str)},
    {OV_ROM_QSTR(OV_QSTR_super), OV_ROM_PTR(&ov_type_super)},
    {OV_ROM_QSTR(OV_QSTR_tuple), OV_ROM_PTR(&ov_type_tuple)},
    {OV_ROM_QSTR(OV_QSTR_type), OV_ROM_PTR(&ov_type_type)},
    {OV_ROM_QSTR(OV_QSTR_zip), OV_ROM_PTR(&ov_type_zip)},

    {OV_ROM_QSTR(OV_QSTR_Ellipsis), OV_ROM_PTR(&ov_const_ellipsis_obj)},
    {OV_ROM_QSTR(OV_QSTR_NotImplemented), OV_ROM_PTR(&ov_const_notimplemented_obj)},

    {OV_ROM_QSTR(OV_QSTR_abs), OV_ROM_PTR(&builtin_abs_obj)},
    {OV_ROM_QSTR(OV_QSTR_all), OV_ROM_PTR(&builtin_all_obj)},
    {OV_ROM_QSTR(OV_QSTR_any), OV_ROM_PTR(&builtin_any_obj)},
    {OV_ROM_QSTR(OV_QSTR_bin), OV_ROM_PTR(&builtin_bin_obj)},
    {OV_ROM_QSTR(OV_QSTR_callable), OV_ROM_PTR(&builtin_callable_obj)},
    {OV_ROM_QSTR(OV_QSTR_compile), OV_ROM_PTR(&builtin_compile_obj)},
    {OV_ROM_QSTR(OV_QSTR_chr), OV_ROM_PTR(&builtin_chr_obj)},
    {OV_ROM_QSTR(OV_QSTR_delattr), OV_ROM_PTR(&builtin_delattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_dir), OV_ROM_PTR(&builtin_dir_obj)},
    {OV_ROM_QSTR(OV_QSTR_divmod), OV_ROM_PTR(&builtin_divmod_obj)},
    {OV_ROM_QSTR(OV_QSTR_eval), OV_ROM_PTR(&builtin_eval_obj)},
    {OV_ROM_QSTR(OV_QSTR_exec), OV_ROM_PTR(&builtin_exec_obj)},
    {OV_ROM_QSTR(OV_QSTR_getattr), OV_ROM_PTR(&builtin_getattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_setattr), OV_ROM_PTR(&builtin_setattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_globals), OV_ROM_PTR(&builtin_globals_obj)},
    {OV_ROM_QSTR(OV_QSTR_locals), OV_ROM_PTR(&builtin_locals_obj)},
    {OV_ROM_QSTR(OV_QSTR_hasattr), OV_ROM_PTR(&builtin_hasattr_obj)},
    {OV_ROM_QSTR(OV_QSTR_hash), OV_ROM_PTR(&builtin_hash_obj)},
    {OV_ROM_QSTR(OV_QSTR_help), OV_ROM_PTR(&ov_builtin_help_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&builtin_hex_obj)},
    {OV_ROM_QSTR(OV_QSTR_oct), OV_ROM_PTR(&builtin_oct_obj)},
    {OV_ROM_QSTR(OV_QSTR_id), OV_ROM_PTR(&builtin_id_obj)},
    {OV_ROM_QSTR(OV_QSTR_input), OV_ROM_PTR(&ov_builtin_input_obj)},
    {OV_ROM_QSTR(OV_QSTR_isinstance), OV_ROM_PTR(&builtin_isinstance_obj)},
    {OV_ROM_QSTR(OV_QSTR_issubclass), OV_ROM_PTR(&builtin_issubclass_obj)},
    {OV_ROM_QSTR(OV_QSTR_iter), OV_ROM_PTR(&builtin_iter_obj)},
    {OV_ROM_QSTR(OV_QSTR_len), OV_ROM_PTR(&builtin_len_obj)},
    {OV_ROM_QSTR(OV_QSTR_max), OV_ROM_PTR(&builtin_max_obj)},
    {OV_ROM_QSTR(OV_QSTR_min), OV_ROM_PTR(&builtin_min_obj)},
    {OV_ROM_QSTR(OV_QSTR_next), OV_ROM_PTR(&ov_builtin_next_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&ov_builtin_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_ord), OV_ROM_PTR(&builtin_ord_obj)},
    {OV_ROM_QSTR(OV_QSTR_pow), OV_ROM_PTR(&builtin_pow_obj)},
    {OV_ROM_QSTR(OV_QSTR_print), OV_ROM_PTR(&builtin_print_obj)},
    {OV_ROM_QSTR(OV_QSTR_repr), OV_ROM_PTR(&builtin_repr_obj)},
    {OV_ROM_QSTR(OV_QSTR_round), OV_ROM_PTR(&builtin_round_obj)},
    {OV_ROM_QSTR(OV_QSTR_sorted), OV_ROM_PTR(&builtin_sorted_obj)},
    {OV_ROM_QSTR(OV_QSTR_sum), OV_ROM_PTR(&builtin_sum_obj)},

    {OV_ROM_QSTR(OV_QSTR_BaseException), OV_ROM_PTR(&ov_type_BaseException)},
    {OV_ROM_QSTR(OV_QSTR_ArithmeticError), OV_ROM_PTR(&ov_type_ArithmeticError)},
    {OV_ROM_QSTR(OV_QSTR_AssertionError), OV_ROM_PTR(&ov_type_AssertionError)},
    {OV_ROM_QSTR(OV_QSTR_AttributeError), OV_ROM_PTR(&ov_type_AttributeError)},
    {OV_ROM_QSTR(OV_QSTR_EOFError), OV_ROM_PTR(&ov_type_EOFError)},
    {OV_ROM_QSTR(OV_QSTR_Exception), OV_ROM_PTR(&ov_type_Exception)},
    {OV_ROM_QSTR(OV_QSTR_GeneratorExit), OV_ROM_PTR(&ov_type_GeneratorExit)},
    {OV_ROM_QSTR(OV_QSTR_ImportError), OV_ROM_PTR(&ov_type_ImportError)},
    {OV_ROM_QSTR(OV_QSTR_IndentationError), OV_ROM_PTR(&ov_type_IndentationError)},
    {OV_ROM_QSTR(OV_QSTR_IndexError), OV_ROM_PTR(&ov_type_IndexError)},
    {OV_ROM_QSTR(OV_QSTR_KeyboardInterrupt), OV_ROM_PTR(&ov_type_KeyboardInterrupt)},
    {OV_ROM_QSTR(OV_QSTR_ReloadException), OV_ROM_PTR(&ov_type_ReloadException)},
    {OV_ROM_QSTR(OV_QSTR_KeyError), OV_ROM_PTR(&ov_type_KeyError)},
    {OV_ROM_QSTR(OV_QSTR_LookupError), OV_ROM_PTR(&ov_type_LookupError)},
    {OV_ROM_QSTR(OV_QSTR_MemoryError), OV_ROM_PTR(&ov_type_MemoryError)},
    {OV_ROM_QSTR(OV_QSTR_NameError), OV_ROM_PTR(&ov_type_NameError)},
    {OV_ROM_QSTR(OV_QSTR_NotImplementedError), OV_ROM_PTR(&ov_type_NotImplementedError)},
    {OV_ROM_QSTR(OV_QSTR_OSError), OV_ROM_PTR(&ov_type_OSError)},
    {OV_ROM_QSTR(OV_QSTR_TimeoutError), OV_ROM_PTR(&ov_type_TimeoutError)},
    {OV_ROM_QSTR(OV_QSTR_ConnectionError), OV_ROM_PTR(&ov_type_ConnectionError)},
    {OV_ROM_QSTR(OV_QSTR_BrokenPipeError), OV_ROM_PTR(&ov_type_BrokenPipeError)},
    {OV_ROM_QSTR(OV_QSTR_OverflowError), OV_ROM_PTR(&ov_type_OverflowError)},
    {OV_ROM_QSTR(OV_QSTR_RuntimeError), OV_ROM_PTR(&ov_type_RuntimeError)},
    {OV_ROM_QSTR(OV_QSTR_StopAsyncIteration), OV_ROM_PTR(&ov_type_StopAsyncIteration)},
    {OV_ROM_QSTR(OV_QSTR_StopIteration), OV_ROM_PTR(&ov_type_StopIteration)},
    {OV_ROM_QSTR(OV_QSTR_SyntaxError), OV_ROM_PTR(&ov_type_SyntaxError)},
    {OV_ROM_QSTR(OV_QSTR_SystemExit), OV_ROM_PTR(&ov_type_SystemExit)},
    {OV_ROM_QSTR(OV_QSTR_TypeError), OV_ROM_PTR(&ov_type_TypeError)},
    {OV_ROM_QSTR(OV_QSTR_UnicodeError), OV_ROM_PTR(&ov_type_UnicodeError)},
    {OV_ROM_QSTR(OV_QSTR_ValueError), OV_ROM_PTR(&ov_type_ValueError)},
    {OV_ROM_QSTR(OV_QSTR_ZeroDivisionError), OV_ROM_PTR(&ov_type_ZeroDivisionError)},
    {OV_ROM_QSTR(OV_QSTR_Warning), OV_ROM_PTR(&ov_type_Warning)},
    {OV_ROM_QSTR(OV_QSTR_FutureWarning), OV_ROM_PTR(&ov_type_FutureWarning)},

    // The port's own entries; lookups find the first copy of each name.
    {OV_ROM_QSTR(OV_QSTR_help), OV_ROM_PTR(&ov_builtin_help_obj)},
    {OV_ROM_QSTR(OV_QSTR_input), OV_ROM_PTR(&ov_builtin_input_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&ov_builtin_open_obj)},
};

// The exception classes above are written out in table order; a class added
// to the hierarchy must be added there as well.
#define X(name, base) +1
// X turns each class in the list into +1, so the sum is the number of classes. The check counts
// the list and not the table: a new class needs both its table entry and a higher number here.
static_assert(0 OV_EXCEPTION_LIST(X) == 33, "list the new exception class in the builtins table");
#undef X

// A fixed dict laid over the constant table, so the entries need no setup at start.
constinit const ov_obj_dict_t ov_module_builtins_globals = ov_rom_dict(builtins_module_globals_table);
// The module field takes a non-const dict pointer, hence the cast; the dict behind it is still
// constant and must not be written through it.
constinit const ov_obj_module_t ov_module_builtins = {
    {&ov_type_module}, const_cast<ov_obj_dict_t *>(&ov_module_builtins_globals)};

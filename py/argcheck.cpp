// py/argcheck.cpp: the argument checks of built-in functions: counts against
// a signature word, keyword parsing against descriptor tables, and the
// validators with their fixed messages.
#include <cassert>

#include "py/objstr.h"
#include "py/runtime.h"

// Built-in functions use these checks on their arguments, and a failed check raises an exception.
// ov_arg_check_num_sig looks at the counts alone. ov_arg_parse_all walks the descriptors in order
// and fills one output value for each, from a position, a keyword or the default, and then uses
// its counts to find arguments that no descriptor took. The validators test one value already
// extracted and hand it back unchanged, so a call to one can stand inside an expression.
void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bit 0 of the word says whether keywords are allowed, bits 1 to 16 hold the maximum and bits
    // 17 to 31 the minimum. A function of 1 to 3 arguments without keywords has (1 << 17) | (3 <<
    // 1) = 0x20006.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = (sig & 1) != 0;
    // Tested before the positional count, so a call wrong in both ways reports the keywords.
    if (n_kw > 0 && !takes_kw) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    int(n_args_min), int(n_args));
        }
    } else if (n_args < n_args_min) {
        // Reports the shortfall, not the minimum: 1 argument given where 3 are needed says 2 are
        // missing.
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing %d required positional arguments"),
                                int(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), int(n_args_max),
                                int(n_args));
    }
}

// ---- keyword parsing ------------------------------------------------------------

[[noreturn]] static void raise_extra_positional() {
    ov_raise_TypeError(OV_ERROR_TEXT("extra positional arguments given"));
}

// Keys of call keywords are qstrs; a text key from elsewhere is interned.
static qstr keyword_name(ov_obj_t key) {
    if (ov_obj_is_qstr(key)) {
        return ov_obj_qstr_value(key);
    }
    size_t len;
    const char *data = reinterpret_cast<const char *>(ov_obj_str_get_data(key, &len));
    // Interning gives equal text the same qstr, so raise_unused_keyword can compare names as
    // numbers.
    return qstr_from_strn(data, len);
}

// Called when some keywords were not used: names the first one that matches
// no descriptor that could take a keyword (so also one that repeats an
// argument given positionally).
[[noreturn]] static void raise_unused_keyword(size_t n_pos, const ov_map_t *kws, size_t n_allowed,
                                              const ov_arg_t *allowed) {
    // Goes over all allocated slots and skips the empty ones, because filled slots need not be
    // contiguous.
    for (size_t k = 0; k < kws->alloc; ++k) {
        if (!ov_map_slot_is_filled(kws, k)) {
            continue;
        }
        qstr name = keyword_name(kws->table[k].key);
        bool known = false;
        // Descriptors below n_pos were filled by position and are left out. If the first parameter
        // is a, passing one positional argument and also a=2 therefore names a as unexpected.
        for (size_t i = n_pos; i < n_allowed && !known; ++i) {
            known = allowed[i].qst == name;
        }
        if (!known) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
    }
    // Reached when every keyword has a matching descriptor but some entry was still not used, for
    // instance when the same keyword is in the table twice.
    ov_raise_TypeError(OV_ERROR_TEXT("extra keyword arguments given"));
}

// out_vals needs room for n_allowed entries, and kws may be null when there are no keywords. When
// a check raises, the entries before the failing one are already written.
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed, const ov_arg_t *allowed,
                      ov_arg_val_t *out_vals) {
    // These counts show after the loop whether any argument was left over; the loop itself looks
    // only at what the descriptors ask for.
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        ov_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & OV_ARG_KW_ONLY) {
                raise_extra_positional();
            }
            ++pos_found;
            given = pos[i];
        } else {
            // Positions have run out, so this and all later descriptors can be met by keyword
            // only.
            ov_map_elem_t *elem =
                kws != nullptr ? ov_map_lookup(kws, ov_obj_new_qstr(allowed[i].qst), OV_MAP_LOOKUP) : nullptr;
            if (elem == nullptr) {
                if (allowed[i].flags & OV_ARG_REQUIRED) {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' argument required"), qstr(allowed[i].qst));
                }
                // The default is copied without conversion, so defval must already hold the member
                // that the descriptor's kind selects.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            ++kws_found;
            given = elem->value;
        }
        switch (allowed[i].flags & OV_ARG_KIND_MASK) {
            case OV_ARG_BOOL:
                out_vals[i].u_bool = ov_obj_is_true(given);
                break;
            case OV_ARG_INT:
                out_vals[i].u_int = ov_obj_get_int(given);
                break;
            default:
                // With asserts compiled out, an unknown kind is passed through as an object.
                assert((allowed[i].flags & OV_ARG_KIND_MASK) == OV_ARG_OBJ);
                out_vals[i].u_obj = given;
                break;
        }
    }
    // The loop ends at n_allowed, so 3 positional arguments against 2 descriptors leave pos_found
    // at 2.
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    // An unknown keyword is never looked up; it shows only as a used entry that was not counted.
    // The search for its name is left to this error path.
    if (kws != nullptr && kws_found < kws->used) {
        raise_unused_keyword(n_pos, kws, n_allowed, allowed);
    }
}

void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
                               const ov_arg_t *allowed, ov_arg_val_t *out_vals) {
    ov_map_t kw_args;
    // The keywords follow the positional arguments as key and value pairs. With n_pos 2 and n_kw
    // 1, args[2] is the name and args[3] its value, so args must hold n_pos + 2 * n_kw entries.
    ov_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    ov_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void ov_arg_error_unimpl_kw() {
    ov_raise_NotImplementedError(OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// ---- validators -----------------------------------------------------------------

ov_int_t ov_arg_validate_int(ov_int_t i, ov_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d"), arg_name, int(required_i));
    }
    return i;
}

ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name) {
    if (i < min) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be >= %d"), arg_name, int(min));
    }
    return i;
}

// Both ends are allowed: a range of 0 to 255 accepts 0 and 255 and rejects 256.
ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d-%d"), arg_name, int(min), int(max));
    }
    return i;
}

// The length validators compare just as the integer ones do; they differ in the message, which
// speaks of the argument's length.
ov_int_t ov_arg_validate_length(ov_int_t length, ov_int_t required_length, qstr arg_name) {
    if (length != required_length) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be %d"), arg_name, int(required_length));
    }
    return length;
}

ov_int_t ov_arg_validate_length_min(ov_int_t length, ov_int_t min, qstr arg_name) {
    if (length < min) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be >= %d"), arg_name, int(min));
    }
    return length;
}

ov_int_t ov_arg_validate_length_max(ov_int_t length, ov_int_t max, qstr arg_name) {
    if (length > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be <= %d"), arg_name, int(max));
    }
    return length;
}

ov_int_t ov_arg_validate_length_range(ov_int_t length, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (length < min || length > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be %d-%d"), arg_name, int(min), int(max));
    }
    return length;
}

// Raises IndexError where the other range checks raise ValueError. max is itself a valid index, so
// for n items pass n - 1.
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

[[noreturn]] static void raise_wrong_type(qstr arg_name, qstr expected, ov_obj_t obj) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, expected,
                            ov_obj_get_type_qstr(obj));
}

ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name) {
    // Values of these types may live in the word itself, which the test below
    // would never accept.
    assert(type != &ov_type_bool && type != &ov_type_int && type != &ov_type_str && type != &ov_type_NoneType);
    if (!ov_obj_is_type(obj, type)) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

// Strings need their own check because ov_arg_validate_type asserts that it is not asked for str.
ov_obj_t ov_arg_validate_type_string(ov_obj_t obj, qstr arg_name) {
    if (!ov_obj_is_str(obj)) {
        raise_wrong_type(arg_name, OV_QSTR_str, obj);
    }
    return obj;
}

void ov_arg_error_invalid(qstr arg_name) { ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), arg_name); }

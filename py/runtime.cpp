// py/runtime.cpp: the raise helpers and the generic operations on values that
// the object model needs: unary operators, attribute lookup and calls.
#include "py/runtime.h"

#include <cassert>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/ovprint.h"

// ---- raising ------------------------------------------------------------------

void ov_raise_o(ov_obj_t exc) { nlr_raise(ov_obj_to_ptr(exc)); }

void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    if (msg == nullptr) {
        ov_raise_o(ov_obj_new_exception(exc_type));
    }
    ov_raise_o(ov_obj_new_exception_msg(exc_type, msg));
}

void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ov_obj_t exc = ov_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    ov_raise_o(exc);
}

void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args) {
    ov_raise_o(ov_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ov_raise_msg_str(const ov_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        ov_raise_o(ov_obj_new_exception(exc_type));
    }
    ov_raise_msg_varg(exc_type, OV_ERROR_TEXT("%s"), text);
}

void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    ov_raise_o(ov_obj_new_exception_arg1(exc_type, arg));
}

void ov_raise_ValueError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_ValueError, msg); }
void ov_raise_TypeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_TypeError, msg); }
void ov_raise_AttributeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_AttributeError, msg); }
void ov_raise_RuntimeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_RuntimeError, msg); }
void ov_raise_IndexError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_IndexError, msg); }
void ov_raise_NotImplementedError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_NotImplementedError, msg); }

#define OV_DEFINE_RAISE_VARG(name, exc_type)                                \
    void ov_raise_##name##_varg(ov_rom_error_text_t fmt, ...) {                \
        va_list args;                                                          \
        va_start(args, fmt);                                                   \
        ov_obj_t exc = ov_obj_new_exception_msg_vlist(&exc_type, fmt, args);   \
        va_end(args);                                                          \
        ov_raise_o(exc);                                                       \
    }
OV_DEFINE_RAISE_VARG(ValueError, ov_type_ValueError)
OV_DEFINE_RAISE_VARG(TypeError, ov_type_TypeError)
OV_DEFINE_RAISE_VARG(AttributeError, ov_type_AttributeError)
OV_DEFINE_RAISE_VARG(RuntimeError, ov_type_RuntimeError)
OV_DEFINE_RAISE_VARG(IndexError, ov_type_IndexError)
OV_DEFINE_RAISE_VARG(NotImplementedError, ov_type_NotImplementedError)
OV_DEFINE_RAISE_VARG(OverflowError, ov_type_OverflowError)
#undef OV_DEFINE_RAISE_VARG

void ov_raise_OSError(int errno_) { ov_raise_type_arg(&ov_type_OSError, ov_obj_new_small_int(errno_)); }

void ov_raise_OSError_errno_str(int errno_, ov_obj_t text) {
    ov_obj_t args[2] = {ov_obj_new_small_int(errno_), text};
    ov_raise_o(ov_obj_new_exception_args(&ov_type_OSError, 2, args));
}

void ov_raise_StopIteration(ov_obj_t arg) {
    if (arg == OV_OBJ_NULL) {
        ov_raise_o(ov_obj_new_exception(&ov_type_StopIteration));
    }
    ov_raise_type_arg(&ov_type_StopIteration, arg);
}

void ov_raise_ZeroDivisionError() { ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("division by zero")); }

void ov_raise_TypeError_int_conversion(ov_obj_t o) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to int"), ov_obj_get_type_str(o));
}

void ov_raise_recursion_depth() { ov_raise_RuntimeError(OV_ERROR_TEXT("maximum recursion depth exceeded")); }

// ---- unary operators ----------------------------------------------------------

// The special-method name of each operator, for the error message.
static constinit const uint8_t unary_op_method_name[] = {
#define OV_UNOP(name, q) uint8_t(q),
#include "py/unary_op.def"
#undef OV_UNOP
};
static_assert(sizeof(unary_op_method_name) == OV_UNARY_OP_NUM);

ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg) {
    if (op == OV_UNARY_OP_NOT) {
        return ov_obj_new_bool(!ov_obj_is_true(arg));
    }
    if (ov_obj_is_small_int(arg)) {
        ov_int_t v = ov_obj_small_int_value(arg);
        switch (op) {
            case OV_UNARY_OP_POSITIVE:
            case OV_UNARY_OP_HASH:
            case OV_UNARY_OP_INT_MAYBE:
                return arg;
            case OV_UNARY_OP_BOOL:
                return ov_obj_new_bool(v != 0);
            case OV_UNARY_OP_INVERT:
                return ov_obj_new_small_int(~v);
            case OV_UNARY_OP_NEGATIVE:
                // -(-2**30) leaves the small range: ov_obj_new_int promotes it.
                return ov_obj_new_int(-v);
            case OV_UNARY_OP_ABS:
                return v >= 0 ? arg : ov_obj_new_int(-v);
            default:
                // No other operator reaches a small int; should one, it gets
                // the int type's answer below.
                break;
        }
    }
    if (op == OV_UNARY_OP_HASH) {
        if (ov_obj_is_qstr(arg)) {
            return ov_obj_new_small_int(ov_int_t(qstr_hash(ov_obj_qstr_value(arg))));
        }
        if (ov_obj_is_str_or_bytes(arg)) {
            return ov_obj_new_small_int(ov_int_t(ov_obj_str_get_hash(arg)));
        }
    }
    const ov_obj_type_t *type = ov_obj_get_type(arg);
    ov_unary_op_fun_t unary_op = ov_type_get_unary_op(type);
    if (unary_op != nullptr) {
        ov_obj_t res = unary_op(op, arg);
        if (res != OV_OBJ_NULL) {
            return res;
        }
    }
    switch (op) {
        case OV_UNARY_OP_HASH:
            if (unary_op == nullptr) {
                // Hashed by identity: the word read as an address.
                return ov_obj_from_word((ov_obj_word(arg) << 1) | 1);
            }
            break;
        case OV_UNARY_OP_BOOL:
            return ov_const_true;
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_FLOAT_MAYBE:
        case OV_UNARY_OP_COMPLEX_MAYBE:
            return OV_OBJ_NULL;
        default:
            break;
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported type for %q: '%s'"), qstr(unary_op_method_name[op]),
                            ov_obj_get_type_str(arg));
}

// ---- attributes ---------------------------------------------------------------

void ov_load_method_maybe(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    dest[0] = OV_OBJ_NULL;
    dest[1] = OV_OBJ_NULL;
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    if (attr == OV_QSTR___class__) {
        dest[0] = ov_obj_from_ptr(type);
        return;
    }
    // __next__ of native iterators (the built-in next bound to the object)
    // arrives with the built-in functions.
    ov_attr_fun_t attr_fn = ov_type_get_attr(type);
    if (attr_fn != nullptr) {
        attr_fn(obj, attr, dest);
        if (dest[1] != OV_OBJ_SENTINEL) {
            return;
        }
        dest[1] = OV_OBJ_NULL;
    }
    ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
    if (locals != nullptr) {
        assert(ov_obj_is_exact_type(ov_obj_from_ptr(locals), &ov_type_dict));
        ov_map_elem_t *elem = ov_map_lookup(&locals->map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
        if (elem != nullptr) {
            // Members are returned as they are; functions become method
            // pairs with self once function objects exist.
            dest[0] = elem->value;
        }
    }
}

void ov_load_method(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    ov_load_method_maybe(obj, attr, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    if (ov_obj_is_type(obj, &ov_type_type)) {
        ov_raise_AttributeError_varg(OV_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                                     qstr(ov_obj_to_ptr<const ov_obj_type_t>(obj)->name), attr);
    }
    ov_raise_AttributeError_varg(OV_ERROR_TEXT("'%s' object has no attribute '%q'"), ov_obj_get_type_str(obj), attr);
}

// ---- calls --------------------------------------------------------------------

ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_call_fun_t call = ov_type_get_call(ov_obj_get_type(fun));
    if (call == nullptr) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), ov_obj_get_type_qstr(fun));
    }
    return call(fun, n_args, n_kw, args);
}

ov_obj_t ov_call_function_0(ov_obj_t fun) { return ov_call_function_n_kw(fun, 0, 0, nullptr); }

ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg) { return ov_call_function_n_kw(fun, 1, 0, &arg); }

ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2) {
    ov_obj_t args[2] = {arg1, arg2};
    return ov_call_function_n_kw(fun, 2, 0, args);
}

ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    size_t adjust = args[1] == OV_OBJ_NULL ? 0 : 1;
    return ov_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg) {
    ov_obj_t result = OV_OBJ_NULL;
    nlr_try([&] { result = ov_call_function_1(fun, arg); },
            [&](void *exc) {
                result = OV_OBJ_NULL;
                ov_obj_print_exception(&ov_plat_print, ov_obj_from_ptr(exc));
            });
    return result;
}

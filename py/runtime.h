// TEMPORARY NOTICE TO ENGINEERS: before writing any code, read /work/main/BRIEF.md (rules, build commands, file ownership). The lead removes this line.
// py/runtime.h: operations on values, the raise helpers and argument checks.
// Every ov_raise_* builds the exception and jumps to the nearest handler; none
// returns. Functions ending in _maybe return null instead of raising.
#pragma once

#include <cstdarg>

#include "py/errtext.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/ovstate.h"

// ---- raising ------------------------------------------------------------------

[[noreturn]] void ov_raise_o(ov_obj_t exc);
[[noreturn]] void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args);
[[noreturn]] void ov_raise_msg_str(const ov_obj_type_t *exc_type, const char *text);
[[noreturn]] void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg);
[[noreturn]] void ov_raise_ValueError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_ValueError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_TypeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_TypeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_AttributeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_AttributeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_RuntimeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_RuntimeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_IndexError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_IndexError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_NotImplementedError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_NotImplementedError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_OverflowError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_OSError(int errno_);
[[noreturn]] void ov_raise_OSError_errno_str(int errno_, ov_obj_t text);
[[noreturn]] void ov_raise_StopIteration(ov_obj_t arg);
[[noreturn]] void ov_raise_ZeroDivisionError();
[[noreturn]] void ov_raise_TypeError_int_conversion(ov_obj_t o);
[[noreturn]] void ov_raise_recursion_depth();

// ---- argument checks ----------------------------------------------------------

inline constexpr size_t OV_OBJ_FUN_ARGS_MAX = 0xffff;
constexpr uint32_t ov_fun_sig(size_t n_args_min, size_t n_args_max, bool takes_kw) {
    return uint32_t((n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1 : 0));
}
void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
inline void ov_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    ov_arg_check_num_sig(n_args, n_kw, ov_fun_sig(n_args_min, n_args_max, takes_kw));
}

// ---- operations used by the object model ---------------------------------------

// Unary operators with the small-int fast paths and the fallbacks (hash of a
// slot-less object is its address, bool defaults to True, *_MAYBE give null).
ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg);
// Attribute load with the two-word method protocol: dest[0] stays null if absent.
void ov_load_method_maybe(ov_obj_t obj, qstr attr, ov_obj_t *dest);
void ov_load_method(ov_obj_t obj, qstr attr, ov_obj_t *dest);
ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_call_function_0(ov_obj_t fun);
ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg);
ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2);
ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args);
// Call under a handler; an exception is printed on the console and null returned.
ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg);

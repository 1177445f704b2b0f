// py/runtime.h: operations on values, the raise helpers and argument checks.
// Every ov_raise_* builds the exception and jumps to the nearest handler; none
// returns. Functions ending in _maybe return null instead of raising.
//
// Attribute lookups fill a two-word `dest`: a plain value comes back as
// dest[0] with dest[1] null; a method comes back unbound as dest[0] = the
// function and dest[1] = the object to pass as self, so that a call can
// follow without a bound-method object (a third word then holds the first
// argument). For a store dest is {OV_OBJ_SENTINEL, value}, for a delete
// {OV_OBJ_SENTINEL, null}; an attr slot signals success by clearing dest[0],
// and an attr slot that did not find a name on load may set dest[1] to
// OV_OBJ_SENTINEL to let the lookup go on in the type's locals dict.
//
// Call arguments: n_args positional values followed by n_kw (qstr name,
// value) pairs. Method calls take args[0] = function, args[1] = self or null.
#pragma once

#include <cstdarg>

#include "py/errtext.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/ovstate.h"

struct ov_lexer_t;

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

// Argument descriptors for built-ins that take keywords. Each descriptor names
// one argument, says how to convert it and gives its default; the parser
// writes one ov_arg_val_t per descriptor.
enum : uint16_t {
    OV_ARG_BOOL = 0x001,
    OV_ARG_INT = 0x002,
    OV_ARG_OBJ = 0x003,
    OV_ARG_KIND_MASK = 0x0ff,
    OV_ARG_REQUIRED = 0x100,
    OV_ARG_KW_ONLY = 0x200,
};

union ov_arg_val_t {
    bool u_bool;
    ov_int_t u_int;
    ov_obj_t u_obj;
    ov_obj_t u_rom_obj;  // a default that is a constant object
};
static_assert(sizeof(ov_arg_val_t) == sizeof(ov_obj_t));

struct ov_arg_t {
    uint16_t qst;  // qstr_short_t: the argument's name
    uint16_t flags;
    ov_arg_val_t defval;
};

// Positional arguments fill the descriptors in order; later descriptors are
// looked up by name in `kws` (which may be null). Raises TypeError for a
// missing required argument, surplus positional arguments and keywords that
// name no descriptor from n_pos on.
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed, const ov_arg_t *allowed,
                      ov_arg_val_t *out_vals);
// The same with the keyword pairs following the positional arguments in args.
void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
                               const ov_arg_t *allowed, ov_arg_val_t *out_vals);
[[noreturn]] void ov_arg_error_unimpl_kw();

// Each returns its first argument when it is valid; `arg_name` names it in
// the message.
ov_int_t ov_arg_validate_int(ov_int_t i, ov_int_t required_i, qstr arg_name);
ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name);
ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name);
ov_int_t ov_arg_validate_length(ov_int_t length, ov_int_t required_length, qstr arg_name);
ov_int_t ov_arg_validate_length_min(ov_int_t length, ov_int_t min, qstr arg_name);
ov_int_t ov_arg_validate_length_max(ov_int_t length, ov_int_t max, qstr arg_name);
ov_int_t ov_arg_validate_length_range(ov_int_t length, ov_int_t min, ov_int_t max, qstr arg_name);
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name);
// `type` must be a type whose values are always objects (not bool, int, str
// or NoneType).
ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name);
ov_obj_t ov_arg_validate_type_string(ov_obj_t obj, qstr arg_name);
[[noreturn]] void ov_arg_error_invalid(qstr arg_name);

// ---- lifecycle ----------------------------------------------------------------

// A fresh runtime: interned strings, sys.modules, the __main__ namespace (as
// both globals and locals), sys.path = [''], sys.argv = [] and the
// preallocated exceptions. The heap and the frame stack must be set up.
void ov_init();
void ov_deinit();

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
// ---- operations used by the interpreter -----------------------------------------

// How a frame or a resumed generator ended; ret_val holds the value of each.
enum ov_vm_return_kind_t : uint8_t {
    OV_VM_RETURN_NORMAL = 0,
    OV_VM_RETURN_YIELD = 1,
    OV_VM_RETURN_EXCEPTION = 2,
};

enum ov_handle_pending_behaviour_t : uint8_t {
    OV_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// Names in the current namespaces; all keys are qstrs.
ov_obj_t ov_load_name(qstr q);
ov_obj_t ov_load_global(qstr q);
void ov_store_name(qstr q, ov_obj_t obj);
void ov_store_global(qstr q, ov_obj_t obj);
void ov_delete_name(qstr q);
void ov_delete_global(qstr q);
ov_obj_t ov_load_build_class();

// Attributes: a method pair found by ov_load_attr becomes a bound method; a
// null value for ov_store_attr deletes.
ov_obj_t ov_load_attr(ov_obj_t obj, qstr attr);
void ov_load_super_method(qstr attr, ov_obj_t *dest);
void ov_store_attr(ov_obj_t obj, qstr attr, ov_obj_t value);

ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);

// Calls with * and ** arguments (the star-position mask follows the keyword pairs).
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args);

// Iteration: iter_buf may be null (a heap buffer is taken when needed).
ov_obj_t ov_getiter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_iternext(ov_obj_t iter);
ov_obj_t ov_iternext_allow_raise(ov_obj_t iter);
// Unpack into items in reverse order (the last value at items[0]).
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items);
void ov_unpack_ex(ov_obj_t seq, size_t num_in, ov_obj_t *items);
// Exactly one of send_value and throw_value is non-null.
ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val);

// Imports.
ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level);
ov_obj_t ov_import_from(ov_obj_t module, qstr name);
void ov_import_all(ov_obj_t module);

// The exception to raise for `raise o` (returned, never raised).
ov_obj_t ov_make_raise_obj(ov_obj_t o);

// Takes a pending exception (keyboard interrupt, reload) and, for behaviour 1,
// raises it; behaviour 2 drops it.
void ov_handle_pending_internal(ov_handle_pending_behaviour_t behaviour);

// ---- more runtime operations ----------------------------------------------------

// Turns a member found in `type`'s locals dict into what an attribute load
// gives (a value, or a method pair in dest); `self` is null when the lookup is
// on the class itself.
void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest);
// ov_load_method_maybe under a handler: an AttributeError (any exception with
// catch_all_exc) leaves dest[0] null; other exceptions propagate.
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc);

// The float operator table (the right operand anything that converts to a
// float), also used by int operators whose other side is a float, and the
// complex one; both return null for "not supported". In-place forms act as
// the plain ones.
ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, float lhs, ov_obj_t rhs);
ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, float lhs_real, float lhs_imag, ov_obj_t rhs);

// Floor-rounding division and modulo of small ints (divisor not 0): the
// quotient rounds toward minus infinity and the remainder takes the divisor's
// sign, so num == q * denom + r always holds.
constexpr ov_int_t ov_small_int_floor_divide(ov_int_t num, ov_int_t denom) {
    if (num >= 0 && denom < 0) {
        num += -denom - 1;
    } else if (num < 0 && denom >= 0) {
        num += -denom + 1;
    }
    return num / denom;
}
constexpr ov_int_t ov_small_int_modulo(ov_int_t dividend, ov_int_t divisor) {
    ov_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

// An iterator calling args[0..1] (the __getitem__ method pair) with 0, 1, 2,
// ... until IndexError or StopIteration; built in iter_buf (null: allocated).
ov_obj_t ov_obj_new_getitem_iter(const ov_obj_t *args, ov_obj_iter_buf_t *iter_buf);

// A built-in method fetched from its native class: calling it checks that the
// first argument is exactly of `type` ("self must be of type ...").
struct ov_obj_checked_fun_t {
    ov_obj_base_t base;
    const ov_obj_type_t *type;
    ov_obj_t fun;
};
extern const ov_obj_type_t ov_type_checked_fun;

// The class-level wrappers the attribute rules look into; the types come with
// classes. A property holds getter, setter and deleter (None when absent).
struct ov_obj_property_t {
    ov_obj_base_t base;
    ov_obj_t proxy[3];
};
struct ov_obj_static_class_method_t {
    ov_obj_base_t base;
    ov_obj_t fun;
};
extern const ov_obj_type_t ov_type_property;
extern const ov_obj_type_t ov_type_staticmethod;
extern const ov_obj_type_t ov_type_classmethod;

// The names every namespace falls back on (the builtins module's table).
extern const ov_obj_dict_t ov_module_builtins_globals;
// __import__(name, globals, locals, fromlist, level) when the override dict
// does not replace it.
ov_obj_t ov_builtin___import___default(size_t n_args, const ov_obj_t *args);

// Parses and compiles the lexer's text with `globals` and `locals` as the
// namespaces, then runs it; with null `globals` the module function itself is
// returned instead. The lexer is freed, and the previous namespaces are back
// on every path. Single input (kind 0) compiles in REPL mode.
enum ov_parse_input_kind_t : uint8_t;
ov_obj_t ov_parse_compile_execute(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals);

// ---- asynchronous exceptions and events ------------------------------------------

// Makes exc (a preallocated instance) the pending exception; the keyboard
// interrupt first gets its traceback emptied. Safe from interrupt context.
void ov_sched_exception(ov_obj_t exc);
void ov_sched_keyboard_interrupt();
inline void ov_handle_pending(bool raise_exc) {
    ov_handle_pending_internal(raise_exc ? OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}
// Run the background callbacks, then raise a pending exception. The waits
// return at once: their callers loop until what they wait for has happened.
void ov_event_handle_nowait();
void ov_event_wait_indefinite();
void ov_event_wait_ms(uint32_t timeout_ms);

// py/objfun.h: function objects: bytecode functions, closures, bound methods
// and the wrappers that make C functions callable from Python.
//
// A bytecode function is a code unit's bytecode and children plus the module
// context its operands index, followed by its default arguments: first the
// positional defaults, then (when the signature has OV_SCOPE_FLAG_DEFKWARGS)
// the keyword-defaults dict. How many there are is read from the signature.
// Generator and coroutine functions share this record with another type.
//
// Built-in functions are constant records made with the OV_DEFINE_CONST_FUN_OBJ_*
// macros: fixed arity 0-3, or a variable count checked against a signature word
// (ov_fun_sig), optionally with keyword arguments handed over as a fixed map.
//   static ov_obj_t time_sleep(ov_obj_t seconds) { ... }
//   OV_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);
// Prefix `static` for a file-local object, or declare it first with the
// matching OV_DECLARE_CONST_FUN_OBJ_* (in a header) to export it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/runtime.h"

// ---- bytecode functions -------------------------------------------------------

struct ov_obj_fun_bc_t {
    ov_obj_base_t base;
    const ov_module_context_t *context;
    ov_raw_code_t *const *child_table;
    const uint8_t *bytecode;  // prelude, then the opcodes
    ov_obj_t extra_args[];    // positional defaults, then the keyword-defaults dict
};
static_assert(ov_record<ov_obj_fun_bc_t>);

extern const ov_obj_type_t ov_type_fun_bc;
extern const ov_obj_type_t ov_type_gen_wrap;
extern const ov_obj_type_t ov_type_coro_wrap;

// `def_args` is null or points at (defaults tuple or null, keyword-defaults
// dict or null).
ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const uint8_t *code, const ov_module_context_t *context,
                           ov_raw_code_t *const *child_table);
// The simple name from the prelude (a function, or a generator or coroutine wrapper).
qstr ov_obj_fun_get_name(ov_obj_t fun);
// The call slot of bytecode functions (exported for a direct call of a known function).
ov_obj_t ov_obj_fun_bc_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args);

// ---- closures -----------------------------------------------------------------

struct ov_obj_closure_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    size_t n_closed;
    ov_obj_t closed[];  // cells, in the order the compiler loaded them
};
static_assert(ov_record<ov_obj_closure_t>);

extern const ov_obj_type_t ov_type_closure;

ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed_over, const ov_obj_t *closed);

// ---- bound methods ------------------------------------------------------------

struct ov_obj_bound_meth_t {
    ov_obj_base_t base;
    ov_obj_t meth;
    ov_obj_t self;
};
static_assert(ov_record<ov_obj_bound_meth_t>);

extern const ov_obj_type_t ov_type_bound_meth;

ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self);
// Calls meth with self before the arguments; the argument block is built on
// the Python frame stack.
ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args);

// ---- built-in functions -------------------------------------------------------

typedef ov_obj_t (*ov_fun_0_t)();
typedef ov_obj_t (*ov_fun_1_t)(ov_obj_t);
typedef ov_obj_t (*ov_fun_2_t)(ov_obj_t, ov_obj_t);
typedef ov_obj_t (*ov_fun_3_t)(ov_obj_t, ov_obj_t, ov_obj_t);
typedef ov_obj_t (*ov_fun_var_t)(size_t n_args, const ov_obj_t *args);
// The keyword pairs arrive as a fixed map over the caller's argument block.
typedef ov_obj_t (*ov_fun_kw_t)(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);

struct ov_obj_fun_builtin_fixed_t {
    ov_obj_base_t base;
    union {
        ov_fun_0_t _0;
        ov_fun_1_t _1;
        ov_fun_2_t _2;
        ov_fun_3_t _3;
    } fun;
};

struct ov_obj_fun_builtin_var_t {
    ov_obj_base_t base;
    uint32_t sig;  // ov_fun_sig(min, max, takes_kw)
    union {
        ov_fun_var_t var;
        ov_fun_kw_t kw;
    } fun;
};
static_assert(ov_record<ov_obj_fun_builtin_fixed_t> && ov_record<ov_obj_fun_builtin_var_t>);

extern const ov_obj_type_t ov_type_fun_builtin_0;
extern const ov_obj_type_t ov_type_fun_builtin_1;
extern const ov_obj_type_t ov_type_fun_builtin_2;
extern const ov_obj_type_t ov_type_fun_builtin_3;
extern const ov_obj_type_t ov_type_fun_builtin_var;

#define OV_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const ov_obj_fun_builtin_fixed_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const ov_obj_fun_builtin_var_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const ov_obj_fun_builtin_var_t obj_name
#define OV_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const ov_obj_fun_builtin_var_t obj_name

#define OV_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    constinit const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_0}, {._0 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    constinit const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_1}, {._1 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    constinit const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_2}, {._2 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    constinit const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_3}, {._3 = fun_name}}
// At least n_args_min positional arguments, no keywords.
#define OV_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    constinit const ov_obj_fun_builtin_var_t obj_name = {           \
        {&ov_type_fun_builtin_var}, ov_fun_sig((n_args_min), OV_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
// n_args_min to n_args_max positional arguments, no keywords.
#define OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    constinit const ov_obj_fun_builtin_var_t obj_name = {                               \
        {&ov_type_fun_builtin_var}, ov_fun_sig((n_args_min), (n_args_max), false), {.var = fun_name}}
// At least n_args_min positional arguments, and any keywords.
#define OV_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    constinit const ov_obj_fun_builtin_var_t obj_name = {          \
        {&ov_type_fun_builtin_var}, ov_fun_sig((n_args_min), OV_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

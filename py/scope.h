// py/scope.h: scope records and the identifier table of each scope.
//
// One scope_t (declared in py/emit.h, which reads it) exists per code unit:
// the module, each class, function and lambda, and each comprehension. The
// scope's identifiers live in a small array searched linearly in creation
// order; that order is meaningful (parameters come first, the order of cells
// decides the order in which closures receive them, and super() takes the
// first parameter it finds), so records are only ever appended.
//
// Identifier kinds are decided in steps: the compiler's scope pass records
// every use and binding, scope_check_to_close_over then turns names bound in
// an enclosing function into free variables (and the binding into a cell),
// and the compiler finally assigns the slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emit.h"
#include "py/qstr.h"

#ifndef ORVANE_ALLOC_SCOPE_ID_INIT
#define ORVANE_ALLOC_SCOPE_ID_INIT (4)
#endif
#ifndef ORVANE_ALLOC_SCOPE_ID_INC
#define ORVANE_ALLOC_SCOPE_ID_INC (6)
#endif
inline constexpr size_t ov_cfg_alloc_scope_id_init = ORVANE_ALLOC_SCOPE_ID_INIT;
inline constexpr size_t ov_cfg_alloc_scope_id_inc = ORVANE_ALLOC_SCOPE_ID_INC;

// Function-like scopes (lambda, the comprehensions, function) have fast
// locals; the comprehension kinds are called with one iterator argument.
constexpr bool scope_is_func_like(scope_kind_t kind) { return kind >= SCOPE_LAMBDA; }
constexpr bool scope_is_comp_like(scope_kind_t kind) { return kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR; }

// A new scope on the heap, with its code unit. A class or function takes its
// name from the first child of `pn` (a classdef or funcdef node), the other
// kinds a fixed name ("<module>", "<lambda>", "<listcomp>" ...). The caller
// links it to its parent and into the compilation's list.
scope_t *scope_new(scope_kind_t kind, uintptr_t pn, uint16_t emit_options);
// Frees the record and its identifier table (not the code unit, which outlives it).
void scope_free(scope_t *scope);

// The record for `qst`, or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The existing record unchanged, or a new one of `kind` with flags 0 and slot 0.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind);
// The record for `qst` in the outermost (module) scope, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// `id` (of `scope`) becomes free if the nearest enclosing scope below the
// module that knows the name binds it or closes over it; the scopes in between
// then pass it on as free, and the binding scope keeps it as a cell. Names not
// found below the module stay global.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// py/compile.h: parse trees to code units.
//
// The compiler walks the parse tree once per pass, driving the bytecode
// emitter directly (there is no intermediate representation):
//   scope      finds every scope and records every identifier use and binding;
//              then each name is decided (global, local, cell or free) and
//              given its slot
//   stack size, code size, emit (repeated until the code stops shrinking)
// Compile errors are SyntaxErrors. The first one is recorded with the line of
// the node it concerns and compilation stops at the next check, so that the
// error can name the scope and line; it is raised once everything is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/qstr.h"

// Compiles the module in `parse_tree` and returns a function that runs its
// body with the module context (its globals are the current globals). The tree
// is consumed (cleared) on every path. `source_file` names the code in
// tracebacks and is entry 0 of the qstr table; with `is_repl`, expression
// statements at module level print their value. Raises the SyntaxError of a
// compile error, MemoryError, and RuntimeError "bytecode overflow".
ov_obj_t ov_compile(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Host diagnostics and precompilers: a look at every scope, in creation
// order, as soon as its code unit is complete (its identifiers are all decided
// by then), with the length of the unit's bytecode, which the code unit itself
// does not record. The module's constant tables are filled only at the end.
struct ov_compile_inspector_t {
    void (*scope)(void *data, const scope_t *scope, size_t fun_data_len);
    void *data;
};

// As ov_compile, but returns the module's code unit and fills only the
// constants of `context` (its qstr and object tables); the module header is
// left to the caller. This is the form a precompiler uses.
ov_raw_code_t *ov_compile_to_raw_code(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ov_module_context_t *context, const ov_compile_inspector_t *inspector = nullptr);

// tests/fuzz/fuzz_compile.h: one fuzz input through the lexer, the parser and
// the compiler (nothing is run). Exceptions are expected results; a crash, a
// sanitizer report, a failed assertion or a broken invariant is a bug, and the
// broken invariants end the process here with a message.
//
// The first line may choose how the rest is compiled: when it starts with
// "#!" and names "eval" the text is one expression, "single" one interactive
// statement (expression values printed, as in the REPL), and "opt" or
// "opt0".."opt3" sets the optimisation level ("opt" is 1: asserts dropped,
// __debug__ False; 3 also drops the line table). Any other input is a module.
// Such a line is taken off before lexing (a comment line would read as a
// NEWLINE token, which an expression or a single statement cannot start with).
#pragma once

#include <cstddef>
#include <cstdint>

struct ov_print_t;

enum ov_fuzz_outcome_t : uint8_t {
    OV_FUZZ_COMPILED,
    OV_FUZZ_SYNTAX_ERROR,  // SyntaxError or IndentationError
    OV_FUZZ_MEMORY_ERROR,
    OV_FUZZ_OTHER_ERROR,  // any other exception (recursion depth, bytecode overflow, \N{...})
};

const char *ov_fuzz_outcome_name(ov_fuzz_outcome_t outcome);

// Sets up a fresh heap, compiles, checks the results and tears everything
// down again. The C stack is measured from this call's frame. An exception is
// printed (message and traceback) to `report`, or to nowhere when it is null.
ov_fuzz_outcome_t ov_fuzz_compile_one(const uint8_t *data, size_t len, const ov_print_t *report = nullptr);

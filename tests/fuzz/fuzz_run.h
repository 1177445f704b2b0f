// tests/fuzz/fuzz_run.h: one fuzz input compiled and run as a module, on a
// fresh heap, with nothing importable from the file system and the console
// output going wherever the caller's stdout goes. A program is interrupted
// (KeyboardInterrupt) when it has used its budget of check points, and
// abandoned with the whole interpreter memory when it keeps running after
// that or spends too long between check points. Exceptions are expected
// results; a crash, a sanitizer report or a broken invariant is a bug.
#pragma once

#include <cstddef>
#include <cstdint>

struct ov_print_t;

enum ov_fuzz_run_outcome_t : uint8_t {
    OV_FUZZ_RAN,
    OV_FUZZ_RUN_SYNTAX_ERROR,
    OV_FUZZ_RUN_RAISED,     // any other uncaught exception
    OV_FUZZ_RUN_ABANDONED,  // out of steps or time
};

const char *ov_fuzz_run_outcome_name(ov_fuzz_run_outcome_t outcome);

// The uncaught exception, if any, is printed to `report` (or nowhere).
ov_fuzz_run_outcome_t ov_fuzz_run_one(const uint8_t *data, size_t len, const ov_print_t *report = nullptr);

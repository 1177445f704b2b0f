// tests/fuzz/fuzz_ovy.h: one fuzz input loaded as a .ovy module (nothing is
// run). ValueError, MemoryError and the recursion-depth RuntimeError are
// results; a crash, a sanitizer report, any other exception, or a loaded
// module that breaks what the loader promises is a bug, and ends the process
// here with a message.
#pragma once

#include <cstddef>
#include <cstdint>

enum ov_fuzz_ovy_outcome_t : uint8_t {
    OV_FUZZ_OVY_LOADED,
    OV_FUZZ_OVY_VALUE_ERROR,
    OV_FUZZ_OVY_MEMORY_ERROR,
    OV_FUZZ_OVY_RECURSION,
};

const char *ov_fuzz_ovy_outcome_name(ov_fuzz_ovy_outcome_t outcome);

// Sets up a fresh heap, loads, checks and tears everything down again.
ov_fuzz_ovy_outcome_t ov_fuzz_ovy_one(const uint8_t *data, size_t len);

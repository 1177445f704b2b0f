// supervisor/run_state.h: what the supervisor keeps across program runs for
// the next run: the next-code configuration and the previous traceback text.
//
// Both live in the port heap, outside the collected heap, because the
// interpreter that made them is torn down before they are used.
#pragma once

#include <cstdint>

// Bits of supervisor_next_code_info_t::options.
enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// One port-heap block: this record, then the file name and its NUL, then the
// working directory and its NUL when there is one.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;  // null: stay in the current directory
    const char *filename;           // "": the standard file list
};

// Set by supervisor.set_next_code_file(); null when none.
extern supervisor_next_code_info_t *next_code_configuration;

// The uncaught exception's report of the last run (NUL-terminated, port
// heap), or null.
extern char *prev_traceback_string;

// Frees and clears next_code_configuration.
void supervisor_next_code_clear();

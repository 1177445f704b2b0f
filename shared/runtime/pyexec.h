// shared/runtime/pyexec.h: running source and the two console REPLs.
// parse_compile_execute runs source of any origin (a file, a line typed at
// the REPL, bytes streaming in over the console, an atexit callback) under one
// handler: nothing it runs can raise past it. It reports the outcome as a
// return code whose upper bits are flags the supervisor tests with masks, and
// optionally in a result record that keeps the exception and where it
// happened. The friendly REPL serves people (line editing, continuation
// lines, paste mode); the raw REPL serves programs on the host computer (no
// echo, 0x04 end markers, and a flow-controlled paste transfer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"
#include "py/ovprint.h"

enum : int {
    PYEXEC_NORMAL_EXIT = 0,
    PYEXEC_FORCED_EXIT = 0x100,  // SystemExit (its value in the low bits), or a soft reset
    PYEXEC_EXCEPTION = 0x200,
    PYEXEC_DEEP_SLEEP = 0x400,  // only an atexit callback can carry it
    PYEXEC_RELOAD = 0x800,
};

enum : unsigned {
    EXEC_FLAG_PRINT_EOF = 0x01,  // 0x04 after the output and after any error text
    EXEC_FLAG_ALLOW_DEBUGGING = 0x02,
    EXEC_FLAG_IS_REPL = 0x04,  // expression statements print their value
    EXEC_FLAG_SOURCE_IS_VSTR = 0x10,
    EXEC_FLAG_SOURCE_IS_FILENAME = 0x20,
    EXEC_FLAG_SOURCE_IS_READER = 0x40,
    EXEC_FLAG_NO_INTERRUPT = 0x80,
    EXEC_FLAG_SOURCE_IS_ATEXIT = 0x100,
};

inline constexpr size_t PYEXEC_EXCEPTION_FILENAME_MAX = 32;

struct pyexec_result_t {
    int return_code;
    ov_obj_t exception;    // what ended the run, when return_code is not 0
    int exception_line;    // of the innermost traceback entry; -1 when unknown
    char exception_filename[PYEXEC_EXCEPTION_FILENAME_MAX + 1];
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
// Which REPL the supervisor enters next; survives interpreter restarts.
extern pyexec_mode_kind_t pyexec_mode_kind;

// A callback registered with the atexit module: func (None once removed),
// then n_pos positional values followed by n_kw key/value pairs in args.
struct atexit_callback_t {
    size_t n_pos;
    size_t n_kw;
    ov_obj_t func;
    ov_obj_t *args;
};

// The raw-paste reader's state: the host may send window_remain more bytes
// before it must wait for the next 0x01.
struct ov_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

// Runs `source` (a vstr_t, a NUL-terminated path, an ov_reader_t or an
// atexit_callback_t, as the SOURCE_IS flag says) as `input_kind`
// (ov_parse_input_kind_t: 0 one REPL statement, 1 a module) and returns the
// return code; `result` (may be null) receives the code and the exception. A
// reader source's close is called on failure and must allow a second call.
int parse_compile_execute(const void *source, int input_kind, unsigned exec_flags, pyexec_result_t *result);

int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_exit_handler(const atexit_callback_t *callback, pyexec_result_t *result);
// Each runs until it must return: 0 after switching to the other REPL (see
// pyexec_mode_kind), PYEXEC_FORCED_EXIT for a soft reset, or the code of the
// execution that ended it (a SystemExit, a reload request).
int pyexec_friendly_repl();
int pyexec_raw_repl();

// True while the statement typed so far needs another line.
bool ov_repl_continue_with_input(const char *input);
// Completes the word that ends at str[len]: returns how many bytes of
// *compl_str to insert, 0 for nothing, or -1 after listing several candidates
// through `print` (the caller then redraws its line).
int ov_repl_autocomplete(const char *str, size_t len, const ov_print_t *print, const char **compl_str);

// tests/fuzz/fuzz_repl.h: one fuzz input typed at the console.
//
// The first byte picks what receives the rest:
//   bit 0 clear  the line editor alone, key by key, with a model terminal
//                that applies every byte the editor sends: after each key
//                the model's line must read prompt + the text being edited,
//                with its cursor where cursor_pos is. Enter continues the
//                statement as the friendly REPL would (nothing is run).
//   bit 0 set    a whole console session on a fresh interpreter: the
//                friendly REPL (bit 1 clear) or the raw REPL (bit 1 set),
//                switching and soft-resetting as the supervisor does, until
//                the input ends. The code typed runs with a budget of check
//                points and of time; past it the session is interrupted and
//                finally abandoned with the interpreter memory.
// A crash, a sanitizer report, a hang, a broken invariant or a terminal
// that disagrees with the buffer is a bug.
#pragma once

#include <cstddef>
#include <cstdint>

enum ov_fuzz_repl_outcome_t : uint8_t {
    OV_FUZZ_REPL_EDITED,     // editor mode
    OV_FUZZ_REPL_ENDED,      // session mode: ran until the input ended
    OV_FUZZ_REPL_ABANDONED,  // session mode: out of steps or time
};

ov_fuzz_repl_outcome_t ov_fuzz_repl_one(const uint8_t *data, size_t len);
// Editor mode prints every key and the bytes it sent on stderr.
void ov_fuzz_repl_trace(bool on);

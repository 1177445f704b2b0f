// shared/readline/readline.h: the line editor of the console.
// One read at a time edits the caller's text buffer after the bytes it held
// when the read began (earlier lines of a multi-line statement stay as they
// are). It echoes what is typed, moves and edits within the line with VT100
// sequences, recalls the last eight lines and indents continuation lines. It
// never looks at Python itself: TAB asks ov_repl_autocomplete, and the read
// reports only how it ended. The terminal is reached through the console
// operations of py/ovhal.h alone.
//
// The history lives in the VM state (a collector root) as NUL-terminated heap
// copies, newest first, so it lasts one interpreter run: readline_init0
// empties it whenever the interpreter starts afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// What a read returns besides -1 (go on): Enter, or a control key.
enum : int {
    CHAR_CTRL_A = 1,
    CHAR_CTRL_B = 2,
    CHAR_CTRL_C = 3,
    CHAR_CTRL_D = 4,
    CHAR_CTRL_E = 5,
};

inline constexpr size_t ORVANE_READLINE_HISTORY_SIZE = 8;

enum : uint8_t {
    AUTO_INDENT_ENABLED = 0x01,
    AUTO_INDENT_JUST_ADDED = 0x02,
};

enum class readline_esc_state : int {
    none = 0,
    esc = 1,            // after ESC
    bracket = 2,        // after ESC '['
    bracket_digit = 3,  // after ESC '[' digit
    ss3 = 4,            // after ESC 'O'
};

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    readline_esc_state escape_seq;
    int hist_cur;
    size_t cursor_pos;
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
    // Continuation bytes the character being typed still needs before it is
    // complete (0 when none is pending); its lead byte sits at cursor_pos.
    uint8_t utf8_pending;
};

// The one editor state; only one read is ever in progress.
extern readline_t rl;

// Set once the console's input has ended, which only the host's can (a
// closed pipe); whoever reads the console sets it on seeing that.
extern bool readline_input_ended;

// Reads one line into `line` (appending to what it holds) with `prompt`:
// returns 0 for Enter or one of the CHAR_CTRL_* codes. Exceptions raised while
// waiting for a byte (background work) leave through the caller's handler.
// On the host, input that ends reads as CTRL-D, after an Enter if a line was
// being typed.
int readline(vstr_t *line, const char *prompt);
// Starts a read: sends the prompt and runs the auto-indentation.
void readline_init(vstr_t *line, const char *prompt);
// Handles one received byte; -1 while the read goes on, else its result.
int readline_process_char(int c);
// Remembers a finished line (not an empty one, nor a repeat of the newest).
void readline_push_history(const char *line);
// Empties the history (the heap it pointed into is being rebuilt).
void readline_init0();

// Terminal primitive: the cursor n columns to the left.
void ov_hal_move_cursor_back(size_t n);
// UTF-8 continuation bytes (top bits 10) in [start, end).
size_t count_cont_bytes(const char *start, const char *end);

// shared/readline/readline.cpp: the line editor.
// Every edit changes the buffer first and then brings the terminal up to date
// in one of two ways: re-sending the line from the cursor (and stepping the
// terminal cursor back over the tail), or just stepping forward over bytes
// already in place. The terminal cursor therefore always stands at the
// character that cursor_pos indexes.
//
// A multi-byte UTF-8 character is echoed only once all its bytes are in, so
// the terminal never sees half a character. A character left incomplete (a
// lead byte followed by anything but its continuation bytes) is dropped, and
// a continuation byte with no lead byte waiting is ignored: cursor_pos thus
// always stays on a character boundary, and Left and Right move by whole
// characters.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "shared/runtime/pyexec.h"

static_assert(ORVANE_READLINE_HISTORY_SIZE == OV_READLINE_HIST_SIZE,
              "the history slots live in the VM state");

readline_t rl;
bool readline_input_ended;

namespace {

constexpr char CHAR_BS = 8;
constexpr char CHAR_TAB = 9;
constexpr char CHAR_CTRL_L = 12;
constexpr char CHAR_CR = 13;
constexpr char CHAR_ESC = 27;
constexpr char CHAR_DEL = 127;

constexpr char erase_to_eol[] = "\x1b[K";
constexpr char clear_screen_home[] = "\x1b[;H\x1b[2J";
constexpr char indent_level[] = "    ";
constexpr size_t indent_width = 4;

const char **history() { return OV_STATE_VM(readline_hist); }

void tx(const char *s, size_t n) {
    if (n > 0) {
        ov_hal_stdout_tx_strn(s, n);
    }
}

char *buf() { return rl.line->buf; }
size_t buf_len() { return rl.line->len; }

size_t chars_in(size_t from, size_t to) { return (to - from) - count_cont_bytes(buf() + from, buf() + to); }

size_t total_chars() { return utf8_charlen(reinterpret_cast<const uint8_t *>(buf()), buf_len()); }

bool nothing_typed() { return buf_len() == rl.orig_line_len; }

// Continuation bytes that follow a lead byte (0 for a byte that stands alone).
uint8_t utf8_expected_cont(uint8_t lead) {
    if (lead >= 0xc0 && lead <= 0xdf) {
        return 1;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 2;
    }
    if (lead >= 0xf0 && lead <= 0xf7) {
        return 3;
    }
    return 0;
}

// Sends the line from the cursor, steps the terminal back over the part that
// follows cursor_pos + step, and moves cursor_pos on by step. The tail is
// erased first when the line has lost characters since `chars_before`.
void redraw_from_cursor(size_t chars_before, size_t step) {
    if (total_chars() < chars_before) {
        ov_hal_stdout_tx_str(erase_to_eol);
    }
    tx(buf() + rl.cursor_pos, buf_len() - rl.cursor_pos);
    size_t after = rl.cursor_pos + step;
    ov_hal_move_cursor_back(chars_in(after, buf_len()));
    rl.cursor_pos = after;
}

// The bytes under the next `step` positions are on screen already.
void step_forward(size_t step) {
    tx(buf() + rl.cursor_pos, step);
    rl.cursor_pos += step;
}

void go_home() {
    ov_hal_move_cursor_back(chars_in(rl.orig_line_len, rl.cursor_pos));
    rl.cursor_pos = rl.orig_line_len;
}

void go_end() { step_forward(buf_len() - rl.cursor_pos); }

void go_right() {
    if (rl.cursor_pos < buf_len()) {
        size_t n = 1;
        while (rl.cursor_pos + n < buf_len() && utf8_is_continuation(uint8_t(buf()[rl.cursor_pos + n]))) {
            ++n;
        }
        step_forward(n);
    }
}

void go_left() {
    if (rl.cursor_pos > rl.orig_line_len) {
        ov_hal_move_cursor_back(1);
        do {
            --rl.cursor_pos;
        } while (rl.cursor_pos > rl.orig_line_len && utf8_is_continuation(uint8_t(buf()[rl.cursor_pos])));
    }
}

void backspace(size_t chars_before) {
    if (rl.cursor_pos == rl.orig_line_len) {
        return;
    }
    // Indentation goes a level at a time.
    size_t typed = rl.cursor_pos - rl.orig_line_len;
    size_t columns = 1;
    if (typed >= indent_width) {
        const char *p = buf() + rl.orig_line_len;
        columns = indent_width;
        for (size_t i = 0; i < typed; ++i) {
            if (p[i] != ' ') {
                columns = 1;
                break;
            }
        }
    }
    size_t start = rl.cursor_pos - columns;
    while (start > rl.orig_line_len && utf8_is_continuation(uint8_t(buf()[start]))) {
        --start;
    }
    vstr_cut_out_bytes(rl.line, start, rl.cursor_pos - start);
    ov_hal_move_cursor_back(columns);
    rl.cursor_pos = start;
    redraw_from_cursor(chars_before, 0);
}

void delete_at_cursor(size_t chars_before) {
    if (rl.cursor_pos >= buf_len()) {
        return;
    }
    size_t n = 1;
    while (rl.cursor_pos + n < buf_len() && utf8_is_continuation(uint8_t(buf()[rl.cursor_pos + n]))) {
        ++n;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n);
    redraw_from_cursor(chars_before, 0);
}

void insert_text(size_t chars_before, const char *text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, uint8_t(text[i]));
    }
    redraw_from_cursor(chars_before, n);
}

void insert_byte(size_t chars_before, uint8_t c) {
    if (utf8_is_continuation(c)) {
        if (rl.utf8_pending == 0) {
            return;  // no character is waiting for it
        }
        ++rl.utf8_cont_chars;
        vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, c);
        if (--rl.utf8_pending == 0) {
            redraw_from_cursor(chars_before, size_t(rl.utf8_cont_chars) + 1);
        }
        return;
    }
    rl.utf8_cont_chars = 0;
    vstr_ins_byte(rl.line, rl.cursor_pos, c);
    rl.utf8_pending = utf8_expected_cont(c);
    if (rl.utf8_pending == 0) {
        redraw_from_cursor(chars_before, 1);
    }
}

// The bytes of an incomplete character were never echoed: they just go.
void drop_pending_char() {
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, size_t(rl.utf8_cont_chars) + 1);
    rl.utf8_pending = 0;
    rl.utf8_cont_chars = 0;
}

void tab(size_t chars_before) {
    if (rl.cursor_pos > 0 && unichar_isspace(uint8_t(buf()[rl.cursor_pos - 1]))) {
        insert_text(chars_before, indent_level, indent_width);
        return;
    }
    const char *completion = nullptr;
    int n = ov_repl_autocomplete(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &ov_plat_print,
                                 &completion);
    if (n < 0) {
        // The candidates were listed below: draw the line again under them.
        ov_hal_stdout_tx_str(rl.prompt);
        tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(chars_before, 0);
    } else if (n > 0) {
        insert_text(chars_before, completion, size_t(n));
    }
}

void redraw_screen(size_t chars_before) {
    ov_hal_stdout_tx_str(clear_screen_home);
    ov_hal_stdout_tx_str(rl.prompt);
    tx(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    redraw_from_cursor(chars_before, 0);
}

// Replaces the line with history entry `entry` (-1: an empty line).
void show_history(size_t chars_before, int entry) {
    size_t shown = chars_in(rl.orig_line_len, rl.cursor_pos);
    vstr_cut_tail_bytes(rl.line, buf_len() - rl.orig_line_len);
    rl.hist_cur = entry;
    if (entry >= 0) {
        vstr_add_str(rl.line, history()[entry]);
    }
    ov_hal_move_cursor_back(shown);
    rl.cursor_pos = rl.orig_line_len;
    redraw_from_cursor(chars_before, buf_len() - rl.orig_line_len);
}

void history_older(size_t chars_before) {
    if (rl.hist_cur < int(ORVANE_READLINE_HISTORY_SIZE) - 1 && history()[rl.hist_cur + 1] != nullptr) {
        show_history(chars_before, rl.hist_cur + 1);
    }
}

void history_newer(size_t chars_before) {
    if (rl.hist_cur >= 0) {
        show_history(chars_before, rl.hist_cur - 1);
    }
}

// Returns the read's result, or -1 to go on.
int plain_byte(size_t chars_before, uint8_t c) {
    switch (c) {
        case CHAR_CTRL_A:
            if (nothing_typed()) {
                return CHAR_CTRL_A;
            }
            go_home();
            return -1;
        case CHAR_CTRL_B:
        case CHAR_CTRL_D:
            return nothing_typed() ? c : -1;
        case CHAR_CTRL_C:
            return CHAR_CTRL_C;
        case CHAR_CTRL_E:
            if (nothing_typed()) {
                return CHAR_CTRL_E;
            }
            go_end();
            return -1;
        case CHAR_BS:
        case CHAR_DEL:
            backspace(chars_before);
            return -1;
        case CHAR_TAB:
            tab(chars_before);
            return -1;
        case CHAR_CTRL_L:
            redraw_screen(chars_before);
            return -1;
        case CHAR_CR:
            ov_hal_stdout_tx_str("\r\n");
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return 0;
        case CHAR_ESC:
            rl.escape_seq = readline_esc_state::esc;
            return -1;
        default:
            if (c >= 32) {
                insert_byte(chars_before, c);
            }
            return -1;
    }
}

void escape_byte(size_t chars_before, uint8_t c) {
    readline_esc_state state = rl.escape_seq;
    rl.escape_seq = readline_esc_state::none;
    switch (state) {
        case readline_esc_state::esc:
            if (c == '[') {
                rl.escape_seq = readline_esc_state::bracket;
            } else if (c == 'O') {
                rl.escape_seq = readline_esc_state::ss3;
            }
            break;
        case readline_esc_state::bracket:
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = char(c);
                rl.escape_seq = readline_esc_state::bracket_digit;
            } else if (c == 'A') {
                history_older(chars_before);
            } else if (c == 'B') {
                history_newer(chars_before);
            } else if (c == 'C') {
                go_right();
            } else if (c == 'D') {
                go_left();
            } else if (c == 'F') {
                go_end();
            } else if (c == 'H') {
                go_home();
            }
            break;
        case readline_esc_state::bracket_digit:
            if (c == '~') {
                char digit = rl.escape_seq_buf[0];
                if (digit == '1' || digit == '7') {
                    go_home();
                } else if (digit == '3') {
                    delete_at_cursor(chars_before);
                } else if (digit == '4' || digit == '8') {
                    go_end();
                }
            }
            break;
        case readline_esc_state::ss3:
            if (c == 'F') {
                go_end();
            } else if (c == 'H') {
                go_home();
            }
            break;
        case readline_esc_state::none:
            break;
    }
}

// After a line ending in ':' one level more than that line has; a second
// blank line in a row gets none, so that the statement can be ended.
void auto_indent() {
    if ((rl.auto_indent_state & AUTO_INDENT_ENABLED) == 0) {
        return;
    }
    size_t len = buf_len();
    const char *b = buf();
    if (len < 2 || b[len - 1] != '\n') {
        return;
    }
    size_t end = len - 1;
    size_t start = end;
    while (start > 0 && b[start - 1] != '\n') {
        --start;
    }
    size_t spaces = 0;
    while (start + spaces < end && b[start + spaces] == ' ') {
        ++spaces;
    }
    if (start > 0 && start + spaces == end) {
        size_t prev_end = start - 1;
        size_t prev_start = prev_end;
        while (prev_start > 0 && b[prev_start - 1] != '\n') {
            --prev_start;
        }
        bool prev_blank = true;
        for (size_t i = prev_start; i < prev_end; ++i) {
            if (b[i] != ' ') {
                prev_blank = false;
                break;
            }
        }
        if (prev_blank) {
            return;
        }
    }
    size_t levels = spaces / indent_width + (b[len - 2] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; ++i) {
        vstr_add_strn(rl.line, indent_level, indent_width);
        ov_hal_stdout_tx_strn(indent_level, indent_width);
        rl.cursor_pos += indent_width;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

}  // namespace

size_t count_cont_bytes(const char *start, const char *end) {
    size_t n = 0;
    for (const char *p = start; p < end; ++p) {
        if (utf8_is_continuation(uint8_t(*p))) {
            ++n;
        }
    }
    return n;
}

void ov_hal_move_cursor_back(size_t n) {
    // The command holds at most three digits: longer moves go in pieces.
    while (n > 4) {
        size_t part = n > 999 ? 999 : n;
        char cmd[6];
        size_t i = 0;
        cmd[i++] = CHAR_ESC;
        cmd[i++] = '[';
        if (part >= 100) {
            cmd[i++] = char('0' + part / 100);
        }
        if (part >= 10) {
            cmd[i++] = char('0' + part / 10 % 10);
        }
        cmd[i++] = char('0' + part % 10);
        cmd[i++] = 'D';
        tx(cmd, i);
        n -= part;
    }
    tx("\b\b\b\b", n);
}

void readline_init0() {
    for (size_t i = 0; i < ORVANE_READLINE_HISTORY_SIZE; ++i) {
        history()[i] = nullptr;
    }
}

void readline_push_history(const char *line) {
    if (line[0] == 0) {
        return;
    }
    const char **hist = history();
    if (hist[0] != nullptr && std::strcmp(hist[0], line) == 0) {
        return;
    }
    size_t len = std::strlen(line);
    char *copy = static_cast<char *>(m_malloc_maybe_without_collect(len + 1));
    if (copy == nullptr) {
        return;  // not remembered; the read itself still succeeds
    }
    std::memcpy(copy, line, len + 1);
    std::memmove(&hist[1], &hist[0], (ORVANE_READLINE_HISTORY_SIZE - 1) * sizeof(hist[0]));
    hist[0] = copy;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = readline_esc_state::none;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_pending = 0;
    rl.prompt = prompt;
    ov_hal_stdout_tx_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    } else {
        // The mark covers only indentation this read adds.
        rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
    }
    auto_indent();
}

int readline_process_char(int c_in) {
    uint8_t c = uint8_t(c_in);
    if (rl.utf8_pending != 0 && (rl.escape_seq != readline_esc_state::none || !utf8_is_continuation(c))) {
        drop_pending_char();
    }
    size_t chars_before = total_chars();

    if ((rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0 && rl.escape_seq == readline_esc_state::none) {
        // Indentation that comes with pasted code replaces the automatic one.
        if (c == CHAR_TAB) {
            rl.auto_indent_state = 0;
            return -1;
        }
        if (c == ' ') {
            rl.auto_indent_state = 0;
            vstr_cut_tail_bytes(rl.line, indent_width - 1);
            ov_hal_move_cursor_back(indent_width - 1);
            rl.cursor_pos -= indent_width - 1;
            return -1;
        }
    }

    if (rl.escape_seq == readline_esc_state::none) {
        int result = plain_byte(chars_before, c);
        if (result >= 0) {
            return result;
        }
    } else {
        escape_byte(chars_before, c);
    }
    rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        if (c < 0) {
            // The host's input has ended: a line being typed is entered,
            // after that every read ends as if CTRL-D was typed.
            readline_input_ended = true;
            if (rl.utf8_pending != 0) {
                drop_pending_char();
            }
            c = nothing_typed() ? int(CHAR_CTRL_D) : int(CHAR_CR);
        }
        int result = readline_process_char(c);
        if (result >= 0) {
            return result;
        }
    }
}

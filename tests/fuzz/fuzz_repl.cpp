// The console fuzzer: the line editor against a model terminal, and whole
// REPL sessions (see fuzz_repl.h). Built by tests/fuzz/build_repl.sh; the
// seeds and regression inputs in tests/fuzz/repl_corpus replay under CTest
// through fuzz_repl_replay.cpp.
#include "fuzz_repl.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/ovhal.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "serial_host.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/background_callback.h"

#if defined(OV_FUZZ_HEAP_GUARD)
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif

namespace {

constexpr size_t STACK_LIMIT = 256 * 1024;
constexpr size_t HEAP_BYTES = 64 * 1024;

// ---- the console over descriptors -----------------------------------------------------

int in_fds[2] = {-1, -1};
int out_fds[2] = {-1, -1};

// All of `data` is the console's input, which then ends; the output goes to
// a pipe the editor mode reads back, or nowhere.
void console_open(const uint8_t *data, size_t len, bool keep_output) {
    if (pipe2(in_fds, O_CLOEXEC) != 0) {
        std::abort();
    }
    fcntl(in_fds[1], F_SETPIPE_SZ, 1 << 20);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(in_fds[1], data + done, len - done);
        if (n <= 0) {
            break;  // more than a pipe holds: the rest is not typed
        }
        done += size_t(n);
    }
    close(in_fds[1]);
    in_fds[1] = -1;
    if (keep_output) {
        if (pipe2(out_fds, O_CLOEXEC) != 0) {
            std::abort();
        }
        fcntl(out_fds[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(out_fds[0], F_SETFL, O_NONBLOCK);
    } else {
        out_fds[0] = -1;
        out_fds[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    serial_host_use_fds(in_fds[0], out_fds[1]);
    ov_hal_set_interrupt_char(-1);
    readline_input_ended = false;
}

void console_close() {
    serial_host_stop();
    ov_hal_set_interrupt_char(-1);
    for (int *fd : {&in_fds[0], &in_fds[1], &out_fds[0], &out_fds[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// ---- the model terminal ---------------------------------------------------------------
// One line of cells, each holding one UTF-8 character (or one byte that is not
// part of one), as wide as any line the editor can make here. Every byte the
// editor sends must be one the editor is meant to send.

constexpr size_t TERM_COLS = 20000;
constexpr size_t CELL_BYTES = 4;

struct term_t {
    char cell[TERM_COLS][CELL_BYTES];
    uint8_t cell_len[TERM_COLS];
    size_t len;
    size_t col;
    int esc;  // 0 none, 1 after ESC, 2 inside ESC [
    char param[8];
    size_t n_param;
};

term_t term;

void term_reset() {
    term.len = 0;
    term.col = 0;
    term.esc = 0;
    term.n_param = 0;
}

void term_byte(uint8_t b) {
    if (term.esc == 1) {
        FUZZ_CHECK(b == '[', b, 0);
        term.esc = 2;
        term.n_param = 0;
        return;
    }
    if (term.esc == 2) {
        if ((b >= '0' && b <= '9') || b == ';') {
            FUZZ_CHECK(term.n_param < sizeof(term.param) - 1, term.n_param, 0);
            term.param[term.n_param++] = char(b);
            return;
        }
        term.param[term.n_param] = 0;
        term.esc = 0;
        if (b == 'D') {
            size_t n = term.n_param == 0 ? 1 : size_t(std::strtoul(term.param, nullptr, 10));
            FUZZ_CHECK(n >= 5 && n <= 999, n, 0);  // shorter moves are backspaces
            FUZZ_CHECK(n <= term.col, n, term.col);
            term.col -= n;
        } else if (b == 'K') {
            FUZZ_CHECK(term.n_param == 0, term.n_param, 0);
            term.len = term.col;
        } else if (b == 'H') {
            FUZZ_CHECK(std::strcmp(term.param, ";") == 0, term.n_param, 0);
            term.col = 0;
        } else if (b == 'J') {
            FUZZ_CHECK(std::strcmp(term.param, "2") == 0, term.n_param, 0);
            term.len = 0;
            term.col = 0;
        } else {
            FUZZ_CHECK(false, b, 0);
        }
        return;
    }
    switch (b) {
        case 0x1b:
            term.esc = 1;
            return;
        case '\r':
            term.col = 0;
            return;
        case '\n':
            term.len = 0;
            term.col = 0;
            return;
        case '\b':
            FUZZ_CHECK(term.col > 0, 0, 0);
            --term.col;
            return;
        default:
            break;
    }
    FUZZ_CHECK(b >= 0x20 && b != 0x7f, b, term.col);
    if (utf8_is_continuation(b)) {
        // completes the character just written
        FUZZ_CHECK(term.col > 0, b, 0);
        size_t c = term.col - 1;
        FUZZ_CHECK(term.cell_len[c] < CELL_BYTES, term.cell_len[c], c);
        term.cell[c][term.cell_len[c]++] = char(b);
        return;
    }
    FUZZ_CHECK(term.col < TERM_COLS, term.col, 0);
    term.cell[term.col][0] = char(b);
    term.cell_len[term.col] = 1;
    ++term.col;
    if (term.col > term.len) {
        term.len = term.col;
    }
}

// FUZZ_REPL_TRACE=1 in the environment: every key and what it sent, on stderr.
bool trace;

void trace_bytes(const char *what, const uint8_t *p, size_t n) {
    std::fprintf(stderr, "%s \"", what);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '"' && p[i] != '\\') {
            std::fputc(p[i], stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", p[i]);
        }
    }
    std::fprintf(stderr, "\"\n");
}

void term_take_output() {
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(out_fds[0], buf, sizeof(buf))) > 0) {
        if (trace) {
            trace_bytes("  sent", buf, size_t(n));
        }
        for (ssize_t i = 0; i < n; ++i) {
            term_byte(buf[i]);
        }
    }
    FUZZ_CHECK(term.esc == 0, size_t(term.esc), 0);  // a sequence is never split
}

// Compares cells from `col` on with the characters of text[0, len); returns
// the column after them.
size_t term_expect(size_t col, const char *text, size_t len) {
    size_t i = 0;
    while (i < len) {
        size_t n = 1;
        while (i + n < len && utf8_is_continuation(uint8_t(text[i + n]))) {
            ++n;
        }
        FUZZ_CHECK(col < term.len, col, term.len);
        FUZZ_CHECK(term.cell_len[col] == n && std::memcmp(term.cell[col], text + i, n) == 0, col, i);
        ++col;
        i += n;
    }
    return col;
}

// ---- editor mode -----------------------------------------------------------------------

constexpr size_t LINE_BYTES = 16000;  // below the model's width, so nothing overflows
char line_buf[LINE_BYTES];
vstr_t line;

void check_editor(const char *prompt) {
    size_t len = line.len;
    FUZZ_CHECK(rl.line == &line, 0, 0);
    FUZZ_CHECK(rl.orig_line_len <= rl.cursor_pos && rl.cursor_pos <= len, rl.cursor_pos, len);
    FUZZ_CHECK(rl.hist_cur >= -1 && rl.hist_cur < int(ORVANE_READLINE_HISTORY_SIZE), size_t(rl.hist_cur), 0);
    FUZZ_CHECK(int(rl.escape_seq) >= 0 && int(rl.escape_seq) <= 4, size_t(rl.escape_seq), 0);
    FUZZ_CHECK(rl.utf8_pending <= 3, rl.utf8_pending, 0);
    // A character still being typed sits at the cursor, not yet shown.
    size_t hidden = rl.utf8_pending == 0 ? 0 : size_t(rl.utf8_cont_chars) + 1;
    FUZZ_CHECK(rl.cursor_pos + hidden <= len, rl.cursor_pos + hidden, len);
    FUZZ_CHECK(rl.cursor_pos == len || !utf8_is_continuation(uint8_t(line.buf[rl.cursor_pos])), rl.cursor_pos, 0);

    term_take_output();
    const char *text = line.buf + rl.orig_line_len;
    size_t before = rl.cursor_pos - rl.orig_line_len;
    size_t col = term_expect(0, prompt, std::strlen(prompt));
    col = term_expect(col, text, before);
    FUZZ_CHECK(term.col == col, term.col, col);
    col = term_expect(col, text + before + hidden, len - rl.orig_line_len - before - hidden);
    // Beyond the text only blanks: a space typed after the automatic
    // indentation steps back over three spaces without erasing them.
    for (; col < term.len; ++col) {
        FUZZ_CHECK(term.cell_len[col] == 1 && term.cell[col][0] == ' ', col, term.len);
    }
}

void start_read(const char *prompt) {
    readline_init(&line, prompt);
    check_editor(prompt);
}

void edit(const uint8_t *keys, size_t n) {
    vstr_init_fixed_buf(&line, sizeof(line_buf), line_buf);
    term_reset();
    const char *prompt = ">>> ";
    start_read(prompt);
    for (size_t i = 0; i < n; ++i) {
        // Room for the longest thing one key can add (a completion, a
        // history entry) keeps the fixed buffer from overflowing.
        if (line.len + 2 * 256 + 8 > sizeof(line_buf) - 1) {
            return;
        }
        if (trace) {
            trace_bytes("key", &keys[i], 1);
        }
        int r = readline_process_char(keys[i]);
        if (r < 0) {
            check_editor(prompt);
            continue;
        }
        term_take_output();
        if (r == 0) {
            FUZZ_CHECK(term.len == 0 && term.col == 0, term.len, term.col);
            // Continue the statement as the friendly REPL does.
            if (ov_repl_continue_with_input(vstr_null_terminated_str(&line))) {
                vstr_add_byte(&line, '\n');
                prompt = "... ";
            } else {
                vstr_reset(&line);
                prompt = ">>> ";
            }
        } else {
            FUZZ_CHECK(r >= CHAR_CTRL_A && r <= CHAR_CTRL_E, size_t(r), 0);
            term_reset();  // the REPL starts a new line
            vstr_reset(&line);
            prompt = ">>> ";
        }
        start_read(prompt);
    }
}

// ---- session mode ---------------------------------------------------------------------

constexpr ov_fuzz_budget_t BUDGET = {50000, 4, 2000};

void vm_start(void *stack_top) {
    ov_fuzz_vm_start(stack_top, STACK_LIMIT, HEAP_BYTES);
    ov_init();
    // Nothing from the machine's file system may be imported.
    ov_obj_list_set_len(OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH], 0);
    readline_init0();
}

void vm_stop() {
    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
}

ov_fuzz_repl_outcome_t session(void *stack_top, bool raw, size_t input_len) {
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    pyexec_mode_kind = raw ? PYEXEC_MODE_RAW_REPL : PYEXEC_MODE_FRIENDLY_REPL;

    ov_fuzz_repl_outcome_t outcome = OV_FUZZ_REPL_ENDED;
    bool came_back = ov_fuzz_within_budget(BUDGET, [&] {
        // Each run reads at least one byte, so the input always ends first.
        for (size_t run = 0; run <= input_len + 1 && !readline_input_ended; ++run) {
            vm_start(stack_top);
            int ret = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
            FUZZ_CHECK((ret & ~(PYEXEC_FORCED_EXIT | PYEXEC_RELOAD | 0xff)) == 0, size_t(ret), 0);
            // Every path leaves the interpreter state as the REPL found it.
            FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
            FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
            FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
            FUZZ_CHECK(ov_interrupt_char == -1, size_t(ov_interrupt_char), 0);
            // A collection over what the session left must find a consistent heap.
            gc_collect();
            vm_stop();
        }
        FUZZ_CHECK(readline_input_ended, input_len, 0);
    });
    if (!came_back) {
        // Abandoned mid-run: the stacks of the run are dropped with the whole
        // interpreter memory.
        vm_stop();
        outcome = OV_FUZZ_REPL_ABANDONED;
    }
    background_callback_reset();
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    return outcome;
}

}  // namespace

void ov_fuzz_repl_trace(bool on) { trace = on; }

ov_fuzz_repl_outcome_t ov_fuzz_repl_one(const uint8_t *data, size_t len) {
    uint8_t mode = len > 0 ? data[0] : 0;
    const uint8_t *keys = len > 0 ? data + 1 : data;
    size_t n = len > 0 ? len - 1 : 0;
    ov_fuzz_repl_outcome_t outcome = OV_FUZZ_REPL_EDITED;
    if ((mode & 1) == 0) {
        console_open(nullptr, 0, true);
        vm_start(__builtin_frame_address(0));
        edit(keys, n);
        gc_collect();
        vm_stop();
    } else {
        console_open(keys, n, false);
        outcome = session(__builtin_frame_address(0), (mode & 2) != 0, n);
    }
    console_close();
    return outcome;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ov_stack_ctrl_init();
    ov_fuzz_repl_trace(std::getenv("FUZZ_REPL_TRACE") != nullptr);
    // Anything that reaches the process's own streams goes nowhere; the
    // console has its own descriptors, and libFuzzer reports on stderr.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)ov_fuzz_repl_one(data, size);
    return 0;
}

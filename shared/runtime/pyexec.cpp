// shared/runtime/pyexec.cpp: running source, the friendly and the raw REPL,
// and the two helpers the line editor and the friendly REPL share with the
// compiler's view of a statement (continuation and completion).
//
// Console framing is exact bytes: tools on the host parse the raw REPL's
// "OK", its 0x04 separators and the raw-paste flow-control bytes, so none of
// those strings goes through the cooked printer.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/ovhal.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"

// Runs Python source from a text buffer, a file, a byte reader or an exit callback, and drives the
// two console loops that feed it. Both REPLs and the file and exit entry points go through
// parse_compile_execute, which catches what run_source raises and turns it into return-code bits
// that tell a loop whether to go on. One REPL hands over to the other by changing the mode kept
// here and returning a normal exit. The last part answers the line editor's side: whether a
// statement needs another line, and what could complete the word being typed.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

// A result with either bit ends a REPL loop; the raw-paste path tests the forced exit alone.
constexpr int exit_mask = PYEXEC_FORCED_EXIT | PYEXEC_RELOAD;
constexpr uint16_t raw_paste_window = 128;

void tx(const char *s, size_t n) { ov_hal_stdout_tx_strn(s, n); }
void tx_str(const char *s) { ov_hal_stdout_tx_str(s); }
void tx_eof() { tx("\x04", 1); }

// Printing runs code (an exception's str, a SystemExit value's str), which
// may raise in turn; such a failure only cuts the text short.
void print_protected(ov_obj_t o, bool as_exception) {
    nlr_try(
        [&] {
            if (as_exception) {
                ov_obj_print_exception(&ov_plat_print, o);
            } else {
                ov_obj_print_helper(&ov_plat_print, o, PRINT_STR);
                ov_print_str(&ov_plat_print, "\n");
            }
        },
        [](void *) {});
}

// ---- running source -------------------------------------------------------------

void run_source(const void *source, ov_parse_input_kind_t kind, unsigned flags) {
    // The flags alone tell what source points to, so they must match the real type behind the
    // pointer. With no source flag that is tested here, it is taken as a NUL-terminated file name.
    if (flags & EXEC_FLAG_SOURCE_IS_ATEXIT) {
        const atexit_callback_t *cb = static_cast<const atexit_callback_t *>(source);
        if (!(flags & EXEC_FLAG_NO_INTERRUPT)) {
            ov_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        ov_call_function_n_kw(cb->func, cb->n_pos, cb->n_kw, cb->args);
        if (kind == OV_PARSE_FILE_INPUT) {
            gc_collect();
        }
    } else {
        ov_lexer_t *lex;
        if (flags & EXEC_FLAG_SOURCE_IS_VSTR) {
            const vstr_t *text = static_cast<const vstr_t *>(source);
            lex = ov_lexer_new_from_str_len(OV_QSTR__lt_stdin_gt_, text->buf, text->len, 0);
        } else if (flags & EXEC_FLAG_SOURCE_IS_READER) {
            lex = ov_lexer_new(OV_QSTR__lt_stdin_gt_, *static_cast<const ov_reader_t *>(source));
        } else {
            lex = ov_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
        }
        // The parser frees the lexer, so its name is taken first.
        qstr source_name = lex->source_name;
        // A single statement typed at the prompt leaves __file__ as it was; paste mode and the raw
        // REPL use file input and so set it.
        if (kind == OV_PARSE_FILE_INPUT) {
            ov_store_global(OV_QSTR___file__, ov_obj_new_qstr(source_name));
        }
        ov_parse_tree_t tree = ov_parse(lex, kind);
        ov_obj_t module_fun = ov_compile(&tree, source_name, (flags & EXEC_FLAG_IS_REPL) != 0);
        if (kind == OV_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // Armed only after compilation: while a reader source is being parsed, CTRL-C has to
        // arrive as an ordinary byte, because stdin_reader_readbyte tests for it itself.
        if (!(flags & EXEC_FLAG_NO_INTERRUPT)) {
            ov_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        ov_call_function_0(module_fun);
    }
    // Reached only when the code returned normally; after a raise, handle_exception disarms the
    // character instead.
    ov_hal_set_interrupt_char(-1);
    // An interrupt that arrived at the very end still counts.
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

// Turns a SystemExit value into the low byte of the return code: None gives 0, 256 gives 0, -1
// gives 255, True gives 1. A value of another type is printed and gives 1, so that
// sys.exit("text") shows its text and counts as a failure.
int exit_value(ov_obj_t exc) {
    ov_obj_t value = ov_obj_exception_get_value(exc);
    if (value == ov_const_none) {
        return 0;
    }
    if (ov_obj_is_int(value)) {
        // Values beyond a byte would run into the flag bits.
        return int(ov_obj_int_get_truncated(value) & 0xff);
    }
    if (value == ov_const_true || value == ov_const_false) {
        return value == ov_const_true ? 1 : 0;
    }
    print_protected(value, false);
    return 1;
}

// Maps a caught exception to a return code and reports it. The order matters to a raw client: the
// rest of a paste is read first, then the 0x04 goes out, then the error text.
int handle_exception(const void *source, ov_obj_t exc, unsigned flags) {
    // Disarming and clearing come first, so that a second CTRL-C does not cut into the report.
    ov_hal_set_interrupt_char(-1);
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    if (flags & EXEC_FLAG_SOURCE_IS_READER) {
        const ov_reader_t *reader = static_cast<const ov_reader_t *>(source);
        // Parsing may have stopped midway through a paste. The close function returns at once if
        // the end was already seen, and an error raised while draining is dropped so that the
        // report still goes out.
        nlr_try([&] { reader->close(reader->data); }, [](void *) {});
    }
    // Divides the program's output from the error text. A run that ends without an exception sends
    // this byte from parse_compile_execute instead.
    if (flags & EXEC_FLAG_PRINT_EOF) {
        tx_eof();
    }
    if (ov_obj_is_exception_instance(exc) && ov_obj_exception_match(exc, &ov_type_SystemExit)) {
        return PYEXEC_FORCED_EXIT | exit_value(exc);
    }
    // Compared by identity, as the reload exception is one fixed object in the VM state. Nothing
    // is printed for it.
    if (exc == ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception))) {
        return PYEXEC_RELOAD;
    }
    print_protected(exc, true);
    return PYEXEC_EXCEPTION;
}

// On a normal exit only return_code is written, so the other fields may be read only for other
// codes. SystemExit(0) is not a normal exit here: it carries the forced-exit bit and fills the
// rest.
void fill_result(pyexec_result_t *result, int ret, ov_obj_t exc) {
    result->return_code = ret;
    if (ret == PYEXEC_NORMAL_EXIT) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = 0;
    if (!ov_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    // An exception without a traceback keeps the line -1 and the empty name set above.
    if (n >= 3) {
        // (file, line, block) triples, innermost first
        result->exception_line = int(values[1]);
        size_t len;
        const char *name = reinterpret_cast<const char *>(qstr_data(values[0], &len));
        // The NUL is written at index len, so the name field must have room for one byte more than
        // this limit.
        if (len > PYEXEC_EXCEPTION_FILENAME_MAX) {
            len = PYEXEC_EXCEPTION_FILENAME_MAX;
        }
        std::memcpy(result->exception_filename, name, len);
        result->exception_filename[len] = 0;
    }
}

// ---- reading the console -----------------------------------------------------------

// One byte for the raw REPL and paste mode. Exceptions that background work
// raises while waiting are dropped: nothing may disturb the raw framing.
int rx_chr_protected() {
    // Repeats until a read ends without raising. A negative result means that the input has ended,
    // and it is passed on, so callers must test for it before treating c as a byte.
    for (;;) {
        int c = -1;
        bool raised = false;
        nlr_try([&] { c = ov_hal_stdin_rx_chr(); },
                [&](void *) {
                    raised = true;
                    // Without clearing, an exception still pending could be raised again by the
                    // next read.
                    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
                });
        if (!raised) {
            if (c < 0) {
                readline_input_ended = true;
            }
            return c;
        }
    }
}

// A line for the friendly REPL. An exception raised by background work while
// waiting is reported, and the text typed so far counts as entered.
int readline_protected(vstr_t *line, const char *prompt) {
    int ret = 0;
    nlr_try([&] { ret = readline(line, prompt); },
            [&](void *exc) {
                tx_str("\r\n");
                ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
                print_protected(ov_obj_from_ptr(exc), true);
                // The code for Enter. The editor works on line in place, so the bytes typed before
                // the raise are still in it.
                ret = 0;
            });
    return ret;
}

// ---- the raw-paste reader ---------------------------------------------------------

uintptr_t stdin_reader_readbyte(void *data) {
    // The lexer pulls its bytes through here, so the compiler's pace decides how soon the host is
    // granted more.
    ov_reader_stdin_t *r = static_cast<ov_reader_stdin_t *>(data);
    // Once the end was seen, further calls must not touch the console: they would take bytes that
    // belong to the next command.
    if (r->eof) {
        return OV_READER_EOF;
    }
    int c = ov_hal_stdin_rx_chr();
    if (c < 0 || c == CHAR_CTRL_D) {
        if (c < 0) {
            readline_input_ended = true;
        }
        r->eof = true;
        tx_eof();
        return OV_READER_EOF;
    }
    if (c == CHAR_CTRL_C) {
        // Set before raising, so that stdin_reader_close does not wait for an end marker that has
        // already come.
        r->eof = true;
        tx_eof();
        ov_obj_t kbd = ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception));
        // The KeyboardInterrupt object is shared and reused, so the traceback of an earlier raise
        // has to go first.
        ov_obj_exception_clear_traceback(kbd);
        ov_raise_o(kbd);
    }
    // Each full window taken in grants the host another one: with a size of 128, a 0x01 goes out
    // after byte 128, byte 256 and so on. End markers return earlier and are not counted.
    if (--r->window_remain == 0) {
        tx("\x01", 1);
        r->window_remain = r->window_max;
    }
    return uint8_t(c);
}

// Compilation stopped before the end: what the host still sends is read and
// dropped up to its end marker, so that it is not taken for commands.
void stdin_reader_close(void *data) {
    ov_reader_stdin_t *r = static_cast<ov_reader_stdin_t *>(data);
    if (r->eof) {
        return;
    }
    // No 0x01 is sent while draining, so a host that waits for window space has only this 0x04 to
    // tell it to finish.
    r->eof = true;
    tx_eof();
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        if (c < 0) {
            readline_input_ended = true;
            return;
        }
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

// ---- the friendly REPL -------------------------------------------------------------

// Collects pasted text until CTRL-D (true: run it) or CTRL-C (false).
bool paste_mode(vstr_t *line) {
    tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    for (;;) {
        int c = rx_chr_protected();
        if (c == CHAR_CTRL_C) {
            tx_str("\r\n");
            return false;
        }
        // Input that ends counts as CTRL-D: the text pasted so far is still run.
        if (c == CHAR_CTRL_D || c < 0) {
            tx_str("\r\n");
            return true;
        }
        char ch = char(c);
        vstr_add_byte(line, uint8_t(ch));
        // The carriage return was stored as it came; only its echo turns into a new line with the
        // paste prompt.
        if (ch == '\r') {
            tx_str("\r\n=== ");
        } else {
            tx(&ch, 1);
        }
    }
}

constexpr unsigned repl_exec_flags = EXEC_FLAG_ALLOW_DEBUGGING | EXEC_FLAG_IS_REPL | EXEC_FLAG_SOURCE_IS_VSTR;
// Fails the build if a change to the flag values would alter what the friendly REPL passes.
static_assert(repl_exec_flags == 0x16);

// Returns what the REPL returns, or -1 to show the banner again (CTRL-B).
int friendly_repl_loop(vstr_t *line) {
    for (;;) {
        // Left over from an error inside a locked region.
        if (OV_STATE_THREAD(gc_lock_depth) != 0) {
            OV_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(line);
        int r = readline_protected(line, ">>> ");
        int ret;
        if (r == CHAR_CTRL_A) {
            tx_str("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return PYEXEC_NORMAL_EXIT;
        } else if (r == CHAR_CTRL_B) {
            tx_str("\r\n");
            return -1;
        } else if (r == CHAR_CTRL_C) {
            tx_str("\r\n");
            continue;
        } else if (r == CHAR_CTRL_D) {
            tx_str("\r\n");
            return PYEXEC_FORCED_EXIT;
        } else if (r == CHAR_CTRL_E) {
            // A cancelled paste runs nothing. A finished one is compiled as file input, so it may
            // hold many statements, unlike the single input used for typed lines.
            if (!paste_mode(line)) {
                continue;
            }
            ret = parse_compile_execute(line, OV_PARSE_FILE_INPUT, repl_exec_flags, nullptr);
        } else {
            if (line->len == 0) {
                continue;
            }
            bool abandoned = false;
            // Each round appends one line to the same buffer and scans the whole text again,
            // because quotes and brackets can stay open over several lines.
            while (ov_repl_continue_with_input(vstr_null_terminated_str(line))) {
                vstr_add_byte(line, '\n');
                r = readline_protected(line, "... ");
                if (r == CHAR_CTRL_C) {
                    tx_str("\r\n");
                    abandoned = true;
                    break;
                }
                if (r == CHAR_CTRL_D) {
                    break;  // run what has been typed
                }
            }
            // The flag carries CTRL-C out of the inner loop, whose break would otherwise lead
            // straight to running the text.
            if (abandoned) {
                continue;
            }
            ret = parse_compile_execute(line, OV_PARSE_SINGLE_INPUT, repl_exec_flags, nullptr);
        }
        if (ret & exit_mask) {
            return ret;
        }
    }
}

// ---- completion ----------------------------------------------------------------------

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Does `obj` have the attribute `q`? Null stands for the table of built-in
// modules. A bare word at the top level is looked for in __main__ and then
// among the built-ins, as name lookup does.
bool has_name(ov_obj_t obj, qstr q) {
    if (obj == OV_OBJ_NULL) {
        ov_obj_t key = ov_obj_new_qstr(q);
        return ov_map_lookup(const_cast<ov_map_t *>(&ov_builtin_module_dict.map), key, OV_MAP_LOOKUP) != nullptr ||
               ov_map_lookup(const_cast<ov_map_t *>(&ov_builtin_extensible_module_dict.map), key, OV_MAP_LOOKUP) !=
                   nullptr;
    }
    // Starts out null, so a lookup that stores nothing reads as not found.
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_load_method_protected(obj, q, dest, true);
    if (dest[0] != OV_OBJ_NULL) {
        return true;
    }
    // This recurses once at most, since the second call passes the built-ins and not __main__.
    return obj == OV_OBJ_FROM_PTR(&ov_module___main__) && has_name(OV_OBJ_FROM_PTR(&ov_module_builtins), q);
}

// The attribute itself, or null; a method comes back as its function.
ov_obj_t get_name(ov_obj_t obj, qstr q) {
    // Looks in the same order as has_name, so a dotted prefix resolves to the object that name
    // lookup would find first.
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_load_method_protected(obj, q, dest, true);
    if (dest[0] == OV_OBJ_NULL && obj == OV_OBJ_FROM_PTR(&ov_module___main__)) {
        ov_load_method_protected(OV_OBJ_FROM_PTR(&ov_module_builtins), q, dest, true);
    }
    return dest[0];
}

// One past the newest interned string: with 300 strings in earlier pools and 20 in the last, the
// result is 320 and the loops over q stop at 319.
qstr last_qstr() {
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// The text tests come before the attribute lookup, so only names that begin with the typed text
// pay for it. Names with a leading underscore stay hidden until something is typed. The name and
// its length are written even when the answer is false.
bool is_candidate(ov_obj_t obj, qstr q, const char *typed, size_t typed_len, const char **name, size_t *name_len) {
    *name = reinterpret_cast<const char *>(qstr_data(q, name_len));
    if (*name_len == 0 || *name_len < typed_len || std::memcmp(*name, typed, typed_len) != 0) {
        return false;
    }
    if (typed_len == 0 && (*name)[0] == '_') {
        return false;
    }
    return has_name(obj, q);
}

constexpr size_t column_width = 16;
constexpr size_t max_line_len = 64;

void print_candidates(ov_obj_t obj, const char *typed, size_t typed_len, const ov_print_t *print) {
    ov_print_str(print, "\n");
    size_t line_len = 0;
    qstr last = last_qstr();
    for (qstr q = 2; q < last; ++q) {
        const char *name;
        size_t name_len;
        if (!is_candidate(obj, q, typed, typed_len, &name, &name_len)) {
            continue;
        }
        if (line_len > 0) {
            // Moves to the next multiple of 16 with at least two spaces between names. After 6
            // characters the gap is 10 and the next name starts at column 16; after 15 the gap of
            // 1 becomes 17 and the name starts at column 32.
            size_t gap = column_width - line_len % column_width;
            if (gap < 2) {
                gap += column_width;
            }
            // The limit is tested only between names, so a name longer than a line is still
            // printed whole on a line of its own.
            if (line_len + gap + name_len > max_line_len) {
                ov_print_str(print, "\n");
                line_len = 0;
            } else {
                ov_print_strn(print, "", 0, 0, ' ', int(gap));
                line_len += gap;
            }
        }
        ov_print_strn(print, name, name_len, 0, ' ', 0);
        line_len += name_len;
    }
    ov_print_str(print, "\n");
}

// Returns how many bytes to insert, with *compl_str pointing at them, 0 when there is nothing to
// add, or -1 once the candidates have been listed. The text can run on past that count, so the
// caller must go by the number and not by a NUL.
int complete(const char *str, size_t len, const ov_print_t *print, const char **compl_str) {
    const char *top = str + len;
    const char *word = top;
    // Walks back over word characters and dots, so in "x = a.b" only "a.b" is completed.
    while (word > str && (is_word_char(word[-1]) || word[-1] == '.')) {
        --word;
    }

    // Each part before a dot names an attribute of what precedes it.
    ov_obj_t obj = OV_OBJ_FROM_PTR(&ov_module___main__);
    const char *typed = word;
    for (;;) {
        // For "os.path.jo" this resolves os, then path on it, and leaves "jo" as the text to
        // complete.
        const char *dot = static_cast<const char *>(std::memchr(typed, '.', size_t(top - typed)));
        if (dot == nullptr) {
            break;
        }
        // Searches without interning: a part that has no qstr yet ends the completion and adds
        // nothing to the pools.
        qstr q = qstr_find_strn(typed, size_t(dot - typed));
        if (q == OV_QSTRnull) {
            return 0;
        }
        obj = get_name(obj, q);
        if (obj == OV_OBJ_NULL) {
            return 0;
        }
        typed = dot + 1;
    }
    size_t typed_len = size_t(top - typed);

    // static: the completion handed back points into it
    static constexpr char import_kw[] = "import ";
    constexpr size_t import_len = sizeof(import_kw) - 1;
    // On such a line the null object makes has_name search the built-in module tables instead of
    // __main__.
    if (len >= import_len && std::memcmp(str, import_kw, import_len) == 0) {
        obj = OV_OBJ_NULL;
    }

    const char *match = nullptr;
    size_t match_len = 0;
    size_t n_found = 0;
    qstr last = last_qstr();
    for (qstr q = 2; q < last; ++q) {
        const char *name;
        size_t name_len;
        if (!is_candidate(obj, q, typed, typed_len, &name, &name_len)) {
            continue;
        }
        if (match == nullptr) {
            match = name;
            match_len = name_len;
        } else {
            // The first match sets the length and each later one cuts it to the common prefix.
            // Comparing starts at typed_len because is_candidate has already matched that far.
            size_t j = typed_len;
            while (j < match_len && j < name_len && match[j] == name[j]) {
                ++j;
            }
            match_len = j;
        }
        ++n_found;
    }

    if (n_found == 0) {
        // Offers the keyword only when no name fits and the word begins the line: "im" gets the 5
        // bytes "port ", with the space.
        if (typed == str && typed_len >= 1 && typed_len < import_len &&
            std::memcmp(typed, import_kw, typed_len) == 0) {
            *compl_str = import_kw + typed_len;
            return int(import_len - typed_len);
        }
        return 0;
    }
    // With "a" typed, append and appendleft share "append", so the 5 bytes "ppend" are inserted.
    // With "pr" typed, print and property share nothing more, so they are listed instead. A single
    // name already typed in full gives 0.
    if (n_found == 1 || match_len > typed_len) {
        *compl_str = match + typed_len;
        return int(match_len - typed_len);
    }
    print_candidates(obj, typed, typed_len, print);
    return -1;
}

// The character after the word must not continue it: "if(" and a bare "if" match "if", but "iffy"
// does not. Reading text[n] stays in bounds, since a match of n characters means the NUL comes no
// earlier.
bool starts_with_word(const char *text, const char *word) {
    size_t n = std::strlen(word);
    return std::strncmp(text, word, n) == 0 && !is_word_char(text[n]);
}

}  // namespace

// ---- running source -----------------------------------------------------------------

int parse_compile_execute(const void *source, int input_kind, unsigned exec_flags, pyexec_result_t *result) {
    // Both are set by the handler below and read after the try, so the result is filled in one
    // place whether the code raised or not.
    int ret = PYEXEC_NORMAL_EXIT;
    ov_obj_t exc = OV_OBJ_NULL;
    ov_parse_input_kind_t kind = ov_parse_input_kind_t(input_kind);
    nlr_try(
        [&] {
            run_source(source, kind, exec_flags);
            if (exec_flags & EXEC_FLAG_PRINT_EOF) {
                tx_eof();
            }
        },
        [&](void *exc_in) {
            exc = ov_obj_from_ptr(exc_in);
            ret = handle_exception(source, exc, exec_flags);
        });
    if (result != nullptr) {
        fill_result(result, ret, exc);
    }
    // A raw-REPL client always gets: output, 0x04, error text, 0x04.
    if (exec_flags & EXEC_FLAG_PRINT_EOF) {
        tx_eof();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME, result);
}

int pyexec_exit_handler(const atexit_callback_t *callback, pyexec_result_t *result) {
    // Nothing is parsed for a callback; the file-input kind only makes run_source collect garbage
    // after the call.
    return parse_compile_execute(callback, OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_ATEXIT, result);
}

// ---- the REPLs ------------------------------------------------------------------------

int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        tx_str("\r\n" ORVANE_FULL_VERSION_INFO "\r\n");
        int ret = friendly_repl_loop(&line);
        // -1 shows the banner again and keeps the buffer; any other value leaves, so the buffer is
        // released first.
        if (ret != -1) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// Collects bytes without echo until a control byte: CTRL-D runs them, CTRL-C empties the buffer,
// CTRL-B goes back to the friendly REPL, and CTRL-A shows the banner again or completes a
// raw-paste request.
int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    constexpr unsigned raw_exec_flags = EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR;
    constexpr unsigned paste_exec_flags = EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_READER;
    static_assert(raw_exec_flags == 0x11 && paste_exec_flags == 0x41);
    for (;;) {
        tx_str("raw REPL; CTRL-B to exit\r\n");
        bool banner = false;
        while (!banner) {
            vstr_reset(&line);
            tx_str(">");
            int c;
            for (;;) {
                c = rx_chr_protected();
                if (c == CHAR_CTRL_A) {
                    // A request is CTRL-E, one letter and CTRL-A, so exactly two bytes are waiting
                    // when CTRL-A arrives. c keeps that CTRL-A, which tells the request from a
                    // CTRL-D below.
                    if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        break;  // a raw-paste request, answered below
                    }
                    banner = true;
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    tx_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return PYEXEC_NORMAL_EXIT;
                }
                if (c < 0) {
                    // The host's input has ended: nothing more can come.
                    vstr_clear(&line);
                    return PYEXEC_FORCED_EXIT;
                }
                if (c == CHAR_CTRL_C) {
                    vstr_reset(&line);
                } else if (c == CHAR_CTRL_D) {
                    break;
                } else {
                    vstr_add_byte(&line, uint8_t(c));
                }
            }
            if (banner) {
                break;
            }
            if (c == CHAR_CTRL_A) {
                if (line.buf[1] != 'A') {
                    // The length is passed because the answer contains a zero byte, at which a
                    // string send would stop.
                    tx("R\x00", 2);  // no raw paste for that request
                    continue;
                }
                // Accepted: the window size (little-endian) and one window.
                const char answer[] = {'R', 0x01, char(raw_paste_window & 0xff), char(raw_paste_window >> 8), 0x01};
                // With a window of 128 the bytes are 'R', 0x01, 0x80, 0x00 and 0x01.
                tx(answer, sizeof(answer));
                // The reader holds a pointer to this local, which has to outlive the whole run:
                // the close function may still use it after an exception.
                ov_reader_stdin_t state = {false, raw_paste_window, raw_paste_window};
                ov_reader_t reader = {&state, stdin_reader_readbyte, stdin_reader_close};
                int ret = parse_compile_execute(&reader, OV_PARSE_FILE_INPUT, paste_exec_flags, nullptr);
                // A reload request does not end the raw REPL here.
                if (ret & PYEXEC_FORCED_EXIT) {
                    vstr_clear(&line);
                    return ret;
                }
                continue;
            }
            // CTRL-D
            tx_str("OK");
            // "OK" has gone out already, so an empty command is acknowledged as well before it
            // ends the REPL.
            if (line.len == 0) {
                tx_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_FORCED_EXIT;
            }
            int ret = parse_compile_execute(&line, OV_PARSE_FILE_INPUT, raw_exec_flags, nullptr);
            if (ret & exit_mask) {
                vstr_clear(&line);
                return ret;
            }
        }
    }
}

// ---- continuation and completion -------------------------------------------------------

bool ov_repl_continue_with_input(const char *input) {
    // Besides answering for empty text, this guarantees that i[-1] after the scan is a real
    // character.
    if (input[0] == 0) {
        return false;
    }
    static constexpr const char *compound_keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    bool compound = input[0] == '@';
    for (const char *kw : compound_keywords) {
        // Only the very start of the text is tested, so a keyword on a later line or after leading
        // spaces does not count.
        compound = compound || starts_with_word(input, kw);
    }

    enum class quote : uint8_t { none, single_apos, single_dquote, triple_apos, triple_dquote };
    quote in = quote::none;
    int paren = 0;
    int bracket = 0;
    int brace = 0;
    const char *i = input;
    for (; *i != 0; ++i) {
        char c = *i;
        if (c == '\'' || c == '"') {
            bool apos = c == '\'';
            quote single = apos ? quote::single_apos : quote::single_dquote;
            quote triple = apos ? quote::triple_apos : quote::triple_dquote;
            // i[2] is read only when i[1] is a quote and so not the NUL, which keeps the
            // look-ahead inside the string.
            bool three = i[1] == c && i[2] == c;
            // A quote of the other kind inside a string matches no branch and passes as text, as
            // the apostrophe in "it's" does. For triple quotes, i += 2 and the loop's own step
            // pass all three.
            if (in == quote::none) {
                if (three) {
                    in = triple;
                    i += 2;
                } else {
                    in = single;
                }
            } else if (in == triple && three) {
                in = quote::none;
                i += 2;
            } else if (in == single) {
                in = quote::none;
            }
        } else if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in != quote::none) {
                ++i;
            }
        } else if (in == quote::none) {
            // Brackets inside strings are not counted. A stray ")" takes its count to -1, which
            // the test for open brackets does not take as open.
            switch (c) {
                case '(':
                    ++paren;
                    break;
                case ')':
                    --paren;
                    break;
                case '[':
                    ++bracket;
                    break;
                case ']':
                    --bracket;
                    break;
                case '{':
                    ++brace;
                    break;
                case '}':
                    --brace;
                    break;
                default:
                    break;
            }
        }
    }
    if (in == quote::triple_apos || in == quote::triple_dquote) {
        return true;
    }
    // An open one-line string cannot be closed on the next line, so open brackets do not ask for
    // more in that case.
    if (in == quote::none && (paren > 0 || bracket > 0 || brace > 0)) {
        return true;
    }
    char last = i[-1];
    if (last == '\\') {
        return true;
    }
    // A compound statement goes on until a line is entered with nothing on it: "if x:" continues,
    // while "if x:\n    pass\n" ends in a newline and is complete. Spaces on the last line,
    // automatic indentation included, keep it open.
    return compound && last != '\n';
}

int ov_repl_autocomplete(const char *str, size_t len, const ov_print_t *print, const char **compl_str) {
    // Looking names up must not print warnings into the line being edited.
    size_t saved_action = OV_STATE_THREAD(warnings_action);
    OV_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    int n = complete(str, len, print, compl_str);
    OV_STATE_THREAD(warnings_action) = saved_action;
    return n;
}

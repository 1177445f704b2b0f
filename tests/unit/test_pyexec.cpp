// Unit tests of source execution and the REPLs: return codes and the result
// record, the raw REPL's framing bytes and raw-paste flow control, the
// friendly REPL's control keys and recovery, the continuation rule and tab
// completion. The console is the pipe console: input is typed up front, and
// its end finishes any REPL that is still reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "test_readline_console.h"

namespace {

// Gives the tests two ways in: exec() runs one piece of source, and repl() plays a whole typed
// session. Both leave their text for output(), which the tests expect to return only what was
// printed since it was last called.
class pyexec : public pipe_console {
protected:
    pyexec_result_t result;

    void SetUp() override {
        pipe_console::SetUp();
        // Starting from zero, a field that holds something else afterwards was written by the run
        // under test.
        std::memset(&result, 0, sizeof(result));
    }

    // Runs text as parse_compile_execute's vstr source.
    int exec(const char *text, int input_kind = OV_PARSE_FILE_INPUT, unsigned flags = EXEC_FLAG_SOURCE_IS_VSTR,
             pyexec_result_t *res = nullptr) {
        vstr_t v;
        vstr_init(&v, 16);
        vstr_add_str(&v, text);
        // The vstr is passed by address, which is why the flags must contain
        // EXEC_FLAG_SOURCE_IS_VSTR. Callers that pass their own flags have to include it.
        int ret = parse_compile_execute(&v, input_kind, flags, res);
        vstr_clear(&v);
        return ret;
    }

    // The friendly or raw REPL over everything typed, until the input ends.
    int repl(const std::string &typed, bool raw) {
        // The typing is done before the REPL starts, because the call below returns only when the
        // session is over.
        type(typed);
        end_input();
        return raw ? pyexec_raw_repl() : pyexec_friendly_repl();
    }
};

const std::string BANNER = "\r\n" ORVANE_FULL_VERSION_INFO "\r\n";
const std::string RAW_BANNER = "raw REPL; CTRL-B to exit\r\n";

// The complete console text for a division by zero with a single frame. Cases with more frames
// take this text apart and put their outer frames in front.
std::string zero_division(int line, const char *block = "<module>") {
    return "Traceback (most recent call last):\r\n  File \"<stdin>\", line " + std::to_string(line) + ", in " +
           block + "\r\nZeroDivisionError: division by zero\r\n";
}

// ---- parse_compile_execute ----------------------------------------------------------

TEST_F(pyexec, return_codes_and_what_is_printed) {
    // SystemExit gives PYEXEC_FORCED_EXIT joined with a status. No value or None means 0, an
    // integer gives its low bits, so 2 ** 40 + 7 ends as 7, and any other object is printed and
    // counts as 1. Subclasses behave the same.
    static const struct {
        const char *source;
        int code;
        const char *printed;  // null: not checked beyond being non-empty
    } cases[] = {
        {"x = 1", PYEXEC_NORMAL_EXIT, ""},
        {"print('out')", PYEXEC_NORMAL_EXIT, "out\r\n"},
        {"raise SystemExit(3)", PYEXEC_FORCED_EXIT | 3, ""},
        {"raise SystemExit", PYEXEC_FORCED_EXIT, ""},
        {"raise SystemExit(None)", PYEXEC_FORCED_EXIT, ""},
        {"raise SystemExit(True)", PYEXEC_FORCED_EXIT | 1, ""},
        {"raise SystemExit('bye')", PYEXEC_FORCED_EXIT | 1, "bye\r\n"},
        {"raise SystemExit([1, 2])", PYEXEC_FORCED_EXIT | 1, "[1, 2]\r\n"},
        {"import sys\nsys.exit(2 ** 40 + 7)", PYEXEC_FORCED_EXIT | 7, ""},
        {"class E(SystemExit): pass\nraise E(4)", PYEXEC_FORCED_EXIT | 4, ""},
        {"1/0", PYEXEC_EXCEPTION, nullptr},
        {"def (", PYEXEC_EXCEPTION, nullptr},
        {"raise KeyboardInterrupt", PYEXEC_EXCEPTION, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exec(c.source), c.code) << c.source;
        // Read in each round, so that the text of one case cannot be taken for that of the next.
        std::string out = output();
        if (c.printed != nullptr) {
            EXPECT_EQ(out, c.printed) << c.source;
        } else {
            EXPECT_NE(out.find("Traceback"), std::string::npos) << c.source << ": " << out;
        }
        // However the run ended, no interrupt character may stay set, or a byte typed later could
        // be taken as an interrupt.
        EXPECT_EQ(ov_interrupt_char, -1) << c.source;
    }
}

TEST_F(pyexec, the_result_keeps_the_exception_and_its_innermost_place) {
    EXPECT_EQ(exec("def f():\n    1/0\n\nf()", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result),
              PYEXEC_EXCEPTION);
    EXPECT_EQ(result.return_code, PYEXEC_EXCEPTION);
    EXPECT_TRUE(ov_obj_exception_match(result.exception, &ov_type_ZeroDivisionError));
    EXPECT_EQ(result.exception_line, 2);
    EXPECT_STREQ(result.exception_filename, "<stdin>");
    // The traceback lists the outer frame first. The expected text takes the second frame from
    // zero_division by cutting off its header line; the - 1 leaves out the terminator that sizeof
    // counts.
    EXPECT_EQ(output(), "Traceback (most recent call last):\r\n  File \"<stdin>\", line 4, in <module>\r\n" +
                            zero_division(2, "f").substr(sizeof("Traceback (most recent call last):\r\n") - 1));

    // SystemExit is recorded too; an exception without a traceback has no line
    EXPECT_EQ(exec("raise SystemExit(9)", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result),
              PYEXEC_FORCED_EXIT | 9);
    EXPECT_TRUE(ov_obj_exception_match(result.exception, &ov_type_SystemExit));
    EXPECT_EQ(result.exception_line, 1);
    // Scheduled from outside before the run starts, so the exception belongs to no line of the
    // source.
    ov_sched_keyboard_interrupt();
    EXPECT_EQ(exec("pass", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result), PYEXEC_EXCEPTION);
    EXPECT_TRUE(ov_obj_exception_match(result.exception, &ov_type_KeyboardInterrupt));
    EXPECT_EQ(result.exception_line, -1);
    output();

    // a normal end stores only the code
    result.exception_line = 77;
    EXPECT_EQ(exec("y = 2", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result), PYEXEC_NORMAL_EXIT);
    EXPECT_EQ(result.return_code, PYEXEC_NORMAL_EXIT);
    // 77 was only a marker. That it is still there shows that a normal end does not touch the
    // exception fields.
    EXPECT_EQ(result.exception_line, 77);
}

TEST_F(pyexec, a_file_runs_as_a_module_named_after_it) {
    // a name longer than the 32 characters the result keeps
    char path[] = "/tmp/pyexec_test_file_with_a_long_name_XXXXXX";
    // mkstemp writes the final name into path, so this has to be an array and not a pointer to a
    // literal.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "print(__file__ == NAME)\nx = 1\nx.nope\n";
    ASSERT_EQ(write(fd, text, sizeof(text) - 1), ssize_t(sizeof(text) - 1));
    close(fd);
    ov_store_global(qstr_from_str("NAME"), ov_obj_new_str(path, std::strlen(path)));
    EXPECT_EQ(pyexec_file(path, &result), PYEXEC_EXCEPTION);
    // Removed before the checks, so the file is gone whatever they find.
    unlink(path);
    EXPECT_TRUE(ov_obj_exception_match(result.exception, &ov_type_AttributeError));
    EXPECT_EQ(result.exception_line, 3);
    EXPECT_EQ(std::strlen(result.exception_filename), PYEXEC_EXCEPTION_FILENAME_MAX);
    EXPECT_EQ(std::string(result.exception_filename), std::string(path, PYEXEC_EXCEPTION_FILENAME_MAX));
    std::string out = output();
    EXPECT_EQ(out.substr(0, 6), "True\r\n") << out;
    EXPECT_NE(out.find("AttributeError"), std::string::npos) << out;
}

TEST_F(pyexec, a_reload_request_ends_the_run_quietly) {
    // The exception is left pending. The loop below gives the interpreter a chance to raise it
    // while code is running.
    ov_sched_exception(ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception)));
    EXPECT_EQ(exec("for i in range(100):\n    pass", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR, &result),
              PYEXEC_RELOAD);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(result.exception, ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception)));
    // The pending slot must be empty again, or the next run would be ended by the same request.
    EXPECT_EQ(ov_obj_t(OV_STATE_THREAD(ov_pending_exception)), OV_OBJ_NULL);
}

TEST_F(pyexec, repl_mode_prints_expression_values) {
    EXPECT_EQ(exec("1 + 1", OV_PARSE_SINGLE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR | EXEC_FLAG_IS_REPL), 0);
    EXPECT_EQ(output(), "2\r\n");
    // paste mode: a module, still in REPL mode (bare constants do nothing in a module)
    EXPECT_EQ(exec("x = 2\nx + 2\nNone\n'a'\n[x]", OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_VSTR | EXEC_FLAG_IS_REPL),
              0);
    EXPECT_EQ(output(), "4\r\n[2]\r\n");
    // Without EXEC_FLAG_IS_REPL the value is dropped. x still exists here because the runs share
    // their globals.
    EXPECT_EQ(exec("x + 3"), 0);
    EXPECT_EQ(output(), "");
    // a module stores its source name; a single statement does not
    EXPECT_EQ(exec("f = __file__\ndel __file__"), 0);
    EXPECT_EQ(exec("g = 1", OV_PARSE_SINGLE_INPUT), 0);
    EXPECT_EQ(exec("print(f, '__file__' in globals())", OV_PARSE_SINGLE_INPUT), 0);
    EXPECT_EQ(output(), "<stdin> False\r\n");
}

TEST_F(pyexec, print_eof_frames_output_and_error) {
    constexpr unsigned raw = EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR;
    EXPECT_EQ(exec("print(1)", OV_PARSE_FILE_INPUT, raw), 0);
    // The first \x04 closes the program's output and the second closes the error text, so both
    // appear even when there was no error.
    EXPECT_EQ(output(), "1\r\n\x04\x04");
    EXPECT_EQ(exec("print(1)\n1/0", OV_PARSE_FILE_INPUT, raw), PYEXEC_EXCEPTION);
    // The traceback stands between the two marks, where a host can tell it from printed output.
    EXPECT_EQ(output(), "1\r\n\x04" + zero_division(2) + "\x04");
    EXPECT_EQ(exec("raise SystemExit('x')", OV_PARSE_FILE_INPUT, raw), PYEXEC_FORCED_EXIT | 1);
    // The message of a SystemExit goes into the error part too.
    EXPECT_EQ(output(), "\x04x\r\n\x04");
}

TEST_F(pyexec, an_atexit_callback_is_called_with_its_arguments) {
    exec("def cb(a, b=0, *, k=1):\n    print(a, b, k)\n    if a < 0:\n        raise SystemExit(a + 10)");
    ov_obj_t func = ov_load_global(qstr_from_str("cb"));
    // Positional values come first, then each keyword as a name followed by its value.
    ov_obj_t args[] = {ov_obj_new_small_int(5), ov_obj_new_qstr(qstr_from_str("k")), ov_obj_new_small_int(7)};
    // The two counts are one positional argument and one keyword pair, so the array holds 1 + 2
    // entries.
    atexit_callback_t cb = {1, 1, func, args};
    EXPECT_EQ(pyexec_exit_handler(&cb, &result), 0);
    EXPECT_EQ(output(), "5 0 7\r\n");
    // The callback refers to this array and does not hold a copy, so the next call sees -3. The
    // function then exits with -3 + 10 = 7.
    args[0] = ov_obj_new_small_int(-3);
    EXPECT_EQ(pyexec_exit_handler(&cb, &result), PYEXEC_FORCED_EXIT | 7);
    EXPECT_EQ(output(), "-3 0 7\r\n");
}

// ---- the raw REPL -----------------------------------------------------------------------

TEST_F(pyexec, raw_repl_framing) {
    // Four inputs: a good program, a failing one, a half-typed line dropped by CTRL-C, and a \x05
    // command that is not supported. CTRL-B then leaves. The literals are split because a hex
    // escape in C++ swallows any hex digits that follow, such as the 1 of 1/0 or the letter B.
    EXPECT_EQ(repl("print(1)\x04" "1/0\x04" "pri\x03print(2)\x04" "\x05" "B\x01" "\x02", true), 0);
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
    // CTRL-C brings no new prompt: only one > stands before OK2. The refusal is R and a zero byte,
    // so that string needs an explicit length.
    EXPECT_EQ(output(), RAW_BANNER + ">" + "OK1\r\n\x04\x04>" + "OK\x04" + zero_division(1) + "\x04>" +
                            "OK2\r\n\x04\x04>" + std::string("R\x00>", 3) + "\r\n");
}

TEST_F(pyexec, raw_repl_soft_reset_exit_and_banner) {
    // CTRL-A on a plain line shows the banner again; CTRL-D on an empty one is a soft reset
    EXPECT_EQ(repl("x\x01\x04", true), PYEXEC_FORCED_EXIT);
    // CTRL-A has also thrown away the x. Otherwise CTRL-D would have run it instead of asking for
    // a reset.
    EXPECT_EQ(output(), RAW_BANNER + ">" + RAW_BANNER + ">" + "OK\r\n");
}

TEST_F(pyexec, raw_repl_returns_what_ends_an_execution) {
    EXPECT_EQ(repl("import sys\nsys.exit(4)\x04", true), PYEXEC_FORCED_EXIT | 4);
    // Both end marks are still sent, but no further prompt, since the REPL returns.
    EXPECT_EQ(output(), RAW_BANNER + ">OK\x04\x04");
}

TEST_F(pyexec, raw_paste_grants_a_window_per_128_bytes) {
    std::string source;
    for (int i = 0; i < 25; ++i) {
        // Ten lines of 9 bytes, fifteen of 10 and the final print of 12 make 252 bytes, just short
        // of a second full window.
        source += "v" + std::to_string(100 + i) + " = " + std::to_string(i) + "\n";
    }
    source += "print(v124)\n";
    ASSERT_GT(source.size(), 128u);  // one more window after the first
    ASSERT_LT(source.size(), 256u);
    EXPECT_EQ(repl("\x05" "A\x01" + source + "\x04" "\x02", true), 0);
    // The reply accepts the mode, gives the window size with its low byte first (\x80\x00 is 128)
    // and grants the first window with \x01. One more \x01 follows after 128 bytes; the next would
    // be due at 256. The \x04 confirms the end of the source, and then the output starts.
    EXPECT_EQ(output(), RAW_BANNER + ">" + std::string("R\x01\x80\x00\x01", 5) + "\x01" + "\x04" + "24\r\n" +
                            "\x04\x04>" + "\r\n");
}

TEST_F(pyexec, raw_paste_errors_and_cancelling) {
    // a syntax error stops reading early: the rest is dropped up to the end marker
    EXPECT_EQ(repl("\x05" "A\x01" "def (\nprint('dropped')\n\x04" "print(3)\x04"
                   "\x05" "A\x01" "x = 1\n1/0\n\x04"
                   "\x05" "A\x01" "print('never')\n\x03" "\x02",
                   true),
              0);
    std::string accepted("R\x01\x80\x00\x01", 5);
    std::string out = output();
    std::string first = RAW_BANNER + ">" + accepted + "\x04\x04";
    // The pieces below are cut by position, so the test must stop here if the start is wrong.
    ASSERT_EQ(out.substr(0, first.size()), first);
    out = out.substr(first.size());
    // Only the last line of the traceback is looked for, and the text before it is left open. The
    // cut below then removes everything up to the end of that message.
    size_t end = out.find("SyntaxError: invalid syntax\r\n");
    ASSERT_NE(end, std::string::npos) << out;
    out = out.substr(end + sizeof("SyntaxError: invalid syntax\r\n") - 1);
    // CTRL-C: KeyboardInterrupt (with no traceback: it comes from outside the code)
    std::string rest = "\x04>OK3\r\n\x04\x04>" + accepted + "\x04\x04" + zero_division(2) + "\x04>" + accepted +
                       "\x04\x04KeyboardInterrupt";
    ASSERT_EQ(out.substr(0, rest.size()), rest);
    // After the cancelled paste the prompt returns, and CTRL-B ends the session with a line break.
    EXPECT_EQ(out.substr(out.size() - 4), "\x04>\r\n");
}

TEST_F(pyexec, raw_paste_ends_with_the_input) {
    // No \x04 ends this paste. What arrived before the end of the input still runs and prints 5,
    // and only then does the REPL return.
    EXPECT_EQ(repl("\x05" "A\x01" "print(5)\n", true), PYEXEC_FORCED_EXIT);
    EXPECT_TRUE(readline_input_ended);
    EXPECT_EQ(output(), RAW_BANNER + ">" + std::string("R\x01\x80\x00\x01", 5) + "\x04" "5\r\n\x04\x04>");
}

// ---- the friendly REPL ---------------------------------------------------------------------

TEST_F(pyexec, friendly_repl_control_keys) {
    // After the sum, CTRL-C gives a new prompt, CTRL-B shows the banner again, and CTRL-A leaves
    // with the mode switched to raw.
    EXPECT_EQ(repl("1+1\r\x03\x02\x01", false), 0);
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_RAW_REPL);
    EXPECT_EQ(output(), BANNER + ">>> 1+1\r\n2\r\n>>> \r\n>>> \r\n" + BANNER + ">>> \r\n");
}

TEST_F(pyexec, friendly_repl_continuation_and_paste) {
    // The REPL indents the second line itself, so print(i) is typed without spaces. On the third
    // line one \x7f removes the whole indent, and the empty line then runs the loop. The second
    // paste is cancelled, so a is still 5 at the end.
    EXPECT_EQ(repl("for i in range(2):\rprint(i)\r\x7f\r"
                   "\x05" "a = 5\rprint(a)\r\x04"
                   "\x05" "a = 6\r\x03"
                   "a\r\x04",
                   false),
              PYEXEC_FORCED_EXIT);
    // The four \b and the erase sequence are the echo of that single key: one step back for each
    // space of the indent.
    EXPECT_EQ(output(), BANNER + ">>> for i in range(2):\r\n...     print(i)\r\n...     \b\b\b\b\x1b[K\r\n0\r\n1\r\n" +
                            ">>> \r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== a = 5\r\n=== print(a)\r\n=== " +
                            "\r\n5\r\n>>> " + "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== a = 6\r\n=== " +
                            "\r\n>>> a\r\n5\r\n>>> \r\n");
}

TEST_F(pyexec, friendly_repl_returns_on_system_exit_and_reload) {
    EXPECT_EQ(repl("import sys\rsys.exit(6)\rprint('not reached')\r", false), PYEXEC_FORCED_EXIT | 6);
    EXPECT_EQ(output(), BANNER + ">>> import sys\r\n>>> sys.exit(6)\r\n");
    // Input is still waiting, so the REPL stopped because of the exit and not because it had
    // nothing left to read.
    EXPECT_FALSE(readline_input_ended);
}

TEST_F(pyexec, an_exception_while_waiting_for_a_line_is_reported_and_the_line_entered) {
    // A background task raises while the REPL waits for input.
    ov_sched_keyboard_interrupt();
    // The interrupt comes up at the first prompt and is reported there. The prompt is then shown
    // once more, and CTRL-D on the empty line ends the session.
    EXPECT_EQ(repl("\x04", false), PYEXEC_FORCED_EXIT);
    std::string out = output();
    std::string start = BANNER + ">>> \r\nKeyboardInterrupt";
    EXPECT_EQ(out.substr(0, start.size()), start) << out;
    std::string end = "\r\n>>> \r\n";
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
}

TEST_F(pyexec, a_heap_left_locked_is_unlocked_for_the_next_line) {
    // Work done while the REPL waits locks the heap and never unlocks it.
    static background_callback_t lock_cb;
    // The entry is handed over by address, so it is static and stays valid for as long as the
    // queue may use it.
    background_callback_add(&lock_cb, [](void *) { gc_lock(); }, nullptr);
    // The first line needs heap memory while the lock is held and fails with MemoryError. The
    // second builds a new list, which works only if the REPL has released the lock in between.
    EXPECT_EQ(repl("x = [1]\r[1, 2] * 2\r", false), PYEXEC_FORCED_EXIT);
    EXPECT_EQ(OV_STATE_THREAD(gc_lock_depth), 0);
    std::string out = output();
    std::string start = BANNER + ">>> x = [1]\r\n";
    EXPECT_EQ(out.substr(0, start.size()), start) << out;
    EXPECT_NE(out.find("MemoryError"), std::string::npos) << out;
    std::string end = ">>> [1, 2] * 2\r\n[1, 2, 1, 2]\r\n>>> \r\n";
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
}

// ---- continuation ---------------------------------------------------------------------------

TEST(repl_continuation, the_statement_needs_another_line) {
    // Brackets are only counted, so )( is balanced. An open single-quoted string cannot go on to a
    // next line, but a triple-quoted one can. In 'a\'(' the escaped quote does not close the
    // string, so the bracket is text; in 'a\\' + ( the backslash itself is escaped, the string
    // closes, and the bracket counts. Keywords matter only as whole words at the start, so ifx
    // asks for nothing.
    static const struct {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"x = (1,", true},
        {"x = [1, {2: (3", true},
        {"x = (1, 2)", false},
        {"x = )(", false},
        {"s = 'abc", false},
        {"s = \"abc", false},
        {"s = '''abc", true},
        {"s = \"\"\"abc", true},
        {"s = '''a'''", false},
        {"s = \"\"\"a\"\"\"", false},
        {"s = '''a ' '' b", true},
        {"s = '\"\"\"'", false},
        {"s = \"'''\" + (", true},
        {"s = '(' ", false},
        {"s = 'a\\'(' ", false},
        {"s = 'a\\\\' + (", true},
        {"x = 1 + \\", true},
        {"if x:", true},
        {"if x", true},
        {"if x:\n    y\n", false},
        {"if x:\n    y", true},
        {"ifx = 1", false},
        {"if_ = 1", false},
        {"if", true},
        {"while 1:", true},
        {"for i in x:", true},
        {"try:", true},
        {"with a:", true},
        {"def f():", true},
        {"class C:", true},
        {"async def f():", true},
        {"@deco", true},
        {"@deco\n", false},
        {"elif x:", false},
        {"x = 1  # if", false},
        {"print(1) \\\n", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

// ---- completion -----------------------------------------------------------------------------

class completion : public pipe_console {
protected:
    std::string listed;
    // A printer that appends to listed, so the candidates can be checked apart from the console
    // output.
    ov_print_t into_listed{&listed, [](void *data, const char *str, size_t len) {
                               static_cast<std::string *>(data)->append(str, len);
                           }};

    // The bytes to insert, or "<list>" when the candidates were listed.
    std::string complete(const char *line) {
        const char *compl_str = nullptr;
        listed.clear();
        // A negative count means that candidates were listed. Otherwise it is the number of bytes
        // at compl_str, which may still be null when there is nothing to insert.
        int n = ov_repl_autocomplete(line, std::strlen(line), &into_listed, &compl_str);
        if (n < 0) {
            return "<list>";
        }
        return std::string(compl_str == nullptr ? "" : compl_str, size_t(n));
    }

    // The value does not matter, since completion works on names.
    void global(const char *name) { ov_store_global(qstr_from_str(name), ov_obj_new_small_int(1)); }
};

TEST_F(completion, words_names_and_attributes) {
    global("zq_alpha");
    global("zq_alps");
    global("zq_beta");
    // Binds a real module to a name with the test's own prefix, so completion after a dot can be
    // checked through a global.
    ov_store_global(qstr_from_str("zq_sys"), ov_import_name(OV_QSTR_sys, ov_const_none, ov_obj_new_small_int(0)));
    // Completion inserts what all matches share. zq_alpha and zq_alps agree up to zq_alp, so zq_a
    // gains lp. At zq_alp nothing more is shared and the names are listed. A finished name such as
    // zq_alpha gains nothing.
    static const struct {
        const char *line;
        const char *inserted;
    } cases[] = {
        {"impo", "rt "},
        {"i", "<list>"},
        {"im", "port "},
        {"x = impo", ""},  // the keyword only at the start of the line
        {"zq_b", "eta"},
        {"zq_a", "lp"},  // the common part of two names
        {"zq_alp", "<list>"},
        {"zq_alpha", ""},
        {"print(zq_be", "ta"},
        {"zq_sys.ver", "sion"},
        {"zq_sys.version_i", "nfo"},
        {"zq_sys.nothing.x", ""},
        {"nothing.x", ""},
        {"zq_nothing_like_it", ""},
        {"pri", "nt"},  // built-ins count at the top level
        {"import zq", ""},
        {"import coll", "ections"},
        {"int.from_b", "ytes"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(complete(c.line), c.inserted) << c.line;
    }
    EXPECT_EQ(complete("zq_alp"), "<list>");
    // zq_alpha is 8 wide, so 8 spaces bring the second name to column 16.
    EXPECT_EQ(listed, "\nzq_alpha        zq_alps\n");
}

TEST_F(completion, candidates_are_listed_in_16_column_cells) {
    const std::string d_name = "zc_" + std::string(30, 'd');
    // The names are listed in the order they are stored here. The first is 15 wide, which would
    // leave a gap of one, so the next starts at column 32 and ends at 36. A 17-wide name at column
    // 48 would reach 65, past the limit of 64, and therefore opens a new line.
    for (const char *name : {"zc_eeeeeeeeeeee", "zc_f", "zc_bbbbbbbbbbbbbb", "zc_c", d_name.c_str(), "zc_g"}) {
        global(name);
    }
    EXPECT_EQ(complete("zc_"), "<list>");
    // a gap below two columns takes a whole cell more; a line stays within 64
    EXPECT_EQ(listed, "\nzc_eeeeeeeeeeee" + std::string(17, ' ') + "zc_f\n" + "zc_bbbbbbbbbbbbbb" +
                          std::string(15, ' ') + "zc_c\n" + d_name + std::string(15, ' ') + "zc_g\n");
}

TEST_F(completion, an_empty_word_lists_names_without_underscore) {
    EXPECT_EQ(complete(""), "<list>");
    EXPECT_NE(listed.find("print"), std::string::npos);
    // With nothing typed, names that begin with an underscore are left out.
    EXPECT_EQ(listed.find("__name__"), std::string::npos);
    EXPECT_EQ(complete("import "), "<list>");
    EXPECT_NE(listed.find("sys"), std::string::npos);
    // After import only modules are offered, so the built-in functions must not appear.
    EXPECT_EQ(listed.find("print"), std::string::npos);
}

}  // namespace

// Unit tests of the line editor: the bytes each key sends to the terminal and
// what it leaves in the buffer, the history, auto-indentation, UTF-8 input and
// the end of the host's input. Keys are fed straight to readline_process_char;
// the terminal is the pipe console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "test_readline_console.h"

namespace {

constexpr const char *LEFT = "\x1b[D";
constexpr const char *RIGHT = "\x1b[C";
constexpr const char *UP = "\x1b[A";
constexpr const char *DOWN = "\x1b[B";
constexpr const char *HOME = "\x1b[H";
constexpr const char *END = "\x1b[F";
constexpr const char *DEL = "\x1b[3~";

class editor : public pipe_console {
protected:
    // A fixed buffer: the fixture itself is not scanned by the collector.
    char line_buf[4096];
    vstr_t line;

    void SetUp() override {
        pipe_console::SetUp();
        vstr_init_fixed_buf(&line, sizeof(line_buf), line_buf);
    }

    // A read on the buffer as it is; the prompt is not part of what is checked.
    void start(const char *prompt = ">>> ") {
        output();  // what earlier keys sent has been looked at already
        readline_init(&line, prompt);
        std::string sent = output();
        ASSERT_EQ(sent.substr(0, std::strlen(prompt)), prompt);
        indent_sent = sent.substr(std::strlen(prompt));
    }

    // Feeds bytes until the read ends: its result, or -1 while it goes on.
    int keys(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            int r = readline_process_char(uint8_t(bytes[i]));
            if (r >= 0) {
                EXPECT_EQ(i + 1, bytes.size()) << "the read ended before all keys were used";
                return r;
            }
        }
        return -1;
    }

    std::string text() const { return std::string(line.buf, line.len); }
    std::string typed() const { return text().substr(rl.orig_line_len); }

    // One whole line entered into a new read: what the REPL does for each line.
    void enter(const std::string &s) {
        start();
        ASSERT_EQ(keys(s + "\r"), 0);
        output();
    }

    std::string indent_sent;
};

// ---- the terminal primitive -----------------------------------------------------------

TEST_F(editor, cursor_back_uses_backspaces_up_to_four_columns) {
    static const struct {
        size_t n;
        const char *sent;
    } cases[] = {
        {0, ""},           {1, "\b"},          {4, "\b\b\b\b"},        {5, "\x1b[5D"},
        {12, "\x1b[12D"},  {999, "\x1b[999D"}, {1000, "\x1b[999D\b"}, {2003, "\x1b[999D\x1b[999D\x1b[5D"},
    };
    for (const auto &c : cases) {
        ov_hal_move_cursor_back(c.n);
        EXPECT_EQ(output(), c.sent) << "n=" << c.n;
    }
}

TEST_F(editor, count_cont_bytes_counts_only_continuation_bytes) {
    const char s[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x8d";
    EXPECT_EQ(count_cont_bytes(s, s + sizeof(s) - 1), 6u);
    EXPECT_EQ(count_cont_bytes(s, s + 1), 0u);
}

// ---- editing keys -------------------------------------------------------------------------

TEST_F(editor, keys_edit_the_line_and_send_exactly_the_redraw) {
    static const struct {
        const char *name;
        std::string keys;
        const char *text;
        size_t cursor;
        const char *sent;
    } cases[] = {
        {"typing", "ab", "ab", 2, "ab"},
        {"insert in the middle", std::string("abc") + LEFT + LEFT + "X", "aXbc", 2, "abc\b\bXbc\b\b"},
        {"right steps over the text", std::string("ab") + LEFT + LEFT + RIGHT, "ab", 1, "ab\b\ba"},
        {"right at the end", std::string("ab") + RIGHT, "ab", 2, "ab"},
        {"left at the start", std::string("a") + LEFT + LEFT, "a", 0, "a\b"},
        {"backspace at the end", "abc\x7f", "ab", 2, "abc\b\x1b[K"},
        {"backspace in the middle", std::string("abc") + LEFT + "\b", "ac", 1, "abc\b\b\x1b[Kc\b"},
        {"backspace at the start", std::string("ab") + HOME + "\x7f", "ab", 0, "ab\b\b"},
        {"backspace takes an indentation level", "        \x7f", "    ", 4, "        \b\b\b\b\x1b[K"},
        {"backspace after three spaces", "   \x7f", "  ", 2, "   \b\x1b[K"},
        {"backspace after x and three spaces", "x   \x7f", "x  ", 3, "x   \b\x1b[K"},
        {"delete under the cursor", std::string("abc") + HOME + DEL, "bc", 0, "abc\b\b\b\x1b[Kbc\b\b"},
        {"delete at the end", std::string("abc") + DEL, "abc", 3, "abc"},
        {"home", std::string("abcd") + HOME, "abcd", 0, "abcd\b\b\b\b"},
        {"home beyond four columns", std::string("abcde") + HOME, "abcde", 0, "abcde\x1b[5D"},
        {"end", std::string("abc") + HOME + END, "abc", 3, "abc\b\b\babc"},
        {"ctrl-a and ctrl-e on a typed line", "abc\x01\x05", "abc", 3, "abc\b\b\babc"},
        {"home and end, ESC O forms", "abc\x1bOH\x1bOF", "abc", 3, "abc\b\b\babc"},
        {"home and end, ESC [1~ [4~", "abc\x1b[1~\x1b[4~", "abc", 3, "abc\b\b\babc"},
        {"home and end, ESC [7~ [8~", "abc\x1b[7~\x1b[8~", "abc", 3, "abc\b\b\babc"},
        {"ctrl-b and ctrl-d on a typed line", "a\x02\x04", "a", 1, "a"},
        {"line feed and other control bytes", "a\n\x06\x07\x0b\x1f" "b", "ab", 2, "ab"},
        {"unknown escape sequences", "a\x1b[Z\x1bX\x1b[5~\x1b[2x\x1bOQ" "b", "ab", 2, "ab"},
        {"ESC [ digit then not ~", "a\x1b[3Db", "ab", 2, "ab"},
        {"tab after a space indents", "x \t", "x     ", 6, "x     "},
        {"ctrl-l redraws the screen", std::string("ab") + LEFT + "\x0c", "ab", 1,
         "ab\b\x1b[;H\x1b[2J>>> ab\b"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        start();
        EXPECT_EQ(keys(c.keys), -1) << c.name;
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(rl.cursor_pos, c.cursor) << c.name;
        EXPECT_EQ(output(), c.sent) << c.name;
    }
}

TEST_F(editor, control_keys_end_the_read_only_on_an_empty_line) {
    static const struct {
        const char *keys;
        int result;
        const char *text;
    } cases[] = {
        {"\x01", CHAR_CTRL_A, ""}, {"\x02", CHAR_CTRL_B, ""}, {"\x03", CHAR_CTRL_C, ""},
        {"\x04", CHAR_CTRL_D, ""}, {"\x05", CHAR_CTRL_E, ""}, {"ab\x03", CHAR_CTRL_C, "ab"},
        {"ab\r", 0, "ab"},
        // moving the cursor to the start does not make the line empty
        {"ab\x1b[H\x04", -1, "ab"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        start();
        EXPECT_EQ(keys(c.keys), c.result) << c.keys;
        EXPECT_EQ(text(), c.text) << c.keys;
        output();
    }
    // the control keys leave the history alone; Enter sends CR LF and stores the line
    EXPECT_STREQ(OV_STATE_VM(readline_hist)[0], "ab");
    EXPECT_EQ(OV_STATE_VM(readline_hist)[1], nullptr);
    vstr_reset(&line);
    start();
    keys("xy\r");
    EXPECT_EQ(output(), "xy\r\n");
}

TEST_F(editor, earlier_lines_of_the_statement_are_never_edited) {
    vstr_add_str(&line, "x = (\n");
    start("... ");
    EXPECT_EQ(indent_sent, "");
    EXPECT_EQ(keys(std::string("\x7f") + HOME + LEFT + DEL), -1);
    EXPECT_EQ(output(), "");
    // nothing typed in this line: CTRL-D ends the read
    EXPECT_EQ(keys("\x04"), CHAR_CTRL_D);
    EXPECT_EQ(keys("1"), -1);
    EXPECT_EQ(keys(std::string(HOME) + "\x7f" + "\r"), 0);
    EXPECT_EQ(text(), "x = (\n1");
    EXPECT_STREQ(OV_STATE_VM(readline_hist)[0], "1");
}

// ---- UTF-8 ----------------------------------------------------------------------------

TEST_F(editor, a_multibyte_character_is_echoed_when_complete) {
    start();
    EXPECT_EQ(keys("\xc3"), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(keys("\xa9"), -1);
    EXPECT_EQ(output(), "\xc3\xa9");
    EXPECT_EQ(keys("\xf0\x9f\x90"), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(keys("\x8d"), -1);
    EXPECT_EQ(output(), "\xf0\x9f\x90\x8d");
    EXPECT_EQ(text(), "\xc3\xa9\xf0\x9f\x90\x8d");
}

TEST_F(editor, multibyte_characters_move_and_go_as_one) {
    static const struct {
        const char *name;
        std::string keys;
        const char *text;
        size_t cursor;
        const char *sent;
    } cases[] = {
        {"left over a character", std::string("a\xc3\xa9" "b") + LEFT + LEFT, "a\xc3\xa9" "b", 1,
         "a\xc3\xa9" "b\b\b"},
        {"right over a character", std::string("a\xe2\x82\xac") + HOME + RIGHT + RIGHT, "a\xe2\x82\xac", 4,
         "a\xe2\x82\xac\b\ba\xe2\x82\xac"},
        {"inserted before the tail", std::string("ab") + LEFT + "\xc3\xa9", "a\xc3\xa9" "b", 3,
         "ab\b\xc3\xa9" "b\b"},
        {"backspace removes the whole character", "a\xe2\x82\xac\x7f", "a", 1, "a\xe2\x82\xac\b\x1b[K"},
        {"delete removes the whole character", std::string("\xc3\xa9z") + HOME + DEL, "z", 0,
         "\xc3\xa9z\b\b\x1b[Kz\b"},
        {"home counts characters", std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9") + HOME,
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b[5D"},
        // what cannot be a character is dropped, never half shown
        {"lead byte then an ASCII byte", "\xc3z", "z", 1, "z"},
        {"lead byte then a key", std::string("a\xe2\x82") + LEFT, "a", 0, "a\b"},
        {"continuation byte alone", "\xa9z\x80", "z", 1, "z"},
        {"byte that is never a lead", "\xff", "\xff", 1, "\xff"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        start();
        EXPECT_EQ(keys(c.keys), -1) << c.name;
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(rl.cursor_pos, c.cursor) << c.name;
        EXPECT_EQ(output(), c.sent) << c.name;
    }
}

// ---- history ------------------------------------------------------------------------------

TEST_F(editor, up_and_down_walk_the_history) {
    start();
    EXPECT_EQ(keys(UP), -1);  // nothing stored yet
    EXPECT_EQ(output(), "");
    output();
    enter("10+10");
    enter("1+1");
    start();
    keys("zz");
    output();
    EXPECT_EQ(keys(UP), -1);
    EXPECT_EQ(output(), "\b\b1+1");
    EXPECT_EQ(keys(UP), -1);
    EXPECT_EQ(output(), "\b\b\b10+10");
    EXPECT_EQ(keys(UP), -1);  // the oldest: nothing further
    EXPECT_EQ(output(), "");
    EXPECT_EQ(keys(DOWN), -1);  // shorter again: the tail is erased
    EXPECT_EQ(output(), "\x1b[5D\x1b[K1+1");
    EXPECT_EQ(keys(DOWN), -1);  // past the newest: an empty line
    EXPECT_EQ(output(), "\b\b\b\x1b[K");
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(keys(DOWN), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(keys(std::string(UP) + "\r"), 0);
    EXPECT_EQ(typed(), "1+1");
}

TEST_F(editor, history_keeps_eight_distinct_lines) {
    // the empty line and the repeat of the newest are not stored
    for (const char *s : {"", "a", "b", "c", "d", "e", "f", "g", "h", "h", "i"}) {
        readline_push_history(s);
    }
    const char **hist = OV_STATE_VM(readline_hist);
    const char *expected[] = {"i", "h", "g", "f", "e", "d", "c", "b"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(hist[i], expected[i]) << i;
    }
    readline_init0();
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(hist[i], nullptr);
    }
}

TEST_F(editor, history_entries_live_on_the_heap_and_survive_a_collection) {
    std::string long_line(200, 'q');
    readline_push_history(long_line.c_str());
    readline_push_history("short");
    for (int i = 0; i < 50; ++i) {
        ov_obj_new_list(20, nullptr);  // garbage to reclaim
    }
    gc_collect();
    for (int i = 0; i < 50; ++i) {
        ov_obj_new_list(20, nullptr);  // would reuse an entry that was not a root
    }
    EXPECT_EQ(std::string(OV_STATE_VM(readline_hist)[1]), long_line);
    EXPECT_STREQ(OV_STATE_VM(readline_hist)[0], "short");
}

TEST_F(editor, a_line_is_not_remembered_when_the_heap_cannot_give_memory) {
    gc_lock();
    start();
    EXPECT_EQ(keys("kept out\r"), 0);
    gc_unlock();
    EXPECT_EQ(OV_STATE_VM(readline_hist)[0], nullptr);
    EXPECT_EQ(text(), "kept out");
}

// ---- auto-indentation -------------------------------------------------------------------

TEST_F(editor, a_line_ending_in_a_colon_indents_the_next) {
    enter("if x:");
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "    ");
    EXPECT_EQ(typed(), "    ");
    EXPECT_EQ(rl.auto_indent_state, AUTO_INDENT_ENABLED | AUTO_INDENT_JUST_ADDED);
    // the indentation is typed text: CTRL-D does not end this read
    EXPECT_EQ(keys("\x04"), -1);
    EXPECT_EQ(keys("if y:\r"), 0);
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "        ");
    EXPECT_EQ(keys("pass\r"), 0);
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "        ");  // the same level as the line before
    EXPECT_EQ(keys("\r"), 0);
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "        ");  // after the first blank line
    EXPECT_EQ(keys("\r"), 0);
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "");  // a blank line after a blank line: none
    EXPECT_EQ(text(), "if x:\n    if y:\n        pass\n        \n        \n");
}

TEST_F(editor, a_space_or_tab_after_the_indentation_switches_it_off) {
    enter("for i in x:");
    vstr_add_byte(&line, '\n');
    start("... ");
    output();
    EXPECT_EQ(keys(" "), -1);  // pasted indentation replaces the automatic one
    EXPECT_EQ(output(), "\b\b\b");
    EXPECT_EQ(typed(), " ");
    EXPECT_EQ(rl.auto_indent_state, 0);
    EXPECT_EQ(keys("   if i:\r"), 0);
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "");  // off for the rest of the statement
    // and a fresh statement starts with it on again; TAB is swallowed the same way
    vstr_reset(&line);
    enter("while 1:");
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(keys("\t"), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(typed(), "    ");
    EXPECT_EQ(rl.auto_indent_state, 0);
    // only right after the indentation: later a space is a space
    vstr_reset(&line);
    enter("def f():");
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(keys("x "), -1);
    EXPECT_EQ(typed(), "    x ");
}

TEST_F(editor, a_read_that_adds_no_indentation_has_no_mark) {
    enter("if x:");
    // Enter right after the automatic indentation: the read ends with the mark set
    for (const char *indent : {"    ", "    "}) {
        vstr_add_byte(&line, '\n');
        start("... ");
        EXPECT_EQ(indent_sent, indent);
        EXPECT_EQ(keys("\r"), 0);
    }
    vstr_add_byte(&line, '\n');
    start("... ");
    EXPECT_EQ(indent_sent, "");
    EXPECT_EQ(rl.auto_indent_state, AUTO_INDENT_ENABLED);
    // so a space is just a space: nothing before this line is cut
    EXPECT_EQ(keys(" "), -1);
    EXPECT_EQ(output(), " ");
    EXPECT_EQ(text(), "if x:\n    \n    \n ");
}

// ---- TAB completion through the REPL's completer --------------------------------------------

TEST_F(editor, tab_inserts_what_the_completer_offers) {
    ov_store_global(qstr_from_str("zq_unique_name"), ov_obj_new_small_int(1));
    start();
    EXPECT_EQ(keys("zq_u\t"), -1);
    EXPECT_EQ(text(), "zq_unique_name");
    EXPECT_EQ(output(), "zq_unique_name");
    vstr_reset(&line);
    start();
    EXPECT_EQ(keys(std::string("impo") + HOME + END + "\t"), -1);
    EXPECT_EQ(text(), "import ");
    // several names: listed, then the prompt and the line again
    ov_store_global(qstr_from_str("zq_unique_other"), ov_obj_new_small_int(2));
    vstr_reset(&line);
    start();
    output();
    EXPECT_EQ(keys("zq_u\t"), -1);
    EXPECT_EQ(output(), "zq_unique_");
    EXPECT_EQ(keys("\t"), -1);
    EXPECT_EQ(output(), "\r\nzq_unique_name  zq_unique_other\r\n>>> zq_unique_");
    EXPECT_EQ(text(), "zq_unique_");
    // in the middle of a line the tail is drawn again after the insertion
    vstr_reset(&line);
    start();
    keys(std::string("zq_unique_n)") + LEFT);
    output();
    EXPECT_EQ(keys("\t"), -1);
    EXPECT_EQ(text(), "zq_unique_name)");
    EXPECT_EQ(output(), "ame)\b");
}

// ---- reading from the console -----------------------------------------------------------------

TEST_F(editor, readline_reads_the_console_until_enter) {
    type("ab\x1b[Dc\n\rnext");
    EXPECT_EQ(readline(&line, ">>> "), 0);
    EXPECT_EQ(text(), "acb");
    EXPECT_EQ(output(), ">>> ab\bcb\b\r\n");
    EXPECT_FALSE(readline_input_ended);
}

TEST_F(editor, the_end_of_the_input_enters_the_line_then_reads_as_ctrl_d) {
    type("12\xc3");
    end_input();
    EXPECT_EQ(readline(&line, ">>> "), 0);
    EXPECT_EQ(text(), "12");
    EXPECT_EQ(output(), ">>> 12\r\n");
    EXPECT_TRUE(readline_input_ended);
    vstr_reset(&line);
    EXPECT_EQ(readline(&line, ">>> "), CHAR_CTRL_D);
    EXPECT_EQ(text(), "");
}

}  // namespace

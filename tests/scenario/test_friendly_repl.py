#!/usr/bin/env python3
"""The friendly REPL on a pseudo-terminal, typed at as a person would.

    test_friendly_repl.py ORVANE [SCENARIO...]

Each scenario starts a fresh orvane without a program and checks the exact
bytes the terminal receives: echo, cursor moves (0x08 for up to four columns,
ESC [ n D beyond), line erasing (ESC [ K), prompts and control-key answers.
"""

import sys

from console import BANNER, main, on

UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
HOME, END, DELETE = b"\x1b[H", b"\x1b[F", b"\x1b[3~"
PROMPT, MORE = b">>> ", b"... "


def start(s):
    s.expect(BANNER + PROMPT, "banner and prompt")


def enter_line(s, text, output=b""):
    """Types a whole line (echoed as typed), Enter, its output and the next prompt."""
    s.send(text + "\r")
    s.expect(text.encode() + b"\r\n" + output + PROMPT, "line %r" % text)


def edit_with_arrows(s):
    start(s)
    # a, b, c, Left, Left, X: X and the tail are sent, then two backspaces
    s.send("s='ac'")
    s.expect("s='ac'")
    s.send(LEFT + LEFT)
    s.expect(b"\b\b")
    s.send("b")
    s.expect(b"bc'\b\b")
    s.send(RIGHT + RIGHT)
    s.expect(b"c'")
    s.send(RIGHT)  # at the end: nothing
    s.send("\r")
    s.expect(b"\r\n" + PROMPT)
    enter_line(s, "s", b"'abc'\r\n")
    s.expect_quiet()


def backspace_and_delete(s):
    start(s)
    s.send("1+23")
    s.expect("1+23")
    s.send(b"\x7f")  # at the end: the line is shorter, so the tail is erased
    s.expect(b"\b\x1b[K")
    s.send(LEFT + LEFT)
    s.expect(b"\b\b")
    s.send(DELETE)  # the character under the cursor
    s.expect(b"\x1b[K2\b")
    s.send(b"7")
    s.expect(b"72\b")
    s.send("\r")
    s.expect(b"\r\n172\r\n" + PROMPT)
    # 0x08 is Backspace too; at the start of the line it does nothing
    s.send(b"55\x08")
    s.expect(b"55\b\x1b[K")
    s.send(HOME + b"\x08")
    s.expect(b"\b")
    s.expect_quiet()
    s.send("\r")
    s.expect(b"\r\n5\r\n" + PROMPT)


def home_and_end(s):
    start(s)
    s.send("12)")
    s.expect("12)")
    s.send(HOME)
    s.expect(b"\b\b\b")
    s.send("abs(")  # inserted before the old text, which is sent again each time
    s.expect(b"a12)\b\b\bb12)\b\b\bs12)\b\b\b(12)\b\b\b")
    s.send(END)
    s.expect(b"12)")
    # the other Home and End forms; more than four columns back is ESC [ n D
    for home, end in ((b"\x1bOH", b"\x1bOF"), (b"\x1b[1~", b"\x1b[4~"), (b"\x1b[7~", b"\x1b[8~"), (b"\x01", b"\x05")):
        s.send(home)
        s.expect(b"\x1b[7D", "Home %r" % home)
        s.send(end)
        s.expect(b"abs(12)", "End %r" % end)
    s.send(b"-")
    s.expect(b"-")
    s.send(HOME + b"-" + b"\r")
    s.expect(b"\x1b[8D" + b"-abs(12)-\x1b[8D" + b"\r\n")
    s.expect_until(b"SyntaxError")
    s.expect_until(PROMPT)


def history_recall(s):
    start(s)
    enter_line(s, "10+10", b"20\r\n")
    enter_line(s, "1+1", b"2\r\n")
    enter_line(s, "1+1", b"2\r\n")  # the same again is not stored twice
    s.send(UP)
    s.expect(b"1+1")
    s.send(UP)  # a longer entry replaces the shown one
    s.expect(b"\b\b\b10+10")
    s.send(UP)  # no older entry: nothing happens
    s.expect_quiet()
    s.send(DOWN)  # back to the shorter one: the tail is erased
    s.expect(b"\x1b[5D\x1b[K1+1")
    s.send(DOWN)  # past the newest: an empty line
    s.expect(b"\b\b\b\x1b[K")
    s.send(UP + b"\r")
    s.expect(b"1+1\r\n2\r\n" + PROMPT)


def history_keeps_eight(s):
    start(s)
    for i in range(9):
        enter_line(s, str(i), b"%d\r\n" % i)
    s.send(UP * 8)
    s.expect(b"8" + b"".join(b"\b%d" % i for i in range(7, 0, -1)))
    s.send(UP)  # "0" has dropped out of the history
    s.expect_quiet()


def tab_completion(s):
    start(s)
    enter_line(s, "zq_alpha = 1")
    enter_line(s, "zq_beta = 2")
    s.send("zq_a\t")
    s.expect(b"zq_alpha")
    s.send("\r")
    s.expect(b"\r\n1\r\n" + PROMPT)
    # several candidates: listed in 16-column cells, then the line again
    s.send("zq_\t")
    s.expect(b"zq_\r\nzq_alpha        zq_beta\r\n" + PROMPT + b"zq_")
    s.send(b"\x03")
    s.expect(b"\r\n" + PROMPT)
    # the keyword at the start of a line
    s.send("impo\t")
    s.expect(b"import ")
    s.send("sy\t")
    s.expect(b"sys")
    s.send("\r")
    s.expect(b"\r\n" + PROMPT)
    # attributes: the common part first, then the list
    s.send("sys.ver\t")
    s.expect(b"sys.version")
    s.send("\t")
    s.expect(b"\r\nversion         version_info\r\n" + PROMPT + b"sys.version")
    s.send("_info[0]\r")
    s.expect(b"_info[0]\r\n3\r\n" + PROMPT)
    # TAB after white space inserts four spaces
    s.send("x = \t")
    s.expect(b"x =     ")
    s.send("1\r")
    s.expect(b"1\r\n" + PROMPT)
    enter_line(s, "x", b"1\r\n")
    s.expect_quiet()


def continuation_with_auto_indent(s):
    start(s)
    s.send("def f(x):\r")
    s.expect(b"def f(x):\r\n" + MORE + b"    ")
    s.send("if x:\r")
    s.expect(b"if x:\r\n" + MORE + b"        ")
    s.send("return 2 * x\r")
    s.expect(b"return 2 * x\r\n" + MORE + b"        ")
    # backspace over indentation removes a level at a time
    s.send(b"\x7f")
    s.expect(b"\b\b\b\b\x1b[K")
    s.send("return -1\r")
    s.expect(b"return -1\r\n" + MORE + b"    ")
    s.send(b"\x7f")
    s.expect(b"\b\b\b\b\x1b[K")
    s.send("\r")  # an empty line ends the statement
    s.expect(b"\r\n" + PROMPT)
    enter_line(s, "f(21), f(0)", b"(42, -1)\r\n")
    # Enter on blank lines: the first keeps the indentation, the second ends it
    s.send("for i in range(3):\r")
    s.expect(b"for i in range(3):\r\n" + MORE + b"    ")
    s.send("print(i)\r")
    s.expect(b"print(i)\r\n" + MORE + b"    ")
    s.send("\r")
    s.expect(b"\r\n" + MORE + b"    ")
    s.send("\r")
    s.expect(b"\r\n" + MORE)
    s.send("\r")
    s.expect(b"\r\n0\r\n1\r\n2\r\n" + PROMPT)


def pasted_indentation(s):
    start(s)
    s.send("if 1:\r")
    s.expect(b"if 1:\r\n" + MORE + b"    ")
    # a space right after the automatic indentation takes its place
    s.send(" ")
    s.expect(b"\b\b\b")
    s.send("   y = 5\r")
    s.expect(b"   y = 5\r\n" + MORE)  # and auto-indentation is off now
    s.send("\r")
    s.expect(b"\r\n" + PROMPT)
    enter_line(s, "y", b"5\r\n")


def continuation_rules(s):
    start(s)
    s.send("x = (1,\r")
    s.expect(b"x = (1,\r\n" + MORE)
    s.send("2)\r")
    s.expect(b"2)\r\n" + PROMPT)
    s.send('t = """a\r')
    s.expect(b't = """a\r\n' + MORE)
    s.send('b"""\r')
    s.expect(b'b"""\r\n' + PROMPT)
    s.send("u = 1 + \\\r")
    s.expect(b"u = 1 + \\\r\n" + MORE)
    s.send("2\r")
    s.expect(b"2\r\n" + PROMPT)
    enter_line(s, "x, t, u", b"((1, 2), 'a\\nb', 3)\r\n")
    s.send("s = 'abc\r")  # an open single-quoted string does not continue
    s.expect(b"s = 'abc\r\n")
    s.expect_until(b"SyntaxError")
    s.expect_until(PROMPT)
    # CTRL-C abandons a statement; CTRL-D runs what has been typed
    s.send("while True:\r")
    s.expect(b"while True:\r\n" + MORE + b"    ")
    s.send(b"\x03")
    s.expect(b"\r\n" + PROMPT)
    s.send("(1 +\r")
    s.expect(b"(1 +\r\n" + MORE)
    s.send("2\r")
    s.expect(b"2\r\n" + MORE)
    s.send(b"\x04")
    s.expect_until(b"SyntaxError")
    s.expect_until(PROMPT)


def paste_mode(s):
    start(s)
    s.send(b"\x05")
    s.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
    s.send("a = 1\rif a:\r    print('pasted', a)\ra + 1\r")
    s.expect(b"a = 1\r\n=== if a:\r\n===     print('pasted', a)\r\n=== a + 1\r\n=== ")
    s.send(b"\x04")
    s.expect(b"\r\npasted 1\r\n2\r\n" + PROMPT)
    # CTRL-C throws the paste away
    s.send(b"\x05")
    s.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
    s.send("a = 99\r\x03")
    s.expect(b"a = 99\r\n=== \r\n" + PROMPT)
    enter_line(s, "a", b"1\r\n")


def control_keys(s):
    start(s)
    # CTRL-C at the prompt: a new line, whatever was typed
    s.send("1 + ")
    s.expect(b"1 + ")
    s.send(b"\x03")
    s.expect(b"\r\n" + PROMPT)
    # CTRL-D and CTRL-B are ignored once something is typed
    s.send(b"7\x04\x02\r")
    s.expect(b"7\r\n7\r\n" + PROMPT)
    # LF does not end a line
    s.send(b"8\n9\r")
    s.expect(b"89\r\n89\r\n" + PROMPT)
    # CTRL-L clears the screen and draws the line again
    s.send(b"ab" + LEFT + b"\x0c")
    s.expect(b"ab\b\x1b[;H\x1b[2J" + PROMPT + b"ab\b")
    s.send(b"\x03")
    s.expect(b"\r\n" + PROMPT)
    # CTRL-B at an empty line: the banner again
    s.send(b"\x02")
    s.expect(b"\r\n" + BANNER + PROMPT)
    # an exception is reported and the REPL goes on
    s.send("1/0\r")
    s.expect(b"1/0\r\nTraceback (most recent call last):\r\n"
             b'  File "<stdin>", line 1, in <module>\r\nZeroDivisionError: division by zero\r\n' + PROMPT)
    # CTRL-D at an empty line: a soft reset, which ends the host program
    s.send(b"\x04")
    s.expect(b"\r\n")
    if s.wait_exit() != 0:
        raise AssertionError("exit status %r" % s.status)


def utf8_input(s):
    start(s)
    s.send(b"s='")
    s.expect(b"s='")
    s.send(b"\xc3")  # half a character: nothing is echoed yet
    s.expect_quiet()
    s.send(b"\xa9")
    s.expect(b"\xc3\xa9")
    s.send(b"'" + LEFT + LEFT)  # Left steps over the whole character
    s.expect(b"'\b\b")
    s.send(b"\xe2\x82\xac")
    s.expect(b"\xe2\x82\xac\xc3\xa9'\b\b")
    s.send(RIGHT + b"\x7f")  # Backspace removes both bytes of the character
    s.expect(b"\xc3\xa9\b\x1b[K'\b")
    s.send("\r")
    s.expect(b"\r\n" + PROMPT)
    enter_line(s, "len(s), s", b"(1, '\xe2\x82\xac')\r\n")


def system_exit(s):
    start(s)
    enter_line(s, "import sys")
    s.send("sys.exit(3)\r")
    s.expect(b"sys.exit(3)\r\n")
    if s.wait_exit() != 3:
        raise AssertionError("exit status %r" % s.status)


@on("pipe")
def friendly_repl_on_a_pipe(s):
    start(s)
    s.send("print('piped')\r")
    s.expect(b"print('piped')\r\npiped\r\n" + PROMPT)
    # input that ends in the middle of a line enters it, then ends the program
    s.send("6*7")
    s.close_input()
    s.expect(b"6*7\r\n42\r\n" + PROMPT)
    if s.wait_exit() != 0:
        raise AssertionError("exit status %r" % s.status)


SCENARIOS = [
    edit_with_arrows,
    backspace_and_delete,
    home_and_end,
    history_recall,
    history_keeps_eight,
    tab_completion,
    continuation_with_auto_indent,
    pasted_indentation,
    continuation_rules,
    paste_mode,
    control_keys,
    utf8_input,
    system_exit,
    friendly_repl_on_a_pipe,
]

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))

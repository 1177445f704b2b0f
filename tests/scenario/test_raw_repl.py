#!/usr/bin/env python3
"""The raw REPL as a host tool drives it, over pipes and over a pseudo-terminal.

    test_raw_repl.py ORVANE [SCENARIO...]

The tool enters with CTRL-A, sends code and CTRL-D, and reads "OK", the
output, 0x04, the error text and 0x04 again; raw paste adds the "R" answer,
the window size and a 0x01 for every window of source the board has taken.
"""

import sys

from console import BANNER, RAW_BANNER, ScenarioFailure, main, on

PROMPT = b">>> "
EOT = b"\x04"


def enter_raw(s):
    s.expect(BANNER + PROMPT, "banner and prompt")
    s.send(b"\x01")
    s.expect(b"\r\n" + RAW_BANNER, "raw REPL banner")


def run(s, code, output, error=b""):
    """One exchange: code and CTRL-D, then OK, output, 0x04, error, 0x04, '>'."""
    s.send(code + EOT)
    s.expect(b"OK" + output + EOT + error + EOT + b">", "running %r" % code)


def zero_division(line):
    return (b'Traceback (most recent call last):\r\n  File "<stdin>", line %d, in <module>\r\n'
            b"ZeroDivisionError: division by zero\r\n" % line)


@on("pipe")
def exchange(s):
    enter_raw(s)
    run(s, b"print(1)", b"1\r\n")
    run(s, b"1/0", b"", zero_division(1))
    # the code is a module: several lines, expressions are not printed
    run(s, b"x = 6\r\nx * 7\nprint(x * 7)\n", b"42\r\n")
    run(s, b"print(x)", b"6\r\n")
    # nothing is echoed; CTRL-C empties the line typed so far
    s.send(b"print(")
    s.expect_quiet()
    s.send(b"\x03")
    run(s, b"print('clean')", b"clean\r\n")
    run(s, b"import sys\nsys.stdout.write('no newline')", b"no newline")
    s.send(b"def f(:\n" + EOT)
    s.expect(b"OK" + EOT)
    s.expect_until(b"SyntaxError: invalid syntax\r\n")
    s.expect(EOT + b">")
    # CTRL-A without a raw-paste request: the banner again
    s.send(b"\x01")
    s.expect(RAW_BANNER)
    s.close_input()
    if s.wait_exit() != 0:
        raise ScenarioFailure("exit status %r" % s.status)


@on("pipe")
def soft_reset_and_leaving(s):
    enter_raw(s)
    run(s, b"kept = 1", b"")
    # CTRL-D on an empty line: a soft reset, straight back into the raw REPL
    s.send(EOT)
    s.expect(b"OK\r\nsoft reboot\r\n" + RAW_BANNER)
    s.send(b"print(kept)" + EOT)
    s.expect(b"OK" + EOT)
    s.expect_until(b"NameError: name 'kept' isn't defined\r\n")
    s.expect(EOT + b">")
    # SystemExit ends the raw REPL as a soft reset does
    s.send(b"import sys\nsys.exit(5)" + EOT)
    s.expect(b"OK" + EOT + EOT + b"soft reboot\r\n" + RAW_BANNER)
    # CTRL-B: back to the friendly REPL, in a fresh interpreter
    s.send(b"\x02")
    s.expect(b"\r\n" + BANNER + PROMPT)
    s.send(b"\x04")
    s.expect(b"\r\n")
    if s.wait_exit() != 0:
        raise ScenarioFailure("exit status %r" % s.status)


def raw_paste_send(s, source):
    """Sends source under the board's flow control: one window, then 0x01 each."""
    s.send(b"\x05A\x01")
    s.expect(b"R\x01\x80\x00\x01", "raw paste accepted, window 128")
    credit = 128
    while source:
        if credit == 0:
            s.expect(b"\x01", "the next window")
            credit = 128
        n = min(credit, len(source))
        s.send(source[:n])
        source = source[n:]
        credit -= n
    return credit


@on("pipe")
def raw_paste(s):
    enter_raw(s)
    # 3 windows and a bit: the board grants each next window after taking one
    lines = [b"v%03d = %d\n" % (i, i) for i in range(40)]
    source = b"".join(lines) + b"print(sum([v000, v010, v039]))\n"
    assert 384 < len(source) < 512
    credit = raw_paste_send(s, source)
    s.send(EOT)
    s.expect(EOT + b"49\r\n" + EOT + EOT + b">", "end of the paste and its output")
    s.expect_quiet()
    # an error in the pasted code: 0x04 on CTRL-D, 0x04, the error, 0x04
    raw_paste_send(s, b"x = 1\n1/0\n")
    s.send(EOT)
    s.expect(EOT + EOT + zero_division(2) + EOT + b">")
    # a syntax error ends the transfer early: the rest is read and dropped
    s.send(b"\x05A\x01")
    s.expect(b"R\x01\x80\x00\x01")
    s.send(b"def (\nprint('dropped')\n" + EOT)
    s.expect(EOT + EOT)
    s.expect_until(b"SyntaxError: invalid syntax\r\n")
    s.expect(EOT + b">")
    # CTRL-C from the host cancels: KeyboardInterrupt
    s.send(b"\x05A\x01")
    s.expect(b"R\x01\x80\x00\x01")
    s.send(b"print('never')\n\x03")
    s.expect(EOT + EOT)
    s.expect_until(b"KeyboardInterrupt")
    s.expect_until(EOT + b">")
    # a request the board does not know is refused
    s.send(b"\x05B\x01")
    s.expect(b"R\x00>")
    run(s, b"print(v039)", b"39\r\n")
    assert credit >= 0


def raw_repl_on_a_terminal(s):
    enter_raw(s)
    run(s, b"print('tty')", b"tty\r\n")
    s.send(b"\x05A\x01")
    s.expect(b"R\x01\x80\x00\x01")
    s.send(b"print(2 ** 10)\n" + EOT)
    s.expect(EOT + b"1024\r\n" + EOT + EOT + b">")
    s.send(b"\x02")
    s.expect(b"\r\n" + BANNER + PROMPT)


def interrupting_a_running_program(s):
    """A tool stops a program that does not end with CTRL-C (on a terminal)."""
    enter_raw(s)
    s.send(b"n = 0\nwhile True:\n  n += 1\n" + EOT)
    s.expect(b"OK")
    s.expect_quiet(0.3)  # still running
    s.send(b"\x03")
    s.expect(EOT + b'Traceback (most recent call last):\r\n  File "<stdin>", line 3, in <module>\r\n'
             b"KeyboardInterrupt: \r\n" + EOT + b">")
    run(s, b"print(n > 0)", b"True\r\n")


SCENARIOS = [exchange, soft_reset_and_leaving, raw_paste, raw_repl_on_a_terminal, interrupting_a_running_program]

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))

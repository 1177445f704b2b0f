#!/usr/bin/env python3
"""Safe mode on the simulated board: the reset button during the boot window,
faults while code runs (an illegal instruction, a bad memory access, a failed
assertion, a non-local exit without handler, an overwritten stack guard),
safemode.py, and the reset that leaves safe mode again.

    test_board_safe_mode.py LUMARO [--sanitized ON|OFF] [SCENARIO...]

The faults come from the board's hidden test hook: with LUMARO_TEST_FAULT set
in its environment, SIGUSR2 makes the main thread fault (ports/host/board_args.h).
Under the sanitizers a bad memory access is the sanitizer's to report, so
that case runs only in the plain build.
"""

import os
import signal
import sys
import time

from board import (DONE, LINE_CLEAR, PROMPT, SAFE_PROMPT_HEAD, SAFE_PROMPT_TAIL, VERSION_LINES, Failure,
                   check_clean, copy_template, put, run_scenarios, with_board)

CRASH = b"Lumaro core code crashed hard. Whoops!\r\n"
ISSUES = b"\r\nPlease file an issue with your program at "
BUSY = "print('busy')\nwhile True:\n    pass\n"


def safe_prompt(reason, crash=False):
    """The wait prompt in safe mode, up to the issue address for a crash."""
    if crash:
        return SAFE_PROMPT_HEAD + CRASH + reason + ISSUES
    return SAFE_PROMPT_HEAD + reason + b"\r\n" + SAFE_PROMPT_TAIL


def expect_normal_boot_after_reset(b, output):
    b.reset()
    b.expect_until(VERSION_LINES)
    b.expect(LINE_CLEAR + b"code.py output:\r\n" + output, "code.py runs again after the reset")


def reset_option_in_the_boot_window(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/safemode.py", "print('safemode.py ran')\n")

    def body(b):
        # The user's reset skips safemode.py, boot.py and code.py.
        text = b.expect_until(safe_prompt(b"You pressed the reset button during boot."))
        if b"output:" in text or b"Hello" in text:
            raise Failure("a program ran in safe mode: %r" % text)
        b.expect_quiet()
        # Pressing reset again leaves safe mode: the option only acts after power-up.
        expect_normal_boot_after_reset(b, b"Hello World!\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body, args=["--reset-at-boot"])


def reset_button_in_and_after_the_boot_window(lumaro, d, template):
    img = copy_template(template, d)

    def body(b):
        # The window opens right after the first line clear and lasts a second.
        b.expect(LINE_CLEAR)
        time.sleep(0.2)
        b.reset()
        b.expect_until(safe_prompt(b"You pressed the reset button during boot."))
        # After the window a reset is an ordinary one.
        expect_normal_boot_after_reset(b, b"Hello World!\r\n" + DONE + PROMPT)
        b.reset()
        b.expect_until(VERSION_LINES)
        b.expect(LINE_CLEAR + b"code.py output:\r\nHello World!\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)


# (fault, what the console shows before the reset, the explanation)
FAULTS = [
    ("ill", b"", b"Hard fault: memory access or instruction error."),
    ("segv", b"", b"Hard fault: memory access or instruction error."),
    ("assert", b"Assertion 'fault requested' failed, at file ", b"Hard fault: memory access or instruction error."),
    ("nlr", b"", b"NLR jump failed. Likely memory corruption."),
]


def stack_guard_overwritten(lumaro, d, template):
    """The guard word is checked after each subscript: an overrun ends in safe mode."""
    img = copy_template(template, d)
    put(img, "/code.py", "x = [0]\nprint('busy')\nwhile True:\n    x[0]\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\nbusy\r\n")
        b.signal(signal.SIGUSR2)
        b.expect_until(safe_prompt(b"Stack overflow. Increase stack size."))
        expect_normal_boot_after_reset(b, b"busy\r\n")
    with_board(lumaro, img, body, env={"LUMARO_TEST_FAULT": "stack"})


def fault(kind, before, reason):
    def scenario(lumaro, d, template):
        img = copy_template(template, d)
        put(img, "/code.py", BUSY)

        def body(b):
            b.expect_until(LINE_CLEAR + b"code.py output:\r\nbusy\r\n")
            time.sleep(0.1)
            b.signal(signal.SIGUSR2)
            if before:
                b.expect(before, "the assertion's report")
            text = b.expect_until(safe_prompt(reason, crash=True))
            if b"busy" in text:
                raise Failure("code.py ran in safe mode: %r" % text)
            # The reason is consumed by one boot: a reset boots normally.
            expect_normal_boot_after_reset(b, b"busy\r\n")
        with_board(lumaro, img, body, env={"LUMARO_TEST_FAULT": kind})
        check_clean(img)
    scenario.__name__ = "fault_" + kind
    return scenario


def safemode_py_runs_and_its_error_counts(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", BUSY)
    put(img, "/safemode.py", "print('in safemode.py')\nraise OSError('no luck')\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\nbusy\r\n")
        b.signal(signal.SIGUSR2)
        b.expect_until(LINE_CLEAR + b"safemode.py output:\r\nin safemode.py\r\n")
        b.expect_until(b"OSError: no luck\r\n")
        # The error replaces the fault as the reason; boot.py and code.py stay off.
        text = b.expect_until(safe_prompt(b"Error in safemode.py."))
        if b"busy" in text:
            raise Failure("code.py ran in safe mode: %r" % text)
    with_board(lumaro, img, body, env={"LUMARO_TEST_FAULT": "ill"})


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    lumaro = os.path.abspath(args.pop(0))
    sanitized = False
    if args[:1] == ["--sanitized"]:
        sanitized = args[1].upper() in ("ON", "1", "TRUE", "YES")
        args = args[2:]
    faults = [f for f in FAULTS if not (sanitized and f[0] == "segv")]
    scenarios = [reset_option_in_the_boot_window, reset_button_in_and_after_the_boot_window,
                 safemode_py_runs_and_its_error_counts, stack_guard_overwritten] + [fault(*f) for f in faults]
    chosen = [s for s in scenarios if not args or s.__name__ in args]
    return run_scenarios(chosen, lumaro)


if __name__ == "__main__":
    sys.exit(main())

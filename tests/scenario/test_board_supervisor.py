#!/usr/bin/env python3
"""The supervisor module on the simulated board: the state it sets survives
the end of the run and steers the board (auto-reload and its prompt, the
status LED's brightness, the status bar's titles), settings come typed from
the drive's settings.toml, the counter starts near its wrap, and safe mode
shows its reason.

    test_board_supervisor.py LUMARO [SCENARIO...]

Each scenario boots its own board on a pseudo-terminal over its own copy of a
drive image (see board.py); status-bar titles are checked apart from the text.
"""

import sys

from board import (DONE, LINE_CLEAR, PROMPT, REPL_PROMPT, SAFE_PROMPT_TAIL, VERSION_LINES, Failure, copy_template,
                   put, scenario_main, with_board)

PROMPT_OFF = (LINE_CLEAR + b"Auto-reload is off.\r\n"
              b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")
SOFT_REBOOT = b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\n"


def state_outlives_the_run(lumaro, d, template):
    """Auto-reload and brightness set in one run are what the next run sees."""
    img = copy_template(template, d)
    put(img, "/code.py",
        "import supervisor\n"
        "rt = supervisor.runtime\n"
        "print(rt.run_reason, rt.autoreload, rt.rgb_status_brightness)\n"
        "if rt.run_reason == supervisor.RunReason.STARTUP:\n"
        "    print(0x1FFF0000 <= supervisor.ticks_ms() < 0x1FFF0000 + 15000)\n"
        "    rt.autoreload = False\n"
        "    rt.rgb_status_brightness = 7\n"
        "else:\n"
        "    rt.autoreload = True\n")

    def body(b):
        b.expect_until(VERSION_LINES)
        b.expect(LINE_CLEAR + b"code.py output:\r\nsupervisor.RunReason.STARTUP True 255\r\nTrue\r\n" + DONE +
                 PROMPT_OFF, "auto-reload switched off by the program")
        b.send(b"\x04")
        b.expect(SOFT_REBOOT + b"supervisor.RunReason.REPL_RELOAD False 7\r\n" + DONE + PROMPT,
                 "the next run sees the switch and the level, and turns auto-reload on again")
        b.expect_quiet()
    with_board(lumaro, img, body)


def status_bar_console_switch(lumaro, d, template):
    """With status_bar.console off no title is written, in later runs too;
    switching it on again writes the status at once."""
    img = copy_template(template, d)
    put(img, "/code.py",
        "import supervisor\n"
        "print(supervisor.status_bar.console)\n"
        "supervisor.status_bar.console = False\n")

    def body(b):
        b.boot(b"True\r\n")
        b.expect_quiet()
        # The start of code.py, then the clear made by switching off.
        if len(b.titles) != 2 or not b.titles[0].startswith(b"code.py | ") or b.titles[1] != b"":
            raise Failure("titles of the first run: %r" % b.titles)
        b.send(b"\x04")
        b.expect(SOFT_REBOOT + b"False\r\n" + DONE + PROMPT)
        b.enter_repl()
        b.repl_line("import supervisor", b"")
        b.expect_quiet()
        if len(b.titles) != 2:
            raise Failure("titles while the console flag is off: %r" % b.titles[2:])
        b.repl_line("supervisor.status_bar.console = True", b"")
        b.expect_quiet()
        # The empty title first: a status was written before, so it is cleared.
        later = b.titles[2:]
        if len(later) != 2 or later[0] != b"" or not later[1].startswith(b"REPL | "):
            raise Failure("titles after switching the console back on: %r" % b.titles[2:])
    with_board(lumaro, img, body)


def settings_come_typed_from_the_drive(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/settings.toml",
        "NAME = \"caf\\u00e9 board\"\nON = true\nCOUNT = 0x20\nRATE = -2.5\nWORDS = hello world  # unquoted\n"
        "[section]\nLATER = 1\n")
    put(img, "/code.py",
        "import supervisor\n"
        "g = supervisor.get_setting\n"
        "print(repr(g('NAME')), g('ON'), g('COUNT'), g('RATE'), g('LATER'), g('MISSING', 'dflt'))\n"
        "try:\n"
        "    g('WORDS')\n"
        "except ValueError as e:\n"
        "    print('ValueError', e)\n")

    def body(b):
        b.boot("'caf\u00e9 board' True 32 -2.5 None dflt\r\nValueError Invalid value\r\n".encode())
    with_board(lumaro, img, body)


def safe_mode_reason_in_safe_mode(lumaro, d, template):
    """Safe mode by the reset in the boot window: the REPL sees the reason."""
    img = copy_template(template, d)

    def body(b):
        b.expect_until(SAFE_PROMPT_TAIL)
        b.enter_repl()
        b.repl_line("import supervisor", b"")
        b.repl_line("print(supervisor.runtime.safe_mode_reason, supervisor.runtime.autoreload)",
                    b"supervisor.SafeModeReason.USER False\r\n")
        b.repl_line("print(supervisor.runtime.safe_mode_reason is supervisor.SafeModeReason.USER)", b"True\r\n")
    with_board(lumaro, img, body, args=["--reset-at-boot"])


SCENARIOS = [state_outlives_the_run, status_bar_console_switch, settings_come_typed_from_the_drive,
             safe_mode_reason_in_safe_mode]


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, SCENARIOS))

#!/usr/bin/env python3
"""Hostile programs and memory settings on the simulated board.

    test_board_hostile.py LUMARO [SCENARIO...]

Each hostile code.py must end in its error report, "Code done running." and
the prompt; the REPL must then work, and the drive must come out intact (its
code.py unchanged, fsck.fat content). The heap and stack sizes of
/settings.toml: a malformed value is reported and the default used, 0, a
negative or a too-large value silently take the default, and a larger Python
stack lets a program recurse deeper.
"""

import concurrent.futures
import re
import sys

from board import (DONE, LINE_CLEAR, PROMPT, VERSION_LINES, Failure, check_clean, copy_template,
                   get, put, scenario_main, with_board)

# (name, code.py, a pattern the report must match[, settings.toml])
HOSTILE = [
    ("infinite_recursion", b"def f(n):\n    return f(n + 1)\n\nf(0)\n",
     rb'Traceback \(most recent call last\):\r\n  File "code.py", line 4, in <module>\r\n'
     rb'(  File "code.py", line 2, in f\r\n)+RuntimeError: pystack exhausted\r\n$'),
    ("heap_exhaustion", b"keep = []\nwhile True:\n    keep.append(bytearray(4096))\n",
     rb'  File "code.py", line 3, in <module>\r\nMemoryError: memory allocation failed, allocating 4096 bytes\r\n$'),
    # With a Python stack this large, the C stack's depth check stops the recursion.
    ("recursion_on_a_big_stack", b"def f(n):\n    return f(n + 1)\n\nf(0)\n",
     rb'  File "code.py", line 2, in f\r\nRuntimeError: maximum recursion depth exceeded\r\n$',
     "LUMARO_PYSTACK_SIZE = 600000\n"),
    ("utf16_file", "print('saved as UTF-16')\n".encode("utf-16"),
     rb'  File "code.py", line 1\r\nSyntaxError: [^\r\n]+\r\n$'),
    ("binary_garbage", bytes(range(256)) * 4,
     rb'  File "code.py", line \d+\r\n(SyntaxError|IndentationError): [^\r\n]+\r\n$'),
    ("not_python", b"This is a shopping list:\n- eggs\n- milk\n",
     rb'  File "code.py", line 1\r\nSyntaxError: invalid syntax\r\n$'),
    # This interpreter runs no __del__ of Python classes: the program simply ends.
    ("raise_in_del", b"import gc\nclass A:\n    def __del__(self):\n        raise ValueError('from __del__')\n"
                     b"for i in range(100):\n    A()\ngc.collect()\nprint('after')\n",
     rb'^after\r\n$'),
]


def hostile(name, program, report, settings=None):
    def scenario(lumaro, d, template):
        img = copy_template(template, d)
        put(img, "/code.py", program)
        if settings:
            put(img, "/settings.toml", settings)

        def body(b):
            b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
            text = b.expect_until(DONE + PROMPT, timeout=30)[:-len(DONE + PROMPT)]
            if not re.search(report, text):
                raise Failure("report %r" % text[-400:])
            # The board is alive: the REPL runs code.
            b.enter_repl()
            b.repl_line("sum(range(10))", b"45\r\n")
        with_board(lumaro, img, body)
        if get(img, "/code.py") != program:
            raise Failure("code.py changed on the drive")
        check_clean(img)
    scenario.__name__ = name
    return scenario


DEPTH = b"def d(n):\n    try:\n        return d(n + 1)\n    except RuntimeError:\n        return n\n\nprint(d(0))\n"


def run_with_settings(lumaro, d, template, settings, name):
    """code.py's printed depth, and what the console showed before code.py."""
    img = copy_template(template, d, name + ".img")
    put(img, "/code.py", DEPTH)
    put(img, "/settings.toml", settings)

    def body(b):
        before = b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        depth = b.expect_until(DONE + PROMPT)[:-len(DONE + PROMPT)]
        return int(depth), VERSION_LINES.split(before)[-1][:-len(b"code.py output:\r\n")]
    return with_board(lumaro, img, body)


def memory_settings(lumaro, d, template):
    default_depth, quiet = run_with_settings(lumaro, d, template, "", "default")
    if quiet != LINE_CLEAR:
        raise Failure("console before code.py: %r" % quiet)
    deeper, _ = run_with_settings(lumaro, d, template, "LUMARO_PYSTACK_SIZE = 16384\n", "deeper")
    if not deeper > 4 * default_depth:
        raise Failure("depth %d with a 16 KiB stack, %d by default" % (deeper, default_depth))
    report = (b"An error occurred while retrieving 'LUMARO_HEAP_START_SIZE':\r\nInvalid format\r\n" +
              LINE_CLEAR)
    cases = [
        # (settings, what the console shows before code.py)
        ("LUMARO_PYSTACK_SIZE = 0\nLUMARO_HEAP_START_SIZE = 0\n", LINE_CLEAR),
        ("LUMARO_PYSTACK_SIZE = -2048\nLUMARO_HEAP_START_SIZE = -1\n", LINE_CLEAR),
        ("LUMARO_PYSTACK_SIZE = 100000000\nLUMARO_HEAP_START_SIZE = 100000000\n", LINE_CLEAR),
        ("LUMARO_HEAP_START_SIZE = 64k\n", report),
        ("LUMARO_HEAP_START_SIZE = 1\n", LINE_CLEAR),
        ("LUMARO_HEAP_START_SIZE = 0x10000\n", LINE_CLEAR),
    ]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        runs = pool.map(lambda c: run_with_settings(lumaro, d, template, c[1][0], "case%d" % c[0]),
                        enumerate(cases))
        for (settings, shown), (depth, console) in zip(cases, runs):
            if depth != default_depth or console != shown:
                raise Failure("with %r: depth %d (default %d), console %r" %
                              (settings, depth, default_depth, console))


SCENARIOS = [hostile(*h) for h in HOSTILE] + [memory_settings]


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, SCENARIOS))

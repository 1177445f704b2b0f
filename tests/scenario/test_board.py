#!/usr/bin/env python3
"""The simulated board's program cycle, used as a person with the board would:
boot, code.py and its report, the prompt, the REPL, CTRL-D reloads, boot.py
and boot_out.txt, the choice of the program file, sys.exit() and the next-code
configuration.

    test_board.py LUMARO [SCENARIO...]

Each scenario boots its own board on a pseudo-terminal over its own copy of
a drive image (prepared and read back with mtools) and checks the console's
bytes; status-bar titles are checked apart from the text (see board.py).
"""

import os
import re
import sys
import time

from board import (DONE, LINE_CLEAR, PROMPT, REPL_PROMPT, VERSION_LINES, Board, Failure, check_clean,
                   copy_template, get, names, put, delete, scenario_main, tool, with_board)

TRUNCATED = b"[truncated due to length]\n"


def first_boot_creates_the_drive(lumaro, d, template):
    """No drive file: the board formats one in the current directory and runs its code.py."""
    b = Board(lumaro, cwd=d)
    try:
        b.expect(LINE_CLEAR + LINE_CLEAR, "line clears before the boot lines")
        version = b.expect_until(VERSION_LINES)
        if not VERSION_LINES.fullmatch(version):
            raise Failure("text before the version lines: %r" % version)
        b.expect(LINE_CLEAR + b"code.py output:\r\nHello World!\r\n" + DONE + PROMPT)
        b.expect_quiet()
        titles = b.titles
        if len(titles) != 2 or not titles[0].startswith(b"code.py | ") or not titles[1].startswith(b"Done | "):
            raise Failure("status bar titles %r" % titles)
    finally:
        b.kill()
    img = os.path.join(d, "lumaro_drive.img")
    have = names(img)
    for want in ["code.py", "lib", "settings.toml", "boot_out.txt", ".fseventsd", ".metadata_never_index",
                 ".Trashes", ".Trash-1000"]:
        if want not in have:
            raise Failure("%s missing from the new drive: %r" % (want, have))
    label = tool(["mlabel", "-s", "-i", img, "::"]).stdout
    if b"LUMARO" not in label:
        raise Failure("drive label: %r" % label)
    if get(img, "/code.py") != b'print("Hello World!")\n':
        raise Failure("code.py of a new drive: %r" % get(img, "/code.py"))
    # boot_out.txt holds what the console showed while boot.py would run.
    if get(img, "/boot_out.txt") != version:
        raise Failure("boot_out.txt %r, console %r" % (get(img, "/boot_out.txt"), version))
    check_clean(img)


# Which file runs: (files on the drive, the one that runs or None, the warning).
FILE_CHOICES = [
    (["code.py", "main.py"], "code.py", False),
    (["code.txt", "code.py", "main.py"], "code.txt", False),
    (["main.py", "main.txt"], "main.py", False),
    (["main.txt"], "main.txt", False),
    (["code.py.txt", "main.py.py"], "code.py.txt", True),
    (["main.py.py", "notes.py"], "main.py.py", True),
    (["notes.py"], None, False),
]


def file_choice(files, runs, warning):
    def scenario(lumaro, d, template):
        img = copy_template(template, d)
        delete(img, "/code.py")
        for name in files:
            put(img, "/" + name, "print(%r)\n" % name)

        def body(b):
            b.expect_until(VERSION_LINES)
            if runs is None:
                want = DONE + PROMPT
            else:
                want = LINE_CLEAR + b"%s output:\r\n%s\r\n" % (runs.encode(), runs.encode())
                if warning:
                    want += b"WARNING: Your code filename has two extensions\r\n"
                want += DONE + PROMPT
            b.expect(want, "with %s on the drive" % ", ".join(files))
            b.expect_quiet()
        with_board(lumaro, img, body)
    scenario.__name__ = "file_choice_" + "_".join(f.replace(".", "") for f in files)
    return scenario


def keys_enter_the_repl_and_ctrl_d_reloads(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "import supervisor\nprint(supervisor.runtime.run_reason)\n")
    put(img, "/repl.py", "print('from repl.py')\nanswer = 42\n")

    def body(b):
        b.boot(b"supervisor.RunReason.STARTUP\r\n")
        # Any key but CTRL-D: the REPL, with its own status, after repl.py.
        b.send("x")
        b.expect(LINE_CLEAR + b"repl.py output:\r\nfrom repl.py\r\n\r\n")
        b.expect_until(REPL_PROMPT)
        if not b.titles[-1].startswith(b"REPL | "):
            raise Failure("REPL status %r" % b.titles[-1:])
        b.repl_line("answer", b"42\r\n")
        # CTRL-D at an empty line: soft reboot and code.py again.
        b.send(b"\x04")
        b.expect(b"\r\nsoft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\nsupervisor.RunReason.REPL_RELOAD\r\n" +
                 DONE + PROMPT)
        # CTRL-D while waiting reloads without the REPL.
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\nsupervisor.RunReason.REPL_RELOAD\r\n" +
                 DONE + PROMPT)
        b.expect_quiet()
    with_board(lumaro, img, body)


def an_exception_is_reported_and_kept(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "import supervisor\ndef f():\n    raise ValueError('boom')\n\n"
                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n    f()\n"
                         "t = supervisor.get_previous_traceback()\n"
                         "print(None if t is None else t.replace('\\r\\n', '|').replace('\\n', '|'))\n")
    report = (b'Traceback (most recent call last):\r\n  File "code.py", line 6, in <module>\r\n'
              b'  File "code.py", line 3, in f\r\nValueError: boom\r\n')

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        b.expect(report + DONE + PROMPT)
        # The status names the innermost line, the file and the type.
        done_titles = [t for t in b.titles if b"@" in t]
        if not done_titles or not done_titles[-1].startswith(b"3@code.py ValueError | "):
            raise Failure("status after the error: %r" % b.titles)
        # An error at the REPL is not a program's: the report is kept through
        # the REPL for the next run to read.
        b.enter_repl()
        b.send("1/0\r")
        b.expect_until(b"ZeroDivisionError: division by zero\r\n" + REPL_PROMPT)
        b.send(b"\x04")
        b.expect(b"\r\nsoft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\n" +
                 report.replace(b"\r\n", b"|") + b"\r\n" + DONE + PROMPT)
        # That run ended normally: nothing is kept after it.
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\nNone\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)


def boot_py_output_goes_to_boot_out_txt(lumaro, d, template):
    img = copy_template(template, d)
    line = "x" * 597
    put(img, "/boot.py", "print(%r)\n" % line)  # 599 bytes of output with its line end

    def body(b):
        version = VERSION_LINES.search(b.expect_until(VERSION_LINES)).group(0)
        b.expect(LINE_CLEAR + b"boot.py output:\r\n" + line.encode() + b"\r\n", "boot.py's output on the console")
        b.expect_until(b"Hello World!\r\n" + DONE + PROMPT)
        # The console has it all; the capture is cut at 512 bytes.
        return version + LINE_CLEAR + b"boot.py output:\r\n" + line.encode() + b"\r\n"
    captured = with_board(lumaro, img, body)
    text = get(img, "/boot_out.txt")
    want = captured[:512 - len(TRUNCATED)] + TRUNCATED
    if len(captured) <= 512 or text != want or len(text) != 512:
        raise Failure("boot_out.txt (%d bytes) %r" % (len(text), text[-80:]))

    # The same output again: the file (and the whole drive) stays untouched.
    before = (os.stat(img).st_mtime_ns, open(img, "rb").read())
    time.sleep(0.02)

    def again(b):
        b.expect_until(VERSION_LINES)
        b.expect_until(b"Hello World!\r\n" + DONE + PROMPT)
        # A reset after the boot window boots normally: boot.py runs a third time.
        b.reset()
        b.expect_until(VERSION_LINES)
        b.expect_until(LINE_CLEAR + b"boot.py output:\r\n")
        b.expect_until(b"Hello World!\r\n" + DONE + PROMPT)
    with_board(lumaro, img, again)
    after = (os.stat(img).st_mtime_ns, open(img, "rb").read())
    if after != before:
        raise Failure("booting with the same boot.py output wrote the drive")
    check_clean(img)


def boot_out_txt_follows_a_changed_boot_py(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/boot.py", "print('first')\n")
    with_board(lumaro, img, lambda b: b.expect_until(b"Hello World!\r\n" + DONE + PROMPT))
    first = get(img, "/boot_out.txt")
    put(img, "/boot.py", "print('second')\n")
    with_board(lumaro, img, lambda b: b.expect_until(b"Hello World!\r\n" + DONE + PROMPT))
    second = get(img, "/boot_out.txt")
    if not first.endswith(b"boot.py output:\r\nfirst\r\n") or not second.endswith(b"boot.py output:\r\nsecond\r\n"):
        raise Failure("boot_out.txt %r then %r" % (first, second))
    check_clean(img)


def ctrl_c_stops_code_py(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "print('busy')\nwhile True:\n    pass\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\nbusy\r\n")
        time.sleep(0.1)
        # Typed ahead, then CTRL-C: the keys belong to the stopped program.
        b.send(b"ab\x03")
        report = b.expect_until(DONE + PROMPT)
        if not re.fullmatch(rb'Traceback \(most recent call last\):\r\n  File "code.py", line [23], in <module>\r\n'
                            rb'KeyboardInterrupt: \r\n' + re.escape(DONE + PROMPT), report):
            raise Failure("CTRL-C report %r" % report)
        b.expect_quiet()
        b.enter_repl()
    with_board(lumaro, img, body)


def sys_exit_goes_straight_to_the_repl(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "print('before')\nimport sys\nsys.exit()\nprint('after')\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        b.expect(b"before\r\n" + DONE + b"\r\n", "sys.exit() ends the run")
        banner = b.expect_until(REPL_PROMPT)
        if PROMPT in banner or b"Brenwick Lumaro" not in banner:
            raise Failure("between the run and the REPL: %r" % banner)
        b.repl_line("1 + 1", b"2\r\n")
    with_board(lumaro, img, body)


def next_code_file_is_used_once(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "import supervisor\nprint('code')\n"
                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                         "    supervisor.set_next_code_file('other.py')\n    supervisor.reload()\n")
    put(img, "/other.py", "import supervisor\nprint('other', supervisor.runtime.run_reason)\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        b.expect(b"code\r\n" + DONE + b"soft reboot\r\n" + LINE_CLEAR +
                 b"other.py output:\r\nother supervisor.RunReason.SUPERVISOR_RELOAD\r\n" + DONE + PROMPT)
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\ncode\r\n" + DONE + PROMPT,
                 "without sticky options the configuration is gone after one run")
    with_board(lumaro, img, body)


def next_code_file_sticky_on_success(lumaro, d, template):
    img = copy_template(template, d)
    put(img, "/code.py", "import supervisor\nprint('code')\n"
                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                         "    supervisor.set_next_code_file('other.py', sticky_on_success=True)\n"
                         "    supervisor.reload()\n")
    put(img, "/other.py", "import supervisor\nprint('other')\n"
                          "if supervisor.runtime.run_reason == supervisor.RunReason.REPL_RELOAD:\n"
                          "    raise ValueError('second')\n")
    other = LINE_CLEAR + b"other.py output:\r\nother\r\n"

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        b.expect(b"code\r\n" + DONE + b"soft reboot\r\n" + other + DONE + PROMPT)
        # Kept after the normal end: other.py again, which now fails ...
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + other)
        b.expect_until(b"ValueError: second\r\n" + DONE + PROMPT)
        # ... and an error is not what the configuration sticks to.
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\ncode\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)


def next_code_file_that_has_gone(lumaro, d, template):
    img = copy_template(template, d)
    # boot.py gives the drive to Python, so code.py can make and remove a file.
    put(img, "/boot.py", "import storage\nstorage.remount('/', readonly=False)\n")
    put(img, "/code.py", "import os, supervisor\nprint('code')\n"
                         "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                         "    with open('once.py', 'w') as f:\n        f.write('print(1)\\n')\n"
                         "    supervisor.set_next_code_file('once.py')\n    os.remove('once.py')\n"
                         "    supervisor.reload()\n")

    def body(b):
        b.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        b.expect(b"code\r\n" + DONE + b"soft reboot\r\nonce.py not found.\r\n" + LINE_CLEAR +
                 b"code.py output:\r\ncode\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)
    check_clean(img)


def raw_repl_stays_raw_across_soft_reboots(lumaro, d, template):
    img = copy_template(template, d)
    raw_banner = b"raw REPL; CTRL-B to exit\r\n>"

    def body(b):
        b.boot(b"Hello World!\r\n")
        b.enter_repl()
        b.send(b"\x01")
        b.expect(b"\r\n" + raw_banner, "CTRL-A: a new interpreter with the raw REPL")
        titles = len(b.titles)
        b.send(b"print(5)\x04")
        b.expect(b"OK5\r\n\x04\x04>")
        # A soft reboot in raw mode comes back to the raw REPL, running no code.
        b.send(b"\x04")
        b.expect(b"OK\r\nsoft reboot\r\n" + raw_banner)
        if len(b.titles) != titles:
            raise Failure("status titles during the raw REPL: %r" % b.titles[titles:])
        # CTRL-B: the friendly REPL again; its CTRL-D runs code.py.
        b.send(b"\x02")
        b.expect(b"\r\n")
        b.expect_until(REPL_PROMPT)
        b.send(b"\x04")
        b.expect(b"\r\nsoft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\nHello World!\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)


def exit_callbacks_and_python_mounts_end_with_the_run(lumaro, d, template):
    img = copy_template(template, d)
    tool(["mmd", "-i", img, "::/ram"])
    put(img, "/code.py", """import atexit, os, storage, supervisor
class RAMDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    dev = RAMDev(128)
    storage.VfsFat.mkfs(dev)
    storage.mount(storage.VfsFat(dev), '/ram')
    with open('/ram/x.txt', 'w') as f:
        f.write('on the RAM disk')
    os.chdir('/ram')
    print(os.getcwd(), open('x.txt').read())
    atexit.register(print, 'exit callback', 42)
else:
    print(os.getcwd(), sorted(os.listdir()))
    try:
        open('/ram/x.txt')
    except OSError:
        print('the RAM disk has gone')
""")

    def body(b):
        b.boot(b"/ram on the RAM disk\r\nexit callback 42\r\n")
        b.send(b"\x04")
        b.expect(b"soft reboot\r\n" + LINE_CLEAR + b"code.py output:\r\n")
        listing = b.expect_until(b"\r\n")
        if not listing.startswith(b"/ [") or b"'ram'" not in listing or b"'code.py'" not in listing:
            raise Failure("the next run starts in %r" % listing)
        b.expect(b"the RAM disk has gone\r\n" + DONE + PROMPT)
    with_board(lumaro, img, body)
    check_clean(img)


SCENARIOS = [first_boot_creates_the_drive, keys_enter_the_repl_and_ctrl_d_reloads,
             an_exception_is_reported_and_kept, ctrl_c_stops_code_py, boot_py_output_goes_to_boot_out_txt,
             boot_out_txt_follows_a_changed_boot_py, sys_exit_goes_straight_to_the_repl,
             next_code_file_is_used_once, next_code_file_sticky_on_success, next_code_file_that_has_gone,
             raw_repl_stays_raw_across_soft_reboots, exit_callbacks_and_python_mounts_end_with_the_run] + \
    [file_choice(*c) for c in FILE_CHOICES]


if __name__ == "__main__":
    sys.exit(scenario_main(__doc__, SCENARIOS))

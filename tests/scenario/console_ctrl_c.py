#!/usr/bin/env python3
"""CTRL-C and the terminal mode of the orvane console on a pseudo-terminal.

Each case starts a small supervisor process on a new pseudo-terminal; it runs
orvane there, watches the terminal's mode while orvane runs (raw mode seen?)
and reports, after orvane has ended, whether the mode is back to what it was
and how orvane ended. The cases:

  busy_loop       a `while True: pass` typed at the REPL is stopped by CTRL-C:
                  the KeyboardInterrupt traceback must arrive within a short
                  time, the prompt must come back, and CTRL-D then ends the
                  program normally with the terminal restored.
  sigterm, sighup the same REPL, killed by the signal while the terminal is in
                  raw mode: the terminal must be restored and the process end
                  by that signal.

Ends with the "N passed, N failed" line.
"""

import argparse
import os
import pty
import re
import select
import signal
import sys
import termios
import time

TIMEOUT = 10.0
# Generous for loaded or instrumented builds; a healthy build answers in a
# few milliseconds.
INTERRUPT_LATENCY_LIMIT = 0.25


class Failure(Exception):
    pass


def supervise(orvane):
    """The child side: run orvane on this terminal and report afterwards."""
    before = termios.tcgetattr(0)
    pid = os.fork()
    if pid == 0:
        os.execv(orvane, [orvane])
    os.write(1, b"[orvane pid %d]\n" % pid)
    raw_seen = False
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        mode = termios.tcgetattr(0)
        if not mode[3] & (termios.ICANON | termios.ECHO | termios.ISIG):
            raw_seen = True
        time.sleep(0.002)
    after = termios.tcgetattr(0)
    if os.WIFSIGNALED(status):
        how = "signal %d" % os.WTERMSIG(status)
    else:
        how = "exit %d" % os.WEXITSTATUS(status)
    report = "[report raw_seen=%d restored=%d %s]\n" % (raw_seen, after == before, how)
    os.write(1, report.encode())
    os._exit(0)


class Terminal:
    def __init__(self, orvane):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                supervise(orvane)
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.output = b""

    def send(self, data):
        os.write(self.fd, data)

    def read_until(self, marker, timeout=TIMEOUT):
        """Reads until marker (bytes, or a compiled pattern) has arrived;
        returns the time it was seen."""
        deadline = time.monotonic() + timeout
        while not self._has(marker):
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("no %r within %.1f s; got %r" % (marker, timeout, self.output[-300:]))
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise Failure("output ended before %r; got %r" % (marker, self.output[-300:]))
            self.output += chunk
        return time.monotonic()

    def _has(self, marker):
        if isinstance(marker, bytes):
            return marker in self.output
        return marker.search(self.output) is not None

    def orvane_pid(self):
        pattern = re.compile(rb"\[orvane pid (\d+)\]")
        self.read_until(pattern)
        return int(pattern.search(self.output).group(1))

    def report(self):
        pattern = re.compile(rb"\[report raw_seen=(\d) restored=(\d) ([^\]]*)\]")
        self.read_until(pattern)
        m = pattern.search(self.output)
        return {"raw_seen": m.group(1) == b"1", "restored": m.group(2) == b"1", "how": m.group(3).decode()}

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass


def busy_loop(orvane):
    t = Terminal(orvane)
    try:
        t.orvane_pid()
        t.read_until(b">>> ")
        t.send(b"while True: pass\r")
        t.read_until(b"... ")
        t.send(b"\r")
        time.sleep(0.3)  # well inside the loop
        mark = len(t.output)
        sent = time.monotonic()
        t.send(b"\x03")
        seen = t.read_until(b"KeyboardInterrupt")
        latency = seen - sent
        t.read_until(b">>> ")
        tail = t.output[mark:]
        if b"Traceback (most recent call last):\r\n" not in tail:
            raise Failure("no traceback before KeyboardInterrupt: %r" % tail)
        if latency > INTERRUPT_LATENCY_LIMIT:
            raise Failure("KeyboardInterrupt took %.1f ms" % (latency * 1000))
        t.send(b"\x04")
        r = t.report()
        if not r.get("raw_seen"):
            raise Failure("the terminal never went into raw mode")
        if not r.get("restored"):
            raise Failure("the terminal mode was not restored after a normal exit")
        if r["how"] != "exit 0":
            raise Failure("orvane ended with %s" % r["how"])
        return "interrupted after %.1f ms" % (latency * 1000)
    finally:
        t.close()


def killed_by(sig):
    def case(orvane):
        t = Terminal(orvane)
        try:
            pid = t.orvane_pid()
            t.read_until(b">>> ")
            time.sleep(0.05)  # let the supervisor see the raw mode
            os.kill(pid, sig)
            r = t.report()
            if not r.get("raw_seen"):
                raise Failure("the terminal never went into raw mode")
            if not r.get("restored"):
                raise Failure("the terminal mode was not restored after %s" % signal.Signals(sig).name)
            if r["how"] != "signal %d" % sig:
                raise Failure("orvane ended with %s, not by the signal" % r["how"])
            return "restored"
        finally:
            t.close()
    return case


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    args = ap.parse_args()
    cases = [("busy_loop", busy_loop), ("sigterm", killed_by(signal.SIGTERM)),
             ("sighup", killed_by(signal.SIGHUP))]
    passed = failed = 0
    for name, fn in cases:
        try:
            note = fn(args.orvane)
            print("PASS %s: %s" % (name, note))
            passed += 1
        except Failure as e:
            print("FAIL %s: %s" % (name, e))
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

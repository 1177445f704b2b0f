"""A console session with the orvane program, the way a user or a host tool has one.

Session("pty", argv) runs the program on a pseudo-terminal; Session("pipe", argv)
on plain pipes (standard input not a terminal). expect() reads exactly as many
bytes as it is given and compares them, so every echo, escape sequence and
framing byte is checked; a mismatch shows both sides. run_scenarios() runs
each scenario function in turn and ends with the "N passed, N failed" line.
"""

import os
import pty
import select
import signal
import subprocess
import sys
import time
import traceback

TIMEOUT = 10.0

BANNER = b"\r\nBrenwick Lumaro 1.0.0 on 2025-01-01; Brenwick Lumaro with Cortex-M4F\r\n"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"


class ScenarioFailure(Exception):
    pass


class Session:
    def __init__(self, kind, argv):
        self.kind = kind
        self.pending = b""
        self.log = b""
        self.status = None
        if kind == "pty":
            pid, fd = pty.fork()
            if pid == 0:
                try:
                    os.execv(argv[0], argv)
                finally:
                    os._exit(127)
            self.pid = pid
            self.rfd = fd
            self.wfd = fd
            self.proc = None
        else:
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, bufsize=0)
            self.pid = self.proc.pid
            self.rfd = self.proc.stdout.fileno()
            self.wfd = self.proc.stdin.fileno()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        while data:
            n = os.write(self.wfd, data)
            data = data[n:]

    def close_input(self):
        """End the console's input (pipes only)."""
        self.proc.stdin.close()

    def _fill(self, deadline):
        """Reads what is there; False at the end of the output."""
        left = deadline - time.monotonic()
        if left <= 0:
            return True
        r, _, _ = select.select([self.rfd], [], [], left)
        if not r:
            return True
        try:
            chunk = os.read(self.rfd, 4096)
        except OSError:  # EIO: the pty's other side has closed
            chunk = b""
        if not chunk:
            return False
        self.pending += chunk
        self.log += chunk
        return True

    def read(self, n, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while len(self.pending) < n and time.monotonic() < deadline:
            if not self._fill(deadline):
                break
        got, self.pending = self.pending[:n], self.pending[n:]
        return got

    def expect(self, expected, what=""):
        if isinstance(expected, str):
            expected = expected.encode()
        got = self.read(len(expected))
        if got != expected:
            raise ScenarioFailure("%s\n  expected %r\n  got      %r\n  then     %r" %
                                  (what or "output differs", expected, got, self.read(200, 0.3)))

    def expect_until(self, marker, timeout=TIMEOUT):
        """Everything up to and including marker (for text this test does not pin down)."""
        if isinstance(marker, str):
            marker = marker.encode()
        deadline = time.monotonic() + timeout
        while marker not in self.pending:
            if time.monotonic() >= deadline or not self._fill(deadline):
                raise ScenarioFailure("no %r in %r" % (marker, self.pending))
        i = self.pending.index(marker) + len(marker)
        got, self.pending = self.pending[:i], self.pending[i:]
        return got

    def expect_quiet(self, wait=0.3):
        extra = self.read(1 << 16, wait)
        if extra:
            raise ScenarioFailure("unexpected output %r" % extra)

    def wait_exit(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc is not None:
                try:
                    self.status = self.proc.wait(timeout=0.05)
                    return self.status
                except subprocess.TimeoutExpired:
                    pass
            else:
                pid, st = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status = os.waitstatus_to_exitcode(st)
                    return self.status
                self._fill(time.monotonic() + 0.05)
        raise ScenarioFailure("the program did not end")

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                if self.proc is not None:
                    self.proc.wait()
                else:
                    os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
        if self.proc is None:
            os.close(self.rfd)
        else:
            for f in (self.proc.stdin, self.proc.stdout):
                if f is not None and not f.closed:
                    f.close()


def run_scenarios(scenarios, argv):
    passed = failed = 0
    for scenario in scenarios:
        kind = getattr(scenario, "kind", "pty")
        s = Session(kind, argv)
        try:
            scenario(s)
            passed += 1
            print("ok   %s" % scenario.__name__)
        except Exception as e:
            failed += 1
            print("FAIL %s: %s" % (scenario.__name__, e))
            if not isinstance(e, ScenarioFailure):
                traceback.print_exc()
        finally:
            s.kill()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def on(kind):
    """Marks a scenario to run on "pty" (the default) or "pipe"."""
    def mark(f):
        f.kind = kind
        return f
    return mark


def main(scenarios):
    if len(sys.argv) < 2:
        print("usage: %s ORVANE [SCENARIO...]" % sys.argv[0])
        return 2
    argv = [os.path.abspath(sys.argv[1])]
    chosen = [s for s in scenarios if len(sys.argv) == 2 or s.__name__ in sys.argv[2:]]
    return run_scenarios(chosen, argv)

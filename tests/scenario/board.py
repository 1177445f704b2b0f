"""The simulated board (the lumaro program) on a pseudo-terminal, with its drive
image prepared and read back through mtools, as a user with a board and a
host computer would.

Board(lumaro, image) starts `lumaro --drive IMAGE` on a pty. Its console text is
read with the status-bar titles (ESC ] 0; ... ESC \\) taken out of the text and
kept in order in .titles, since the title is written from background work and
its place among the other bytes is not fixed. expect() compares the next bytes
exactly; expect_until() skips to a marker. reset() presses the reset button
(SIGUSR1): the same process starts the board again, keeping the saved word.

run_scenarios() runs scenario functions side by side (each has its own board,
image and directory), then prints one line for each and "N passed, N failed".
"""

import concurrent.futures
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

TIMEOUT = 15.0
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", LANG="C.UTF-8")

LINE_CLEAR = b"\x1b[2K\x1b[0G"
SNAKE = "\U0001f40d".encode()
TITLE = re.compile(rb"\x1b\]0;(.*?)\x1b\\", re.S)
# The first lines of boot_out.txt: version, board id and the processor's ID.
VERSION_LINES = re.compile(rb"Brenwick Lumaro \S+ on \S+; .+ with .+\nBoard ID:\w+\nUID:[0-9A-F]{24}\n")
PROMPT = (LINE_CLEAR + b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
          b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")
SAFE_PROMPT_HEAD = (LINE_CLEAR + b"Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
                    b"\r\nYou are in safe mode because:\r\n")
SAFE_PROMPT_TAIL = b"Press reset to exit safe mode.\r\n\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n"
DONE = b"\r\nCode done running.\r\n"
REPL_PROMPT = b">>> "


class Failure(Exception):
    pass


def need_peers():
    missing = [p for p in ("fsck.fat", "mcopy", "mtype", "mdir") if shutil.which(p) is None]
    if missing and os.geteuid() == 0:
        quiet = dict(env=dict(ENV, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run(["apt-get", "install", "-y", "-qq", "dosfstools", "mtools"], **quiet)
        missing = [p for p in missing if shutil.which(p) is None]
    return missing


# ---- the drive image through mtools ---------------------------------------------------

def tool(args, check=True):
    p = subprocess.run(args, capture_output=True, env=ENV, timeout=60)
    if check and p.returncode != 0:
        raise Failure("%s exited %d: %r %r" % (" ".join(args), p.returncode, p.stdout[-500:], p.stderr[-500:]))
    return p


def put(img, path, data):
    """Copies data onto the image as path (replacing what is there)."""
    if isinstance(data, str):
        data = data.encode()
    src = img + ".put"
    with open(src, "wb") as f:
        f.write(data)
    tool(["mcopy", "-o", "-i", img, src, "::" + path])
    os.remove(src)


def get(img, path):
    return tool(["mtype", "-i", img, "::" + path]).stdout


def delete(img, path):
    tool(["mdel", "-i", img, "::" + path])


def names(img, path="/"):
    """The long names in a directory of the image."""
    out = tool(["mdir", "-b", "-a", "-i", img, "::" + path]).stdout.decode()
    return sorted(os.path.basename(line.rstrip("/")) for line in out.splitlines() if line.strip())


def check_clean(img):
    p = tool(["fsck.fat", "-n", img], check=False)
    if p.returncode != 0:
        raise Failure("fsck.fat finds faults: %s" % p.stdout.decode(errors="replace")[-800:])


# ---- the board on a pty -------------------------------------------------------------

class Board:
    def __init__(self, lumaro, image=None, args=(), env=None, cwd=None):
        self.raw = b""
        self.pos = 0  # how far the title-free text has been consumed
        argv = [lumaro] + (["--drive", image] if image else []) + list(args)
        self.started = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                os.execve(lumaro, argv, dict(os.environ, **(env or {})))
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.alive = True

    # The text without complete title sequences; a title still arriving is
    # left out until it is whole.
    def _split(self):
        raw = self.raw
        cut = raw.rfind(b"\x1b]")
        if cut >= 0 and raw.find(b"\x1b\\", cut) < 0:
            raw = raw[:cut]
        return TITLE.sub(b"", raw), [t for t in TITLE.findall(raw)]

    @property
    def text(self):
        return self._split()[0]

    @property
    def titles(self):
        """Each title without the snake in front."""
        out = []
        for t in self._split()[1]:
            out.append(t[len(SNAKE):] if t.startswith(SNAKE) else t)
        return out

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([self.fd], [], [], left)
        if not r:
            return True
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            return False
        self.raw += chunk
        return True

    def _pending(self):
        return self.text[self.pos:]

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.fd, data)

    def expect(self, expected, what="", timeout=TIMEOUT):
        if isinstance(expected, str):
            expected = expected.encode()
        deadline = time.monotonic() + timeout
        while len(self._pending()) < len(expected) and self._fill(deadline):
            pass
        got = self._pending()[:len(expected)]
        if got != expected:
            raise Failure("%s\n  expected %r\n  got      %r" % (what or "console differs", expected,
                                                               self._pending()[:len(expected) + 200]))
        self.pos += len(expected)

    def expect_until(self, marker, timeout=TIMEOUT):
        """The text up to and including marker (a bytes or a compiled pattern)."""
        if isinstance(marker, str):
            marker = marker.encode()
        deadline = time.monotonic() + timeout
        while True:
            pending = self._pending()
            if isinstance(marker, bytes):
                i = pending.find(marker)
                end = i + len(marker) if i >= 0 else -1
            else:
                m = marker.search(pending)
                end = m.end() if m else -1
            if end >= 0:
                self.pos += end
                return pending[:end]
            if not self._fill(deadline):
                raise Failure("no %r in %r" % (marker, pending[-600:]))

    def expect_quiet(self, wait=0.3):
        deadline = time.monotonic() + wait
        while self._fill(deadline):
            pass
        extra = self._pending()
        if extra:
            raise Failure("unexpected output %r" % extra[:300])

    def reset(self):
        """The reset button."""
        os.kill(self.pid, signal.SIGUSR1)

    def signal(self, sig):
        os.kill(self.pid, sig)

    def kill(self):
        if self.alive:
            self.alive = False
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            os.close(self.fd)

    # ---- the common stretches of a session ----

    def boot(self, files_output=b""):
        """Up to the prompt after code.py: the boot lines, then what the run printed."""
        self.expect_until(VERSION_LINES)
        self.expect_until(LINE_CLEAR + b"code.py output:\r\n")
        self.expect(files_output + DONE + PROMPT, "code.py's run and the prompt")

    def enter_repl(self, key=b" "):
        self.send(key)
        self.expect_until(REPL_PROMPT)

    def repl_line(self, line, output):
        self.send(line + "\r")
        self.expect(line.encode() + b"\r\n" + output + REPL_PROMPT, "REPL line %r" % line)


def template_image(lumaro, tmp):
    """A drive made by the board's first boot (boot_out.txt written), to copy."""
    img = os.path.join(tmp, "template.img")
    b = Board(lumaro, img)
    try:
        b.boot(b"Hello World!\r\n")
    finally:
        b.kill()
    return img


def run_scenarios(scenarios, lumaro, parallel=3):
    """Each scenario(lumaro, tmpdir, template) in its own directory, a few at a time."""
    missing = need_peers()
    if missing:
        print("missing tools: %s" % ", ".join(missing))
        return 1
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        template = template_image(lumaro, tmp)

        def one(scenario):
            d = os.path.join(tmp, scenario.__name__)
            os.mkdir(d)
            t = time.monotonic()
            try:
                scenario(lumaro, d, template)
                return scenario.__name__, None, time.monotonic() - t
            except Exception as e:
                detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
                return scenario.__name__, detail, time.monotonic() - t

        with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
            results = list(pool.map(one, scenarios))
    failed = 0
    for name, error, secs in results:
        if error is None:
            print("ok   %s (%.1f s)" % (name, secs))
        else:
            failed += 1
            print("FAIL %s: %s" % (name, error))
    print("%d passed, %d failed (%.1f s)" % (len(results) - failed, failed, time.monotonic() - started))
    return 1 if failed else 0


def scenario_main(doc, scenarios):
    """The command line of a scenario file: LUMARO [SCENARIO...] (all when none is named)."""
    if len(sys.argv) < 2:
        print(doc)
        return 2
    lumaro = os.path.abspath(sys.argv[1])
    chosen = [s for s in scenarios if len(sys.argv) == 2 or s.__name__ in sys.argv[2:]]
    return run_scenarios(chosen, lumaro)


def copy_template(template, d, name="drive.img"):
    img = os.path.join(d, name)
    shutil.copyfile(template, img)
    return img


def with_board(lumaro, img, body, **kw):
    b = Board(lumaro, img, **kw)
    try:
        return body(b)
    finally:
        b.kill()

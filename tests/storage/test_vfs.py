#!/usr/bin/env python3
"""The file-system modules on a drive image, checked against mtools.

Each tests/python/vfs/NAME.vpy runs as `orvane --drive IMG NAME.vpy` on a
new temporary image (orvane creates the drive as the board does) and its
output must equal NAME.vpy.exp. The programs use the extension .vpy because
they need a drive: the plain test runner, which runs every .py without one,
leaves them alone. Some programs get files put on the image with mcopy
before they run (SETUP below), or have what they wrote read back with mtype
and the image checked with fsck.fat afterwards (CHECK below).

Usage: test_vfs.py --orvane PATH [-k NAME]. Ends with "N passed, N failed".
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", LANG="C.UTF-8")
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "..", "python", "vfs")

NOTES = "first line\nsecond line, caf\u00e9\n\nlast without newline"
BLOB = bytes((i * 7 + i // 256) & 0xFF for i in range(9000))


class Failure(Exception):
    pass


def need_peers():
    missing = [p for p in ("fsck.fat", "mcopy", "mtype", "mmd") if shutil.which(p) is None]
    if missing and os.geteuid() == 0:
        quiet = dict(env=dict(ENV, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run(["apt-get", "update", "-qq"], **quiet)
        subprocess.run(["apt-get", "install", "-y", "-qq", "dosfstools", "mtools"], **quiet)
        missing = [p for p in missing if shutil.which(p) is None]
    return missing


def run(args, input=None, check=True, cwd=None):
    p = subprocess.run(args, input=input, capture_output=True, env=ENV, cwd=cwd, timeout=60)
    if check and p.returncode != 0:
        raise Failure("%s exited %d: %s %s" % (" ".join(args), p.returncode, p.stdout[-2000:], p.stderr[-2000:]))
    return p


def put(img, tmp, dest, data):
    src = os.path.join(tmp, "put.tmp")
    with open(src, "wb") as f:
        f.write(data)
    run(["mcopy", "-o", "-i", img, src, "::" + dest])


def mtype(img, path):
    return run(["mtype", "-i", img, "::" + path]).stdout


def make_drive(orvane, img):
    # An empty program is enough for the interpreter to create the drive.
    run([orvane, "--drive", img, "-c", "pass"])


def setup_peer_read(orvane, img, tmp):
    make_drive(orvane, img)
    run(["mmd", "-i", img, "::/data", "::/lib/drivepkg"])
    put(img, tmp, "/data/notes.txt", NOTES.encode())
    put(img, tmp, "/data/blob.bin", BLOB)
    put(img, tmp, "/data/A Long File Name.text", b"long names survive")
    put(img, tmp, "/lib/drivemod.py", b"VALUE = 6 * 7\n")
    put(img, tmp, "/lib/drivepkg/__init__.py", b"")
    put(img, tmp, "/lib/drivepkg/sub.py", b"NAME = 'sub of ' + __name__\n")


def check_peer_write(img):
    text = mtype(img, "/out/text.txt")
    want = "".join("line %d\n" % i for i in range(200)) + "appended\n"
    if text != want.encode():
        raise Failure("text.txt through mtype: %r..." % text[:80])
    if mtype(img, "/out/bin.dat") != bytes(range(256)) * 40:
        raise Failure("bin.dat differs through mtype")
    if mtype(img, "/out/A Longer Name.txt") != b"long name\n":
        raise Failure("the long name does not read back through mtype")
    listing = run(["mdir", "-b", "-i", img, "::/out"]).stdout.decode()
    if "gone.txt" in listing:
        raise Failure("a removed file is still listed: " + listing)


def check_erased(img):
    """What a new drive holds, and nothing of what the program wrote."""
    listing = run(["mdir", "-a", "-b", "-i", img, "::/"]).stdout.decode()
    names = sorted(os.path.basename(line.rstrip("/")) for line in listing.split())
    want = sorted([".fseventsd", ".metadata_never_index", ".Trashes", ".Trash-1000", "settings.toml", "code.py",
                   "lib"])
    if names != want:
        raise Failure("the erased drive's root holds %s" % names)
    for path, contents in (("/code.py", b'print("Hello World!")\n'), ("/settings.toml", b""),
                           ("/.fseventsd/no_log", b"")):
        if mtype(img, path) != contents:
            raise Failure("%s after the erase: %r" % (path, mtype(img, path)[:60]))
    if run(["mdir", "-b", "-i", img, "::/lib"]).stdout.strip():
        raise Failure("/lib is not empty after the erase")
    label = run(["mlabel", "-s", "-i", img, "::"]).stdout.decode()
    if "LUMARO" not in label:
        raise Failure("the erased drive's label: %r" % label)


def check_clean(img):
    p = run(["fsck.fat", "-n", img], check=False)
    if p.returncode != 0:
        raise Failure("fsck.fat finds faults: %s" % p.stdout.decode(errors="replace")[-1500:])


SETUP = {"peer_read": setup_peer_read}
CHECK = {"peer_write": check_peer_write, "erase": check_erased}


def check_program(orvane, name, tmp):
    img = os.path.join(tmp, name + ".img")
    if name in SETUP:
        SETUP[name](orvane, img, tmp)
    prog = os.path.join(PROGRAMS, name + ".vpy")
    got = run([orvane, "--drive", img, prog], check=False).stdout.replace(b"\r\n", b"\n")
    with open(prog + ".exp", "rb") as f:
        expected = f.read()
    if got != expected:
        raise Failure("output differs:\n--- expected\n%s\n--- got\n%s" % (expected.decode(errors="replace"),
                                                                        got.decode(errors="replace")))
    if name in CHECK:
        CHECK[name](img)
    check_clean(img)


def check_drive_kept(orvane, tmp):
    """A second run finds the first run's files: the image is the drive."""
    img = os.path.join(tmp, "kept.img")
    run([orvane, "--drive", img, "-c", "open('/k.txt', 'w').write('kept')"])
    out = run([orvane, "--drive", img, "-c", "print(open('/k.txt').read())"]).stdout
    if out.replace(b"\r\n", b"\n") != b"kept\n" or mtype(img, "/k.txt") != b"kept":
        raise Failure("the drive did not keep its file: %r" % out)
    label = run(["mlabel", "-s", "-i", img, "::"]).stdout.decode()
    if "LUMARO" not in label:
        raise Failure("the new drive's label: %r" % label)
    check_clean(img)


def check_no_drive(orvane, tmp):
    """Without --drive nothing is mounted: open() has no device and imports
    come from the host's folders."""
    with open(os.path.join(tmp, "hostmod.py"), "w") as f:
        f.write("X = 'host'\n")
    code = ("import hostmod\nprint(hostmod.X)\ntry:\n    open('hostmod.py')\nexcept OSError as e:\n"
            "    print(e.errno)\n")
    out = run([orvane, "-c", "import sys; sys.path.append('.')\n" + code], cwd=tmp).stdout
    if out.replace(b"\r\n", b"\n") != b"host\n19\n":
        raise Failure("without a drive: %r" % out)


RAM_VOLUME = """import os, storage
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
def ram_volume():
    dev = RAMDev(128)
    storage.VfsFat.mkfs(dev)
    return storage.VfsFat(dev)
"""


def raw_repl_session(orvane, args, programs):
    """Runs each program in the raw REPL, a soft reset between them (so each
    gets a new interpreter); the output of each, without the framing."""
    data = b"\x01" + b"\x04\x04".join(p.encode() for p in programs) + b"\x04"
    out = run([orvane] + args, input=data).stdout.replace(b"\r\n", b"\n")
    results = []
    for chunk in out.split(b">OK")[1:]:
        # A run answers OUTPUT \x04 ERRORS \x04; a soft reset only "OK".
        if chunk.count(b"\x04") >= 2:
            text, _, rest = chunk.partition(b"\x04")
            errors = rest.partition(b"\x04")[0]
            results.append(text.decode() + errors.decode())
    return results


def check_mounts_end_with_interpreter(orvane, tmp):
    """What one interpreter mounted is gone in the next: a volume on a Python
    block device inside the drive, and, without a drive, a volume at "/"."""
    img = os.path.join(tmp, "mounts.img")
    first = RAM_VOLUME + (
        "os.mkdir('/sd')\nstorage.mount(ram_volume(), '/sd')\nos.chdir('/sd')\n"
        "with open('on_sd.txt', 'w') as f:\n    f.write('x')\nprint(os.getcwd(), os.listdir())\n")
    second = ("import os, storage\ntry:\n    storage.getmount('/sd')\nexcept OSError as e:\n"
              "    print('unmounted', e.errno)\nprint(os.getcwd(), os.listdir('/sd'), 'sd' in os.listdir())\n"
              "with open('top.txt', 'w') as f:\n    f.write('top')\n")
    got = raw_repl_session(orvane, ["--drive", img], [first, second])
    want = ["/sd ['on_sd.txt']\n", "unmounted 22\n/ [] True\n"]
    if got[:2] != want:
        raise Failure("with a drive: %r" % got)
    if mtype(img, "/top.txt") != b"top":
        raise Failure("the second interpreter's relative path did not go to the drive's root")
    check_clean(img)

    first = RAM_VOLUME + ("storage.mount(ram_volume(), '/')\nwith open('/f.txt', 'w') as f:\n    f.write('x')\n"
                          "print(os.listdir('/'))\n")
    second = ("import os, storage\nfor call in (lambda: os.listdir('/'), lambda: open('/f.txt'), "
              "lambda: storage.getmount('/')):\n    try:\n        call()\n    except OSError as e:\n"
              "        print(e.errno)\n")
    got = raw_repl_session(orvane, [], [first, second])
    if got[:2] != ["['f.txt']\n", "1\n19\n22\n"]:
        raise Failure("without a drive: %r" % got)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    ap.add_argument("-k", default=None)
    args = ap.parse_args()
    missing = need_peers()
    if missing:
        print("missing peer tools: " + ", ".join(missing))
        print("0 passed, 1 failed")
        return 1
    orvane = os.path.abspath(args.orvane)
    cases = [(n[:-4], lambda t, n=n[:-4]: check_program(orvane, n, t))
             for n in sorted(os.listdir(PROGRAMS)) if n.endswith(".vpy")]
    cases += [("drive_kept", lambda t: check_drive_kept(orvane, t)), ("no_drive", lambda t: check_no_drive(orvane, t)),
              ("mounts_end_with_interpreter", lambda t: check_mounts_end_with_interpreter(orvane, t))]
    passed = failed = 0
    for name, fn in cases:
        if args.k and args.k not in name:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            try:
                fn(tmp)
                passed += 1
                print("ok", name)
            except Failure as e:
                failed += 1
                print("FAIL", name, e)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The FAT driver against independent FAT implementations (dosfstools, mtools).

Through build/bin/fat_tool the driver formats, reads and writes image files;
fsck.fat checks what it leaves, mtools reads what it writes and writes what
it must read. Cases:

- the internal drive as the firmware creates it (label, default files), and
  that a second start keeps it;
- files and directories made by mtools on FAT12, FAT16 and FAT32 read back
  byte for byte, with their long names;
- files the driver writes on each FAT type read back through mtools;
- the driver's own formats pass fsck.fat;
- a full volume: the write comes up short, the volume stays clean, freeing
  gives the room back;
- a long seeded run of creates, writes, truncates, renames and deletes
  checked against a model, with fsck.fat after every batch.

Usage: run_peers.py --tool PATH [--seed N] [--ops N] [-k NAME]
Ends with "N passed, N failed".
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", LANG="C.UTF-8")
TOOL = None
TMP = None


class Failure(Exception):
    pass


def need_peers():
    missing = [p for p in ("fsck.fat", "mkfs.fat", "mcopy", "mdir", "mtype", "mmd") if shutil.which(p) is None]
    if missing and os.geteuid() == 0:
        quiet = dict(env=dict(ENV, DEBIAN_FRONTEND="noninteractive"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["apt-get", "update", "-qq"], **quiet)
        subprocess.run(["apt-get", "install", "-y", "-qq", "dosfstools", "mtools"], **quiet)
        missing = [p for p in missing if shutil.which(p) is None]
    return missing


def run(args, input=None, check=True):
    p = subprocess.run(args, input=input, capture_output=True, env=ENV)
    if check and p.returncode != 0:
        raise Failure("%s exited %d: %s %s" % (" ".join(args), p.returncode, p.stdout[-2000:], p.stderr[-2000:]))
    return p


def tool(img, *args, flash=False, check=True):
    cmd = [TOOL] + (["--flash"] if flash else []) + [img] + [str(a) for a in args]
    return run(cmd, check=check)


def batch(img, lines, flash=False):
    """Run commands in one call; their results ("ok" or "err N") in order."""
    text = "".join("\t".join(str(a) for a in line) + "\n" for line in lines)
    p = run([TOOL] + (["--flash"] if flash else []) + [img, "-"], input=text.encode())
    results = [l for l in p.stdout.decode("utf-8", "replace").splitlines() if l == "ok" or l.startswith("err ")]
    if len(results) != len(lines):
        raise Failure("batch gave %d results for %d commands: %s" % (len(results), len(lines), p.stdout[-500:]))
    return results


def fsck(img):
    p = run(["fsck.fat", "-n", img], check=False)
    out = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    if p.returncode != 0:
        raise Failure("fsck.fat -n %s exited %d:\n%s" % (img, p.returncode, out))
    return out


def new_image(name, kib, fat=None):
    path = os.path.join(TMP, name)
    if os.path.exists(path):
        os.remove(path)
    if fat is None:
        with open(path, "wb") as f:
            f.truncate(kib * 1024)
    else:
        # one sector per cluster, so that small images can be FAT16 and FAT32
        run(["mkfs.fat", "-C", "-F", str(fat)] + (["-s", "1"] if fat != 12 else []) + [path, str(kib)])
    return path


def host_file(name, data):
    path = os.path.join(TMP, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def pattern(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


def expect(cond, what):
    if not cond:
        raise Failure(what)


def exported(img):
    """The volume's files as {path: bytes}, read through the driver."""
    out = os.path.join(TMP, "export")
    shutil.rmtree(out, ignore_errors=True)
    tool(img, "export", out)
    files = {}
    for root, dirs, names in os.walk(out):
        for d in dirs:
            files[os.path.relpath(os.path.join(root, d), out) + "/"] = None
        for n in names:
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, out)] = f.read()
    return files


# ---- cases ---------------------------------------------------------------------


def case_drive_bring_up():
    img = os.path.join(TMP, "drive.img")
    if os.path.exists(img):
        os.remove(img)
    tool(img, "init", flash=True)
    expect(os.path.getsize(img) == 128 * 1024, "the drive file is the 128 KiB region")
    out = fsck(img)
    expect("256 sectors total" in run(["fsck.fat", "-n", "-v", img]).stdout.decode(), "volume of 256 sectors:\n" + out)
    label = run(["mlabel", "-i", img, "-s", "::"]).stdout.decode()
    expect("LUMARO" in label, "label: " + label)
    names = run(["mdir", "-a", "-b", "-/", "-i", img, "::"]).stdout.decode().split()
    want = ["::/.fseventsd/", "::/.fseventsd/no_log", "::/.metadata_never_index", "::/.Trashes", "::/.Trash-1000",
            "::/settings.toml", "::/code.py", "::/lib/"]
    for w in want:
        expect(w in names, "%s missing from %s" % (w, names))
    expect(len([n for n in names if not n.endswith("/.") and not n.endswith("/..")]) == len(want), "extra entries: %s" % names)
    code = run(["mtype", "-i", img, "::/code.py"]).stdout
    expect(code == b'print("Hello World!")\n', "code.py: %r" % code)
    for empty in ("::/settings.toml", "::/.Trashes", "::/.fseventsd/no_log"):
        expect(run(["mtype", "-i", img, empty]).stdout == b"", empty + " is not empty")
    # The drive persists: a change made by another writer survives the next start.
    run(["mcopy", "-o", "-i", img, host_file("new_code.py", b"print(2)\n"), "::/code.py"])
    tool(img, "init", flash=True)
    expect(tool(img, "cat", "/code.py", flash=True).stdout == b"print(2)\n", "the drive was recreated")
    fsck(img)
    # Without permission to create (safe mode), a blank drive stays blank.
    blank = new_image("blank_drive.img", 128)
    p = tool(blank, "ls", "/", flash=True, check=False)
    expect(p.returncode != 0, "a blank drive mounted")


def mtools_tree(img, files):
    """Write {path: bytes or None for a directory} with mtools."""
    for path in sorted(files):
        data = files[path]
        if data is None:
            run(["mmd", "-i", img, "::/" + path])
        else:
            src = host_file("src.bin", data)
            run(["mcopy", "-o", "-i", img, src, "::/" + path])


def sample_tree(big):
    return {
        "README.TXT": b"short name, upper case\n",
        "lower.txt": b"short name, lower case\n",
        "A long file name with spaces.text": pattern(1000, 1),
        "Ünïcödé ναμε.txt": "unicode text ✓\n".encode(),
        "docs": None,
        "docs/nested": None,
        "docs/nested/deeper": None,
        "docs/nested/deeper/many clusters.bin": pattern(big, 2),
        "docs/exactly512.bin": pattern(512, 3),
        "docs/empty": b"",
        "docs/x" * 1 + "-" + "y" * 120 + ".dat": pattern(333, 4),
    }


IMAGES = [("FAT12", 1024, 12, 150 * 1024), ("FAT16", 8 * 1024, 16, 600 * 1024), ("FAT32", 40 * 1024, 32, 900 * 1024)]


def case_read_what_mtools_wrote():
    for name, kib, fat, big in IMAGES:
        img = new_image("peer%d.img" % fat, kib, fat)
        tree = sample_tree(big)
        mtools_tree(img, tree)
        fsck(img)
        free = tool(img, "free").stdout.decode()
        expect(name in free, "%s image mounted as %s" % (name, free))
        got = exported(img)
        want = {(k + "/" if v is None else k): v for k, v in tree.items()}
        expect(sorted(got) == sorted(want), "%s names: %s != %s" % (name, sorted(got), sorted(want)))
        for k, v in want.items():
            expect(got[k] == v, "%s: %s differs" % (name, k))


def case_mtools_reads_what_driver_wrote():
    for name, kib, fat, big in IMAGES:
        for origin in ("mkfs.fat", "driver"):
            if origin == "mkfs.fat":
                img = new_image("write%d.img" % fat, kib, fat)
            else:
                img = new_image("write%d.img" % fat, kib)
                tool(img, "mkfs", "fat32" if fat == 32 else "fat")
                expect(name in tool(img, "free").stdout.decode(), "the driver's format is not %s" % name)
                fsck(img)
            tree = sample_tree(big)
            cmds = []
            for path in sorted(tree):
                if tree[path] is None:
                    cmds.append(("mkdir", "/" + path))
                else:
                    cmds.append(("put", "/" + path, host_file("w%d.bin" % len(cmds), tree[path])))
            res = batch(img, cmds)
            expect(all(r == "ok" for r in res), "%s writes: %s" % (name, res))
            fsck(img)
            for path, data in tree.items():
                if data is None:
                    continue
                got = run(["mtype", "-i", img, "::/" + path]).stdout
                expect(got == data, "%s (%s): mtype of %s differs (%d bytes, want %d)" % (name, origin, path, len(got), len(data)))
            listing = run(["mdir", "-a", "-b", "-/", "-i", img, "::"]).stdout.decode()
            for path, data in tree.items():
                entry = "::/" + path + ("/" if data is None else "")
                expect(entry in listing.split("\n"), "%s (%s): mdir lacks %s" % (name, origin, entry))
            # mcopy back out, the other reader
            out = os.path.join(TMP, "mcopy.out")
            run(["mcopy", "-o", "-i", img, "::/docs/nested/deeper/many clusters.bin", out])
            with open(out, "rb") as f:
                expect(f.read() == tree["docs/nested/deeper/many clusters.bin"], "%s: mcopy of the big file differs" % name)


def case_label_and_formats():
    for kib, opt, name in ((128, "any", "FAT12"), (4096, "fat", "FAT16"), (36 * 1024, "fat32", "FAT32"), (36 * 1024, "any", "FAT16")):
        img = new_image("fmt.img", kib)
        tool(img, "mkfs", opt)
        expect(name in tool(img, "free").stdout.decode(), "%d KiB %s is not %s" % (kib, opt, name))
        tool(img, "label", "My Disk")
        fsck(img)
        label = run(["mlabel", "-i", img, "-s", "::"]).stdout.decode()
        expect("MY DISK" in label, "label after set: " + label)
        expect(tool(img, "label").stdout.decode().strip() == "MY DISK", "driver label")
    # FAT32 cannot be made this small; an unsuitable format is refused.
    img = new_image("small.img", 1024)
    p = tool(img, "mkfs", "fat32", check=False)
    expect(p.returncode == 2 and b"FR_MKFS_ABORTED" in p.stderr, "FAT32 on 1 MiB: %r" % p.stderr)


def case_full_volume():
    for kib, fat in ((128, 12), (8 * 1024, 16)):
        img = new_image("full.img", kib, fat)
        free_before = tool(img, "free").stdout.decode()
        res = tool(img, "fill", "/big", kib * 1024 * 2).stdout.decode().strip()
        written = int(res)
        expect(0 < written < kib * 1024, "wrote %d bytes to a %d KiB volume" % (written, kib))
        fsck(img)
        expect(tool(img, "free").stdout.decode().startswith("0 free"), "space left after filling")
        # A further write gets nothing in, and leaves the volume clean.
        r = batch(img, [("put", "/more", host_file("more.bin", b"x" * 5000)), ("mkdir", "/newdir")])
        expect(r[1] != "ok", "mkdir on a full volume: %s" % r)
        fsck(img)
        expect(len(run(["mtype", "-i", img, "::/big"]).stdout) == written, "file size after fill")
        tool(img, "rm", "/big")
        tool(img, "rm", "/more")
        fsck(img)
        expect(tool(img, "free").stdout.decode() == free_before, "free space not returned")


def case_random_model():
    rnd = random.Random(ARGS.seed)
    for fat, kib in ((12, 512), (16, 6 * 1024), (32, 34 * 1024)):
        img = new_image("model%d.img" % fat, kib, fat)
        model = {}  # path -> bytearray, or None for a directory
        dirs = ["", "/d1", "/d1/d2", "/Long Directory Name"]
        for d in dirs[1:]:
            expect(batch(img, [("mkdir", d)]) == ["ok"], "mkdir " + d)
            model[d] = None
        limit = kib * 1024 // 4
        total = lambda: sum(len(v) for v in model.values() if v is not None)
        ops_left = ARGS.ops
        n = 0
        while ops_left > 0:
            lines = []
            expected = []
            for _ in range(min(50, ops_left)):
                ops_left -= 1
                n += 1
                files = sorted(k for k, v in model.items() if v is not None)
                op = rnd.choice(["create", "create", "write", "write", "truncate", "rename", "delete", "mkdir"])
                if op != "create" and op != "mkdir" and not files:
                    op = "create"
                if op == "create":
                    d = rnd.choice(dirs)
                    name = rnd.choice(["f%d.bin" % n, "File number %d with a long name.dat" % n, "ñame %d.txt" % n,
                                       "UP%d.TXT" % n])
                    size = rnd.choice([0, 1, 511, 512, 513, rnd.randrange(1, 40000)])
                    if total() + size > limit:
                        size = 10
                    data = pattern(size, n)
                    lines.append(("put", d + "/" + name, host_file("r%d.bin" % n, data)))
                    expected.append("ok")
                    model[d + "/" + name] = bytearray(data)
                elif op == "write":
                    p = rnd.choice(files)
                    cur = model[p]
                    off = rnd.randrange(0, len(cur) + 2000)
                    size = rnd.randrange(1, 6000)
                    if total() + off + size - len(cur) > limit:
                        off, size = 0, min(10, len(cur) + 1)
                    data = pattern(size, n + 7)
                    lines.append(("write", p, off, host_file("r%d.bin" % n, data)))
                    expected.append("ok")
                    if off > len(cur):
                        cur.extend(b"\0" * (off - len(cur)))
                    cur[off:off + size] = data
                elif op == "truncate":
                    p = rnd.choice(files)
                    cur = model[p]
                    size = rnd.randrange(0, len(cur) + 1) if rnd.random() < 0.7 else len(cur) + rnd.randrange(1, 3000)
                    if total() + size - len(cur) > limit:
                        size = len(cur) // 2
                    lines.append(("truncate", p, size))
                    expected.append("ok")
                    if size < len(cur):
                        del cur[size:]
                    else:
                        cur.extend(b"\0" * (size - len(cur)))
                elif op == "rename":
                    p = rnd.choice(files)
                    d = rnd.choice(dirs)
                    target = d + "/" + rnd.choice(["moved %d.bin" % n, "M%d" % n, "x" * rnd.randrange(1, 60) + "%d" % n])
                    if rnd.random() < 0.2 and len(files) > 1:
                        target = rnd.choice([f for f in files if f != p])
                        lines.append(("mv", p, target))
                        expected.append("err 8")  # FR_EXIST
                        continue
                    lines.append(("mv", p, target))
                    expected.append("ok")
                    model[target] = model.pop(p)
                elif op == "delete":
                    p = rnd.choice(files)
                    lines.append(("rm", p))
                    expected.append("ok")
                    del model[p]
                elif op == "mkdir":
                    d = rnd.choice(dirs) + "/dir %d" % n
                    lines.append(("mkdir", d))
                    expected.append("ok")
                    model[d] = None
                    if len(dirs) < 12:
                        dirs.append(d)
            got = batch(img, lines)
            for line, g, e in zip(lines, got, expected):
                expect(g == e, "FAT%d op %s gave %s, want %s" % (fat, line, g, e))
            fsck(img)
        files = exported(img)
        want = {k.lstrip("/") + ("/" if v is None else ""): (None if v is None else bytes(v)) for k, v in model.items()}
        expect(sorted(files) == sorted(want), "FAT%d tree differs:\n%s\n%s" % (fat, sorted(files), sorted(want)))
        for k, v in want.items():
            expect(files[k] == v, "FAT%d: %s differs from the model" % (fat, k))
        # mtools agrees on the contents too.
        for k, v in list(want.items())[:20]:
            if v is not None:
                expect(run(["mtype", "-i", img, "::/" + k]).stdout == v, "FAT%d: mtype of %s differs" % (fat, k))


CASES = [case_drive_bring_up, case_read_what_mtools_wrote, case_mtools_reads_what_driver_wrote, case_label_and_formats,
         case_full_volume, case_random_model]


def main():
    global TOOL, TMP, ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--ops", type=int, default=400)
    ap.add_argument("-k", default="")
    ARGS = ap.parse_args()
    TOOL = os.path.abspath(ARGS.tool)
    missing = need_peers()
    if missing:
        print("missing peer tools: %s" % " ".join(missing))
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="fat_peers_") as tmp:
        TMP = tmp
        for case in CASES:
            if ARGS.k not in case.__name__:
                continue
            try:
                case()
                print("ok   %s" % case.__name__)
                passed += 1
            except Failure as e:
                print("FAIL %s: %s" % (case.__name__, e))
                failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the .ovy fuzzer's seeds into tests/fuzz/ovy_corpus.

  make_seeds.py --ovy-cross build/NAME/bin/ovy-cross [--max-size 4096]

ok-*.ovy: the Python test programs (those whose .ovy is at most --max-size
bytes, compiled under their own file name), which must load.
bad-*.ovy: one of those with a broken header or a broken body, each of which
must raise ValueError. Existing seeds of these names are replaced; other
files in the folder (regression inputs) are left alone.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def compile_one(ovy_cross, folder, name):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.ovy")
        p = subprocess.run([ovy_cross, name, "-o", out], cwd=folder, capture_output=True)
        if p.returncode != 0:
            return None
        with open(out, "rb") as f:
            return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ovy-cross", required=True)
    ap.add_argument("--max-size", type=int, default=4096)
    args = ap.parse_args()
    ovy_cross = os.path.abspath(args.ovy_cross)
    corpus = os.path.join(TOP, "tests", "fuzz", "ovy_corpus")
    os.makedirs(corpus, exist_ok=True)
    for f in os.listdir(corpus):
        if f.startswith(("ok-", "bad-")):
            os.remove(os.path.join(corpus, f))

    programs = os.path.join(TOP, "tests", "python")
    smallest = None
    count = 0
    for root, dirs, files in os.walk(programs):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(".py"):
                continue
            data = compile_one(ovy_cross, root, f)
            if data is None or len(data) > args.max_size:
                continue
            rel = os.path.relpath(os.path.join(root, f), programs)[:-3].replace(os.sep, "-")
            with open(os.path.join(corpus, "ok-%s.ovy" % rel), "wb") as out:
                out.write(data)
            count += 1
            if smallest is None or len(data) < len(smallest):
                smallest = data

    base = bytearray(smallest)
    bad = {
        "magic": bytes([0x4D]) + base[1:],
        "orvane-magic": bytes([0x4F]) + base[1:],
        "version": base[:1] + bytes([5]) + base[2:],
        "native": base[:2] + bytes([0x17]) + base[3:],
        "arch-flags": base[:2] + bytes([0x43]) + base[3:],
        "small-int-bits": base[:3] + bytes([32]) + base[4:],
        "truncated": base[:len(base) // 2],
        "no-last-byte": base[:-1],
    }
    for name, data in bad.items():
        with open(os.path.join(corpus, "bad-%s.ovy" % name), "wb") as out:
            out.write(bytes(data))
    print("%d ok seeds, %d bad seeds in %s" % (count, len(bad), corpus))
    return 0


if __name__ == "__main__":
    sys.exit(main())

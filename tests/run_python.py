#!/usr/bin/env python3
"""Runs the Python-level test programs with the interpreter and compares output.

Each tests/python/**/NAME.py is run as `orvane NAME.py` from its own folder.
The expected output is NAME.py.exp when that file exists (where this system
differs from CPython on purpose: single-precision floats, its own messages);
otherwise it is what `python3 NAME.py` prints. Console line ends ("\r\n") are
compared as "\n". Ends with the line "N passed, N failed".

tests/python/known_failures.txt lists programs (one path a line, relative to
tests/python, '#' comments) that wait on parts of the language not built yet:
they still run, their failure is reported but not counted, and a listed
program that passes is reported so that it can leave the list.
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys

TIMEOUT = 60


def run(cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
        out = p.stdout
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"") + b"\n[timed out]\n"
    return out.replace(b"\r\n", b"\n")


def check(orvane, path):
    folder, name = os.path.split(path)
    exp_path = path + ".exp"
    if os.path.exists(exp_path):
        with open(exp_path, "rb") as f:
            expected = f.read()
    else:
        expected = run([sys.executable, name], folder)
    got = run([orvane, name], folder)
    return path, got == expected, expected, got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("dirs", nargs="+")
    args = ap.parse_args()
    args.orvane = os.path.abspath(args.orvane)

    tests = []
    for d in args.dirs:
        for root, _, files in os.walk(d):
            tests += [os.path.join(root, f) for f in files if f.endswith(".py")]
    tests.sort()

    known = set()
    for d in args.dirs:
        listing = os.path.join(d, "known_failures.txt")
        if os.path.exists(listing):
            with open(listing) as f:
                for line in f:
                    line = line.split("#", 1)[0].strip()
                    if line:
                        known.add(os.path.normpath(os.path.join(d, line)))

    passed = failed = known_failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        for path, ok, expected, got in pool.map(lambda t: check(args.orvane, t), tests):
            is_known = os.path.normpath(path) in known
            if ok:
                passed += 1
                if is_known:
                    print("PASSES NOW (remove from known_failures.txt):", path)
                continue
            if is_known:
                known_failed += 1
                print("known failure:", path)
                continue
            failed += 1
            print("FAIL", path)
            diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(),
                                        got.decode(errors="replace").splitlines(),
                                        "expected", "orvane", lineterm="", n=2)
            for line in list(diff)[:40]:
                print("   ", line)
    if known_failed:
        print("%d known failures not counted" % known_failed)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

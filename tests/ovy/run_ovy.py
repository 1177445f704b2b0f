#!/usr/bin/env python3
"""Runs the Python-level test programs from .ovy files made by ovy-cross.

For every folder that holds test programs, two copies of its tree are made in
a temporary directory: one as it is, and one where ovy-cross has compiled
every .py file (the programs and their sibling modules and packages) into a
.ovy file next to it and the .py files are gone, so that every import must
load precompiled code. Each program NAME.py is then imported by the same stub
(`orvane -c "__import__('NAME')"`, from the copy's folder) in both copies,
and the two outputs (with the exit status) must be identical. Module names
in tracebacks match because each file is compiled under the path it is
imported by. Both runs import the program, so a program that behaves
differently as __main__ does so in both. ovy-cross's own behaviour (syntax
errors, -o and -s) is checked first and counts as one more test.

A source file that ovy-cross refuses (a module written to fail) stays as
source in the .ovy copy, as it would on a drive; each is listed.

tests/ovy/file_names.txt lists programs (relative to the directory given)
that print the file names of modules: in their .ovy output ".ovy" is read as
".py". tests/ovy/skip.txt, when present, lists programs that cannot run from
precompiled code at all (they read their own source text), with the reason.

Ends with the line "N passed, N failed".
"""
import argparse
import concurrent.futures
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60
HERE = os.path.dirname(os.path.abspath(__file__))


def read_list(path):
    names = set()
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    names.add(os.path.normpath(line))
    return names


def run(cmd, cwd):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=TIMEOUT)
        out = p.stdout + b"\n[exit %d]\n" % p.returncode
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"") + b"\n[timed out]\n"
    return out.replace(b"\r\n", b"\n")


def py_files(top):
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".py"):
                yield os.path.relpath(os.path.join(root, f), top)


def prepare(folder, work, ovy_cross):
    """Makes the source and the .ovy copies of folder; returns their paths
    and the files left as source."""
    src = os.path.join(work, "src")
    ovy = os.path.join(work, "ovy")
    ignore = shutil.ignore_patterns("__pycache__", "*.ovy")
    shutil.copytree(folder, src, ignore=ignore)
    shutil.copytree(folder, ovy, ignore=ignore)
    refused = []
    for rel in py_files(ovy):
        out = rel[:-3] + ".ovy"
        p = subprocess.run([ovy_cross, rel, "-o", out], cwd=ovy, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        if p.returncode == 0 and os.path.exists(os.path.join(ovy, out)):
            os.remove(os.path.join(ovy, rel))
        else:
            refused.append((os.path.join(folder, rel), p.stdout.decode(errors="replace").strip()))
    return src, ovy, refused


def check_cross(orvane, ovy_cross, tmp):
    """ovy-cross itself: a syntax error is reported as the firmware reports it
    (file and line) with a non-zero exit and no file written; -o names the
    output and -s the source recorded for tracebacks. Returns the failures."""
    d = os.path.join(tmp, "cross")
    os.makedirs(d)
    with open(os.path.join(d, "bad.py"), "w") as f:
        f.write("x = 1\ndef f(:\n    pass\n")
    with open(os.path.join(d, "good.py"), "w") as f:
        f.write("def f():\n    return 1 // 0\nf()\n")
    failures = []
    p = subprocess.run([ovy_cross, "bad.py"], cwd=d, capture_output=True)
    report = 'Traceback (most recent call last):\n  File "bad.py", line 2\nSyntaxError: invalid syntax\n'
    if p.returncode == 0 or p.stderr.decode() != report or os.path.exists(os.path.join(d, "bad.ovy")):
        failures.append("syntax error: exit %d, stderr %r" % (p.returncode, p.stderr.decode()))
    p = subprocess.run([ovy_cross, "good.py", "-o", "renamed.ovy", "-s", "lib/good.py"], cwd=d,
                       capture_output=True)
    got = run([orvane, "-c", "import renamed"], d)
    if p.returncode != 0 or b'File "lib/good.py", line 2, in f' not in got:
        failures.append("-o and -s: exit %d, output %r" % (p.returncode, got))
    if subprocess.run([ovy_cross], capture_output=True).returncode != 2:
        failures.append("no arguments: exit status is not 2")
    return failures


def check(orvane, program, src, ovy, file_names):
    name = os.path.basename(program)[:-3]
    stub = [orvane, "-c", "__import__(%r)" % name]
    expected = run(stub, src)
    got = run(stub, ovy)
    if file_names:
        got = got.replace(b".ovy", b".py")
    return program, got == expected, expected, got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    ap.add_argument("--ovy-cross", required=True)
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("-v", action="store_true", help="name every program that passes")
    ap.add_argument("dirs", nargs="+")
    args = ap.parse_args()
    orvane = os.path.abspath(args.orvane)
    ovy_cross = os.path.abspath(args.ovy_cross)

    skip, file_names = set(), set()
    programs = {}  # folder -> its programs
    for d in args.dirs:
        d = os.path.abspath(d)
        skip |= {os.path.join(d, p) for p in read_list(os.path.join(HERE, "skip.txt"))}
        file_names |= {os.path.join(d, p) for p in read_list(os.path.join(HERE, "file_names.txt"))}
        for rel in py_files(d):
            path = os.path.join(d, rel)
            programs.setdefault(os.path.dirname(path), []).append(path)

    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="ovy-") as tmp, \
            concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        # ovy-cross's own behaviour counts as one more test.
        cross_failures = check_cross(orvane, ovy_cross, tmp)
        for failure in cross_failures:
            print("FAIL ovy-cross:", failure)
        if cross_failures:
            failed += 1
        else:
            passed += 1
        jobs = []
        refused_all = []
        for i, folder in enumerate(sorted(programs)):
            src, ovy, refused = prepare(folder, os.path.join(tmp, str(i)), ovy_cross)
            refused_all += refused
            for program in programs[folder]:
                if program in skip:
                    skipped += 1
                    continue
                jobs.append(pool.submit(check, orvane, program, src, ovy, program in file_names))
        for path, detail in sorted(set(refused_all)):
            print("left as source (ovy-cross refused it):", path)
            for line in detail.splitlines()[-2:]:
                print("   ", line)
        for job in jobs:
            path, ok, expected, got = job.result()
            if ok:
                passed += 1
                if args.v:
                    print("ok", path)
                continue
            failed += 1
            print("FAIL", path)
            diff = difflib.unified_diff(expected.decode(errors="replace").splitlines(),
                                        got.decode(errors="replace").splitlines(),
                                        "from .py", "from .ovy", lineterm="", n=2)
            for line in list(diff)[:40]:
                print("   ", line)
    if skipped:
        print("%d programs skipped (see tests/ovy/skip.txt)" % skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())

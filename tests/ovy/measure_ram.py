#!/usr/bin/env python3
"""Measures what importing a module costs from source and from .ovy.

  measure_ram.py --orvane B/orvane --ovy-cross B/ovy-cross FOLDER:MODULE...

For each FOLDER:MODULE (MODULE imported with FOLDER as the working
directory; every .py under FOLDER is compiled for the .ovy run) it prints:
  - the bytes of the .py files and of the .ovy files,
  - the heap kept after the import (gc.mem_alloc() after a collection,
    before and after `import MODULE`),
  - the free heap the import needs at its peak, compiler included: with the
    heap unable to grow, the largest ballast with which the import still
    succeeds is found by bisection, and the heap left free beside it is the
    figure (to 64 bytes, plus the ~2 KiB the port heap could still add).
A measurement, not a test: the module's own output is discarded.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PYSTACK = 16 * 1024


# The whole simulated RAM (1 MiB, the board's) goes to the first heap area,
# so that the heap can hardly grow: about 2 KiB of the port heap stay free.
HEAP = 1024 * 1024 - PYSTACK - 64


def run(orvane, cwd, code):
    cmd = [orvane, "-X", "heap=%d" % HEAP, "-c", code]
    p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace")


def kept(orvane, cwd, module):
    code = ("import gc\ngc.collect()\na = gc.mem_alloc()\nimport %s\ngc.collect()\n"
            "print('KEPT', gc.mem_alloc() - a)\n" % module)
    status, out = run(orvane, cwd, code)
    for line in out.splitlines():
        if line.startswith("KEPT "):
            return int(line.split()[1])
    raise RuntimeError("import of %s failed (%d): %s" % (module, status, out[-500:]))


def peak(orvane, cwd, module):
    """The free heap the import needs: a ballast fills the rest of the heap,
    and the largest ballast with which the import still succeeds (to 64
    bytes) leaves that much free."""
    def attempt(ballast):
        code = ("import gc\nb = bytearray(%d)\ngc.collect()\nprint('FREE', gc.mem_free())\nimport %s\n"
                % (ballast, module))
        status, out = run(orvane, cwd, code)
        free = [int(l.split()[1]) for l in out.splitlines() if l.startswith("FREE ")]
        return status == 0, free[0] if free else None
    lo, hi = 0, HEAP  # the import succeeds with ballast lo and fails with hi
    if not attempt(lo)[0]:
        return None
    while hi - lo > 64:
        mid = (lo + hi) // 2
        if attempt(mid)[0]:
            lo = mid
        else:
            hi = mid
    return attempt(lo)[1]


def sizes(folder, module, ext):
    """The bytes of the module's files: a package's whole tree, or one file."""
    package = os.path.join(folder, module)
    if not os.path.isdir(package):
        return os.path.getsize(package + ext)
    total = 0
    for root, _, files in os.walk(package):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files if f.endswith(ext))
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    ap.add_argument("--ovy-cross", required=True)
    ap.add_argument("targets", nargs="+")
    args = ap.parse_args()
    orvane = os.path.abspath(args.orvane)
    ovy_cross = os.path.abspath(args.ovy_cross)
    print("%-34s %8s %8s %10s %10s %10s %10s" % ("module", ".py B", ".ovy B", "kept .py", "kept .ovy",
                                                 "peak .py", "peak .ovy"))
    for target in args.targets:
        folder, module = target.rsplit(":", 1)
        with tempfile.TemporaryDirectory(prefix="ovy-ram-") as tmp:
            src = os.path.join(tmp, "src")
            ovy = os.path.join(tmp, "ovy")
            ignore = shutil.ignore_patterns("__pycache__", "*.ovy", "*.exp")
            shutil.copytree(folder, src, ignore=ignore)
            shutil.copytree(folder, ovy, ignore=ignore)
            for root, _, files in os.walk(ovy):
                for f in files:
                    if f.endswith(".py"):
                        rel = os.path.relpath(os.path.join(root, f), ovy)
                        subprocess.run([ovy_cross, rel], cwd=ovy, check=True)
                        os.remove(os.path.join(ovy, rel))
            row = (sizes(src, module, ".py"), sizes(ovy, module, ".ovy"), kept(orvane, src, module), kept(orvane, ovy, module),
                   peak(orvane, src, module), peak(orvane, ovy, module))
            print("%-34s %8d %8d %10d %10d %10s %10s" % ((target,) + row))
    return 0


if __name__ == "__main__":
    sys.exit(main())

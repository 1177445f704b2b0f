#!/usr/bin/env python3
"""Times each benchmark with build/bin/orvane and with python3, side by side.

Prints, per program, the best of N runs for both with each interpreter's
start-up time (the best run of an empty program) taken off, and the ratio
orvane/python3 (below 1 means orvane is faster), then the geometric mean.
A measurement, not a test: nothing here fails on a slow result.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import time


def best_time(cmd, runs):
    best = None
    out = None
    for _ in range(runs):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        dt = time.perf_counter() - t0
        out = p.stdout.replace(b"\r\n", b"\n")
        best = dt if best is None else min(best, dt)
    return best, out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", default=os.path.join(here, "..", "build", "bin", "orvane"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("programs", nargs="*")
    args = ap.parse_args()
    progs = args.programs or sorted(glob.glob(os.path.join(here, "*.py")))
    progs = [p for p in progs if not p.endswith("run_bench.py")]
    orvane_cmd = [args.orvane, "-X", "heap=512k", "-X", "ram=4m"]
    base_o, _ = best_time(orvane_cmd + ["-c", "pass"], 5)
    base_p, _ = best_time([sys.executable, "-c", "pass"], 5)
    print("start-up: orvane %.3f s, python3 %.3f s (taken off below)" % (base_o, base_p))
    ratios = []
    print("%-20s %10s %10s %8s" % ("program", "orvane s", "python3 s", "ratio"))
    for p in progs:
        to, oo = best_time(orvane_cmd + [p], args.runs)
        tp, op = best_time([sys.executable, p], args.runs)
        to = max(to - base_o, 1e-4)
        tp = max(tp - base_p, 1e-4)
        note = "" if oo == op else "  (output differs!)"
        r = to / tp
        ratios.append(r)
        print("%-20s %10.3f %10.3f %8.2f%s" % (os.path.basename(p), to, tp, r, note))
    if ratios:
        g = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean ratio: %.2f" % g)


if __name__ == "__main__":
    main()

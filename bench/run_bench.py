#!/usr/bin/env python3
"""Times each benchmark with build/bin/orvane and with python3, side by side.

Prints, per program, the best of N runs for both with each interpreter's
start-up time (the best run of an empty program) taken off, and the ratio
orvane/python3 (below 1 means orvane is faster), the same ratio of the
whole-process wall times ("raw", which includes each start-up), then the
geometric means.
Peak memory is each process's largest resident set (KiB, through GNU time
when it is installed); orvane's includes the simulated RAM it has touched,
python3's its whole runtime.
A measurement, not a test: nothing here fails on a slow result.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import tempfile
import time


TIME = "/usr/bin/time"  # GNU time; measures the peak of a process of its own


def best_time(cmd, runs):
    """Best wall time, output and peak resident set (KiB, 0 if unknown).

    The peak goes through GNU time because a child forked from this Python
    process inherits its high-water mark across exec."""
    best = None
    out = None
    peak = 0
    for _ in range(runs):
        with tempfile.NamedTemporaryFile("r") as rss:
            wrapped = [TIME, "-f", "%M", "-o", rss.name] + cmd if os.path.exists(TIME) else cmd
            t0 = time.perf_counter()
            p = subprocess.run(wrapped, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            dt = time.perf_counter() - t0
            text = rss.read().split()
        if wrapped is not cmd and text and text[-1].isdigit():
            peak = max(peak, int(text[-1]))
        out = p.stdout.replace(b"\r\n", b"\n")
        best = dt if best is None else min(best, dt)
    return best, out, peak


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
    base_o, _, _ = best_time(orvane_cmd + ["-c", "pass"], 5)
    base_p, _, _ = best_time([sys.executable, "-c", "pass"], 5)
    print("start-up: orvane %.3f s, python3 %.3f s (taken off below)" % (base_o, base_p))
    ratios = []
    raws = []
    print("%-20s %10s %10s %8s %8s %10s %10s" % ("program", "orvane s", "python3 s", "ratio", "raw", "orvane KiB",
                                               "python KiB"))
    for p in progs:
        to, oo, mo = best_time(orvane_cmd + [p], args.runs)
        tp, op, mp = best_time([sys.executable, p], args.runs)
        raw = to / tp
        raws.append(raw)
        to = max(to - base_o, 1e-4)
        tp = max(tp - base_p, 1e-4)
        note = "" if oo == op else "  (output differs!)"
        r = to / tp
        ratios.append(r)
        print("%-20s %10.3f %10.3f %8.2f %8.2f %10d %10d%s" % (os.path.basename(p), to, tp, r, raw, mo, mp, note))
    if ratios:
        g = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        graw = math.exp(sum(math.log(r) for r in raws) / len(raws))
        print("geometric mean ratio: %.2f (whole-process wall times: %.2f)" % (g, graw))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Fails when an object of the firmware library needs a start-up constructor.

Constant tables (types, module globals, name tables) must be link-time
constant data; a table that silently moved to RAM shows up as a
_GLOBAL__sub_I_ symbol in the object that defines it.
"""
import subprocess
import sys


def main():
    lib = sys.argv[1]
    out = subprocess.run(["nm", "-A", lib], capture_output=True, text=True, check=True).stdout
    bad = sorted({line.split(":")[1] for line in out.splitlines() if "_GLOBAL__sub_I_" in line})
    if bad:
        print("start-up constructors found in:", ", ".join(bad))
        print("0 passed, 1 failed")
        return 1
    print("no start-up constructors in %s" % lib)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

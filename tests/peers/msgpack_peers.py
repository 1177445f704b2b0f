#!/usr/bin/env python3
"""msgpack against Debian's python3-msgpack, in both directions.

Values of every format family (fixints and the sized integers, str and bin
of each length class, arrays and maps at the fixed/16/32-bit boundaries,
extension types of every fixed and sized length, floats, nil and booleans),
nested at random, go

  peer -> orvane   packed by the peer (with doubles, and again with single
                   floats), unpacked by orvane with use_list on and off and
                   with an ext_hook;
  orvane -> peer   packed by orvane, unpacked by the peer: the large values
                   of every size class are built by the orvane program
                   itself, the random ones are the peer's messages unpacked
                   and packed again;

and each side prints a canonical text of what it got (maps with sorted
entries, bytes in hex), which must match. orvane packs only small integers
(31 bits) and single floats, so what it packs keeps to those, and the floats
used are ones that single precision (less the two bits the value word drops)
holds exactly.

Usage: msgpack_peers.py --orvane PATH
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

try:
    import msgpack
except ImportError:
    # Debian's package lives with the system interpreter.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import msgpack
    except ImportError:
        sys.exit("msgpack_peers.py: python3-msgpack is not installed (apt-get install python3-msgpack)")

# Source that runs in both interpreters: the canonical text of a value, and
# the large values of each size class.
SHARED = r'''
def canon(v, tuples=True):
    if isinstance(v, msgpack.ExtType):
        return "x" + str(v.code) + ":" + v.data.hex()
    if isinstance(v, dict):
        return "{" + ",".join(sorted(canon(k, tuples) + ":" + canon(x, tuples) for k, x in v.items())) + "}"
    if isinstance(v, list):
        return "[" + ",".join(canon(x, tuples) for x in v) + "]"
    if isinstance(v, tuple):
        return ("(" if tuples else "[") + ",".join(canon(x, tuples) for x in v) + (")" if tuples else "]")
    if isinstance(v, (bytes, bytearray)):
        return "b" + v.hex()
    if isinstance(v, str):
        return "s" + v.encode().hex()
    if isinstance(v, bool) or v is None:
        return repr(v)
    if isinstance(v, float):
        return "f" + repr(v)
    return "i" + str(v)

def big_values():
    vals = ["a\u00e9" * (n // 3) + "b" * (n % 3) for n in (31, 32, 255, 256, 65535, 65536)]
    vals += [bytes(n) for n in (255, 256, 65535, 65536)]
    vals += [list(range(n)) for n in (15, 16, 65535, 65536)]
    vals += [{i: -i for i in range(n)} for n in (15, 16, 65536)]
    vals += [msgpack.ExtType(n % 128, bytes(i % 251 for i in range(n)))
             for n in (0, 1, 2, 3, 4, 8, 16, 17, 255, 256, 65535, 65536)]
    return vals
'''
exec(SHARED)

FLOATS = [0.0, -0.0, 1.5, -2.25, 1024.0, 0.125, -3.0, 65504.0, 1e6, -0.5]


def rand_str(rnd, n):
    """A text of exactly n UTF-8 bytes with characters of each length."""
    alphabet = "abcxyz019 \u00e9\u4e2d\U0001f600"
    out = []
    left = n
    while left > 0:
        c = rnd.choice(alphabet)
        k = len(c.encode())
        if k > left:
            c, k = "a", 1
        out.append(c)
        left -= k
    return "".join(out)


SIZED_INTS = [s * b for b in (0, 1, 31, 32, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**30 - 1)
              for s in (1, -1)] + [-33, -128, -129, -32768, -32769, -2**30]
WIDE_INTS = [2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**64 - 1, -2**31, -2**31 - 1, -2**63]


def leaf(rnd, small_ints_only):
    kind = rnd.randrange(7)
    if kind == 0:
        return rnd.choice(SIZED_INTS + [rnd.randrange(-2**30, 2**30)] + ([] if small_ints_only else WIDE_INTS))
    if kind == 1:
        return rand_str(rnd, rnd.choice([0, 1, 5, 31, 32, 200]))
    if kind == 2:
        return bytes(rnd.randrange(256) for _ in range(rnd.choice([0, 1, 7, 255, 256])))
    if kind == 3:
        return rnd.choice(FLOATS)
    if kind == 4:
        return rnd.choice([None, True, False])
    if kind == 5:
        n = rnd.choice([0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 255, 256])
        return msgpack.ExtType(rnd.randrange(128), bytes(rnd.randrange(256) for _ in range(n)))
    return rnd.randrange(-32, 128)


def value(rnd, depth, small_ints_only):
    if depth == 0 or rnd.random() < 0.3:
        return leaf(rnd, small_ints_only)
    n = rnd.choice([0, 1, 2, 3, 4, 15, 16] if depth < 3 else [0, 1, 2, 3])
    if rnd.random() < 0.5:
        return [value(rnd, depth - 1, small_ints_only) for _ in range(n)]
    d = {}
    for _ in range(n):
        k = rnd.choice([rand_str(rnd, rnd.randrange(1, 6)), rnd.randrange(-1000, 1000)])
        d[k] = value(rnd, depth - 1, small_ints_only)
    return d


# The orvane side. Messages arrive on stdin, one a line in hex: "A" lines are
# unpacked three ways and printed as canonical text; "B" lines are that and
# also packed again, the new message printed in hex. Then the large values
# are packed and printed in hex.
ORVANE_PROGRAM = "import io, msgpack, sys\n" + SHARED + r"""
def hook(code, data):
    return [code, data]
def packed(v):
    out = io.BytesIO()
    msgpack.pack(v, out)
    return out.getvalue().hex()
chunks = []
while True:
    chunk = sys.stdin.read(32768)
    if not chunk:
        break
    chunks.append(chunk)
for line in "".join(chunks).split("\n"):
    if not line:
        continue
    kind, text = line.split()
    b = bytes.fromhex(text)
    print(canon(msgpack.unpack(io.BytesIO(b))))
    print(canon(msgpack.unpack(io.BytesIO(b), use_list=False)))
    print(canon(msgpack.unpack(io.BytesIO(b), ext_hook=hook)))
    if kind == "B":
        print(packed(msgpack.unpack(io.BytesIO(b), use_list=False)))
for v in big_values():
    print(packed(v))
print("end")
"""


def run_orvane(orvane, lines):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "peer.py")
        with open(path, "w") as f:
            f.write(ORVANE_PROGRAM)
        p = subprocess.run([orvane, "-X", "heap=4m", "-X", "ram=48m", path], input="".join(lines).encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    if p.returncode != 0 or "end" not in out:
        print("the orvane program failed (status %d):\n%s" % (p.returncode, "\n".join(out[-20:])[-3000:]))
        return None
    return out[:out.index("end")]


def unpack_peer(b, **kw):
    return msgpack.unpackb(b, raw=False, strict_map_key=False, **kw)


def report(what, i, got, want):
    at = next(j for j in range(min(len(got), len(want)) + 1) if got[j:j + 1] != want[j:j + 1])
    at = max(0, at - 60)
    print("%s, message %d, from character %d:\n  got  %s\n  want %s" % (what, i, at, got[at:at + 200],
                                                                     want[at:at + 200]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    args = ap.parse_args()
    rnd = random.Random(20240601)

    # (kind, message): every peer message is read by orvane; "B" ones, which
    # hold only what orvane writes, are also written back.
    messages = []
    small = FLOATS + SIZED_INTS + [None, True, False, [], {}, "", b""]
    for v in big_values() + small + [value(rnd, 4, True) for _ in range(200)]:
        messages.append(("B", msgpack.packb(v, use_bin_type=True, use_single_float=True)))
    for v in small + [value(rnd, 4, True) for _ in range(50)]:
        messages.append(("A", msgpack.packb(v, use_bin_type=True)))
    for v in WIDE_INTS + [value(rnd, 4, False) for _ in range(100)]:
        messages.append(("A", msgpack.packb(v, use_bin_type=True)))

    out = run_orvane(args.orvane, ["%s %s\n" % (k, m.hex()) for k, m in messages])
    if out is None:
        return 1
    bad = 0
    n_read = n_written = 0
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return out[pos - 1] if pos <= len(out) else "(missing)"

    def written(i, text, want):
        nonlocal bad, n_written
        n_written += 1
        try:
            got = canon(unpack_peer(bytes.fromhex(text)), False)
        except Exception as e:  # a message the peer cannot read
            got = "the peer failed: %r on %s" % (e, text[:200])
        if got != want:
            bad += 1
            report("orvane -> peer", i, got, want)

    for i, (kind, m) in enumerate(messages):
        n_read += 1
        wants = [canon(unpack_peer(m)), canon(unpack_peer(m, use_list=False)),
                 canon(unpack_peer(m, ext_hook=lambda c, d: [c, d]))]
        for want in wants:
            got = take()
            if got != want:
                bad += 1
                report("peer -> orvane", i, got, want)
        if kind == "B":
            written(i, take(), canon(unpack_peer(m), False))
    for i, v in enumerate(big_values()):
        written(i, take(), canon(v, False))
    if pos != len(out):
        bad += 1
        print("%d lines of output left over" % (len(out) - pos))
    print("msgpack peers: %d messages read by orvane, %d written by orvane, %d mismatches" % (n_read, n_written, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

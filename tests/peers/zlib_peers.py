#!/usr/bin/env python3
"""zlib.decompress against streams made by CPython's zlib and gzip modules.

Every stream is made here, at test time, and orvane must give back the
original bytes:

  - zlib, raw and gzip wrappers with every window size (wbits 9..15,
    -9..-15, 25..31), every level (-1, 0..9), every strategy (default,
    filtered, Huffman only, RLE, fixed) and a few memory levels;
  - streams written in pieces with each flush mode between them (no flush,
    sync, full, partial, block), so that empty stored blocks, byte-aligned
    block ends and blocks ending mid-byte all occur;
  - gzip members with every combination of the optional header fields
    (FTEXT, FEXTRA, FNAME, FCOMMENT, FHCRC), as made by gzip.GzipFile and
    by hand, and several members in a row (only the first is decoded, as
    CPython does);
  - data that needs matches 32768 bytes back, long runs, stored blocks of
    random data, and outputs from empty to a few hundred KiB.

Broken streams must raise ValueError with a negative status, never crash:
every truncation of a few streams, every single-byte change of them, and a
wrapper that does not match wbits. A changed byte may also leave a stream
that still decodes: with a checksum it must then decode to the original.

Usage: zlib_peers.py --orvane PATH
"""
import argparse
import gzip
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

STRATEGIES = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
FLUSHES = [zlib.Z_NO_FLUSH, zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH, zlib.Z_PARTIAL_FLUSH, zlib.Z_BLOCK]

# orvane reads "id wbits hex" lines and answers "id O hex" (the output) or
# "id E status" (the ValueError's argument) or "id X type" (anything else).
ORVANE_PROGRAM = r"""
import sys, zlib
chunks = []
while True:
    chunk = sys.stdin.read(32768)
    if not chunk:
        break
    chunks.append(chunk)
for line in "".join(chunks).split("\n"):
    if not line:
        continue
    ident, wbits, text = line.split(" ")
    try:
        out = zlib.decompress(bytes.fromhex(text), int(wbits))
        print(ident, "O", bytes(out).hex() if type(out) is bytearray else "not-a-bytearray")
    except ValueError as e:
        print(ident, "E", e.args[0] if len(e.args) == 1 and type(e.args[0]) is int else repr(e.args))
    except Exception as e:
        print(ident, "X", type(e).__name__)
print("end")
"""


def datasets():
    rnd = random.Random(7)
    words = [b"the", b"quick", b"brown", b"fox", b"jumps", b"over", b"lazy", b"dog", b"\n", b"0123456789"]
    text = b" ".join(rnd.choice(words) for _ in range(12000))
    noise = bytes(rnd.randrange(256) for _ in range(6000))
    far = bytes(rnd.randrange(256) for _ in range(32768))
    return {
        "empty": b"",
        "byte": b"a",
        "small": b"hello, hello, hello world\n" * 3,
        "mixed": text[:2000] + noise[:400] + b"\0" * 300 + text[:500],
        "text": text,
        "noise": noise,
        "runs": b"\0" * 70000 + b"\xff" * 300 + b"ab" * 5000,
        "far": far + far[:2000],  # matches exactly 32768 back
    }


def compress(data, level=-1, wbits=15, mem=8, strategy=zlib.Z_DEFAULT_STRATEGY, flush=None, pieces=1):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
    out = b""
    step = max(1, len(data) // pieces)
    for i in range(0, len(data), step):
        out += c.compress(data[i:i + step])
        if flush is not None:
            out += c.flush(flush)
    return out + c.flush(zlib.Z_FINISH)


def gzip_member(data, flags, name=b"name.txt", comment=b"a comment", extra=b"\x41\x42\x04\x00abcd"):
    """A gzip member with the optional fields chosen by flags (FTEXT 1, FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16)."""
    head = b"\x1f\x8b\x08" + bytes([flags]) + struct.pack("<I", 1700000000) + b"\x00\x03"
    if flags & 4:
        head += struct.pack("<H", len(extra)) + extra
    if flags & 8:
        head += name + b"\0"
    if flags & 16:
        head += comment + b"\0"
    if flags & 2:
        head += struct.pack("<H", zlib.crc32(head) & 0xffff)
    body = compress(data, 6, -15)
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xffffffff)


def good_cases():
    """(wbits, stream, expected) triples."""
    sets = datasets()
    cases = []
    mixed = sets["mixed"]
    # Every level with every strategy, at the largest and the smallest window
    # of each wrapper, on one small mixed input; then every window size.
    # (wbits 8 is not accepted by every zlib build; 9 is the smallest here.)
    for level in [-1] + list(range(10)):
        for strategy in STRATEGIES:
            for wbits in (9, 15, -9, -15, 25, 31):
                cases.append((31 if wbits > 15 else wbits, compress(mixed, level, wbits, 8, strategy), mixed))
    for wbits in list(range(9, 16)) + list(range(-15, -8)) + list(range(25, 32)):
        for level in (1, 6, 9):
            cases.append((31 if wbits > 15 else wbits, compress(sets["text"], level, wbits), sets["text"]))
    for mem in (1, 2, 5, 9):
        cases.append((15, compress(mixed, 9, 15, mem), mixed))
    # Flush modes, in 1, 7 and 40 pieces.
    for name in ("mixed", "small"):
        data = sets[name]
        for flush in FLUSHES:
            for pieces in (1, 7, 40):
                for wbits in (15, -15, 31):
                    cases.append((wbits, compress(data, 6, wbits, 8, zlib.Z_DEFAULT_STRATEGY, flush, pieces), data))
    # Every data set at a few settings, including the default wbits 0.
    for name, data in sets.items():
        # the large sets at fewer settings, to keep the test quick
        levels = (0, 1, 6, 9) if len(data) < 10000 else (0, 6)
        for level in levels:
            for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
                if level == 0 and strategy != zlib.Z_DEFAULT_STRATEGY:
                    continue  # stored blocks whatever the strategy
                cases.append((0, compress(data, level, 15, 8, strategy), data))
        cases.append((0, zlib.compress(data), data))
        cases.append((-15, compress(data, 9, -15), data))
        cases.append((31, gzip.compress(data), data))
        cases.append((16, gzip.compress(data, 1), data))
    # gzip headers: every combination of the optional fields.
    for flags in range(32):
        cases.append((31, gzip_member(mixed, flags), mixed))
    cases.append((31, gzip_member(b"", 30, name=b"", comment=b"", extra=b""), b""))
    buf = io.BytesIO()
    with gzip.GzipFile(filename="file name.bin", mode="wb", fileobj=buf, mtime=12345) as f:
        f.write(mixed)
    cases.append((31, buf.getvalue(), mixed))
    # Several members: the first one is the result; trailing bytes are ignored.
    cases.append((31, gzip.compress(b"first") + gzip.compress(b"second"), b"first"))
    cases.append((15, zlib.compress(b"abc") + b"trailing", b"abc"))
    cases.append((-15, compress(b"abc", 6, -15) + b"trailing", b"abc"))
    return cases


def broken_cases():
    """(wbits, stream, kind, original): truncations, changed bytes, wrong wrappers."""
    sets = datasets()
    streams = [
        (15, compress(sets["small"], 6, 15)),
        (31, gzip_member(sets["small"], 31)),
        (-15, compress(sets["small"], 6, -15)),
        (15, compress(sets["mixed"][:600], 9, 15, 8, zlib.Z_FIXED)),
        (15, compress(sets["noise"][:300], 0, 15)),
        (31, gzip.compress(sets["mixed"][:800])),
    ]
    cases = []
    for wbits, s in streams:
        data = zlib.decompress(s, 31 if wbits > 15 else wbits)
        # every position of the short streams, every few of the longer ones
        step = 1 if len(s) < 200 else 5
        for n in range(0, len(s), step):
            cases.append((wbits, s[:n], "truncated", data))
        for i in range(0, len(s), step):
            for x in (0x01, 0x80, 0xff):
                t = bytearray(s)
                t[i] ^= x
                cases.append((wbits, bytes(t), "changed", data))
    z = zlib.compress(b"some data")
    g = gzip.compress(b"some data")
    r = compress(b"some data", 6, -15)
    cases += [(0, g, "wrapper", None), (31, z, "wrapper", None), (15, r, "wrapper", None),
              (31, r, "wrapper", None), (0, b"", "wrapper", None), (31, b"", "wrapper", None),
              (15, b"\x78\xbb" + z[2:], "wrapper", None)]  # FDICT: a preset dictionary
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvane", required=True)
    args = ap.parse_args()
    good = good_cases()
    broken = broken_cases()
    lines = ["%d %d %s\n" % (i, w, s.hex()) for i, (w, s, _) in enumerate(good)]
    lines += ["%d %d %s\n" % (len(good) + i, w, s.hex()) for i, (w, s, _, _) in enumerate(broken)]
    if os.environ.get("ZLIB_PEERS_SIZE"):
        print("input: %d bytes" % sum(len(l) for l in lines))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "zlib_peer.py")
        with open(path, "w") as f:
            f.write(ORVANE_PROGRAM)
        p = subprocess.run([args.orvane, "-X", "heap=2m", "-X", "ram=32m", path], input="".join(lines).encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=900)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n").split("\n")
    if p.returncode != 0 or "end" not in out:
        print("the orvane program failed (status %d):\n%s" % (p.returncode, "\n".join(out[-20:])[-3000:]))
        return 1
    answers = {}
    for line in out[:out.index("end")]:
        ident, kind, rest = line.split(" ", 2)
        answers[int(ident)] = (kind, rest)
    bad = 0

    def fail(i, msg):
        nonlocal bad
        bad += 1
        if bad <= 10:
            print("case %d: %s" % (i, msg))

    for i, (w, s, data) in enumerate(good):
        kind, rest = answers.get(i, ("?", ""))
        if kind != "O" or bytes.fromhex(rest) != data:
            fail(i, "wbits %d, %d-byte stream: got %s %s" % (w, len(s), kind, rest[:80]))
    decoded = 0
    for j, (w, s, what, data) in enumerate(broken):
        i = len(good) + j
        kind, rest = answers.get(i, ("?", ""))
        if kind == "E":
            if not rest.lstrip("-").isdigit() or int(rest) >= 0:
                fail(i, "%s: ValueError argument %s is not a negative status" % (what, rest))
        elif kind == "O" and what == "changed":
            decoded += 1
            # Without a checksum any output may come out; with one only the original.
            if w != -15 and bytes.fromhex(rest) != data:
                # ... unless CPython accepts the stream too (a change in a field no check covers).
                try:
                    ok = zlib.decompress(s, 31 if w > 15 else w) == bytes.fromhex(rest)
                except zlib.error:
                    ok = False
                if not ok:
                    fail(i, "changed stream decoded to other data")
        else:
            fail(i, "%s stream (wbits %d, %d bytes): got %s %s" % (what, w, len(s), kind, rest[:80]))
    print("zlib peers: %d CPython streams, %d broken ones (%d changed ones still decoded), %d failures"
          % (len(good), len(broken), decoded, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

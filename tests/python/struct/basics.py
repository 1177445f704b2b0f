# struct as CPython has it: every code in both byte orders at its limits,
# native alignment, counts, strings and padding, pack_into and unpack_from.
import struct

# Sizes: native alignment counts from the start of the record; the other
# byte orders do not align.
for fmt in ["", "b", "bi", "<bi", ">bi", "!bi", "bh", "hb", "bbh", "bhi", "ih", "bd", "bq", "<bq", "e", "be",
            "3s", "3sI", "x", "xi", "<xi", "5xh", "i5x", "2h", "3hi", "<3hi", "10s", "qbq", "@ii", "<qQdf"]:
    print(repr(fmt), struct.calcsize(fmt))

# Each integer code at its limits, little- and big-endian.
limits = [("b", -128, 127), ("B", 0, 255), ("h", -32768, 32767), ("H", 0, 65535),
          ("i", -2**31, 2**31 - 1), ("I", 0, 2**32 - 1), ("q", -2**63, 2**63 - 1), ("Q", 0, 2**64 - 1)]
for order in "<>!":
    for code, lo, hi in limits:
        for v in (lo, hi, 0, 1, -1 if lo < 0 else 2):
            data = struct.pack(order + code, v)
            print(order + code, v, data, struct.unpack(order + code, data))
for order in "<>":
    for code in "lL":
        for v in (0, 1, 1000000, -1000000 if code == "l" else 3000000000):
            data = struct.pack(order + code, v)
            print(order + code, v, data, struct.unpack(order + code, data))

# Floats that single precision holds exactly.
for order in "<>":
    for code in "efd":
        for v in (0.0, -0.0, 1.5, -2.25, 1024.0, 0.125, 65504.0, float("inf"), float("-inf")):
            data = struct.pack(order + code, v)
            print(order + code, v, data, struct.unpack(order + code, data))
print(struct.unpack("<e", b"\x00\x7e")[0] != struct.unpack("<e", b"\x00\x7e")[0])  # NaN

# Several values, counts, native padding.
data = struct.pack("bhiq", 1, 2, 3, 4)
print(data, struct.unpack("bhiq", data))
data = struct.pack("<bhiq", -1, -2, -3, -4)
print(data, struct.unpack("<bhiq", data))
data = struct.pack(">3h2b", 1, 2, 3, 4, 5)
print(data, struct.unpack(">3h2b", data))
print(struct.pack("<2xh3x", 7), struct.unpack("<2xh3x", b"\x00\x00\x07\x00\x00\x00\x00"))

# Byte strings: the count is the length; shorter data is zero-filled.
print(struct.pack("5s", b"abc"), struct.pack("2s", b"abcdef"), struct.pack("0s", b"abc"))
print(struct.pack("<h3sh", 1, b"xyz", 2), struct.unpack("<h3sh", b"\x01\x00xyz\x02\x00"))
print(struct.unpack("4s", bytearray(b"\x00\x01\x02\x03")), struct.pack("3s", bytearray(b"ab")))

# pack_into: at an offset, counted from the end when negative.
buf = bytearray(10)
struct.pack_into("<hh", buf, 2, 0x0102, 0x0304)
print(buf)
struct.pack_into(">i", buf, -4, -2)
print(buf)
struct.pack_into("<b", buf, 0, 5)
print(buf)
m = memoryview(buf)
struct.pack_into("<H", m, 8, 0xbeef)
print(buf)

# unpack_from: offsets from the start and from the end, and keywords.
data = bytes(range(16))
print(struct.unpack_from("<I", data), struct.unpack_from("<I", data, 4), struct.unpack_from("<I", data, -4))
print(struct.unpack_from(">h", data, offset=14), struct.unpack_from("<hh", buffer=data, offset=1))
print(struct.unpack_from("b", data, 15), struct.unpack_from("", data, 16))

# Values that convert: bools, and ints given to float codes.
print(struct.pack("<?" if False else "<b", True), struct.pack("<f", 2), struct.unpack("<d", struct.pack("<d", -3)))

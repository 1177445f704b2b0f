# Where struct here differs from CPython on purpose: its own exceptions and
# messages, no struct.error, the '=' prefix, a count of 0 for an aligned
# code, half-precision overflow to infinity, the argument count checked after
# packing, unknown codes ('?', 'n', 'P', 'p'), and single-precision floats.
import struct

def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)

print(struct.calcsize("bi"), struct.calcsize("<bi"))
show(struct.calcsize, "=i")
show(struct.calcsize, "=5s")
show(struct.pack, "=2s", b"ab")
show(struct.calcsize, "b0i")   # no repetition, so no alignment either
show(struct.calcsize, "5")
for code in "?nNPpzc ":
    show(struct.calcsize, code)

# Range checks name the size.
for fmt, v in [("B", 256), ("B", -1), ("b", 128), ("b", -129), ("h", 32768), ("H", -1), ("H", 65536),
               ("I", -1), ("I", 2**32), ("i", 2**31), ("i", -2**31 - 1), ("Q", -1), ("Q", 2**64), ("q", 2**63),
               ("<b", -1), ("<B", 255)]:
    show(struct.pack, fmt, v)

# Half precision: the largest finite value, half a unit above it, and the
# smallest subnormal.
show(struct.pack, "<e", 65504.0)
show(struct.pack, "<e", 65520.0)
show(struct.pack, "<e", -1e6)
show(struct.unpack, "<e", b"\x01\x00")
show(struct.unpack, "<e", b"\x00\x04")  # the smallest normal
show(struct.unpack, "<e", b"\xff\x03")  # the largest subnormal
show(struct.pack, "<e", 2.0 ** -25)

# Doubles are read back as single-precision floats.
show(struct.unpack, "<d", struct.pack("<d", 0.1))
show(struct.unpack, "<d", struct.pack("<d", 1e300))

# Length errors of unpack and unpack_from.
show(struct.unpack, "h", b"1234")
show(struct.unpack_from, "h", b"1234")
show(struct.unpack, "<i", b"12")
show(struct.unpack_from, "<i", b"12")
show(struct.unpack_from, "<h", b"1234", 3)
show(struct.unpack_from, "<h", b"1234", -5)
show(struct.unpack_from, "<h", b"1234", 5)
show(struct.unpack, "<h", b"12", "ignored")

# The argument count is checked after the values present were written.
buf = bytearray(8)
show(struct.pack_into, "<hhh", buf, 0, 1, 2)
print(buf)
show(struct.pack, "ii", 1)
show(struct.pack, "i", 1, 2)
show(struct.pack, "3s2s", b"a")
show(struct.pack, "")
show(struct.pack, "", 1)

# A destination too small is refused before anything is written.
buf = bytearray(4)
show(struct.pack_into, "<ii", buf, 0, 1, 2)
show(struct.pack_into, "<h", buf, 3, 1)
show(struct.pack_into, "<h", buf, -5, 1)
show(struct.pack_into, "<h", buf, 5, 1)
print(buf)
show(struct.pack_into, "<h", b"read-only", 0, 1)

# Values of the wrong kind.
show(struct.pack, "<i", 1.5)
show(struct.pack, "<f", "x")
show(struct.pack, "<4s", 5)
show(struct.pack, 5)

# A byte string taken from the destination buffer itself is copied as it
# was, whichever way the two overlap.
for offset, source in [(2, lambda b: b), (0, lambda b: memoryview(b)[2:]), (0, lambda b: b)]:
    buf = bytearray(b"abcdefgh")
    struct.pack_into("4s", buf, offset, source(buf))
    print(buf)

# Converting a value may run code that resizes the destination: values are
# converted before the buffer is used, and the bytes go to the buffer as it
# is then (never to the memory it had before).
buf = bytearray(8)

class Grows:
    def __float__(self):
        buf.extend(bytes(1000))
        return 1.5

class Empties:
    def __int__(self):
        buf[:] = b""
        return 7

struct.pack_into("<ff", buf, 0, Grows(), 2.0)
print(bytes(buf[:8]), len(buf))
buf = bytearray(8)
show(struct.pack_into, "<ii", buf, 0, Empties(), 1)
print(buf)
buf = bytearray(8)
show(struct.pack_into, "<i", buf, Empties(), 1)
print(buf)
print(struct.pack("<ih", Empties(), Empties()))

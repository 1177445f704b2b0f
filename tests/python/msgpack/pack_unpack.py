# msgpack: the bytes written for each kind of value at the edges of its
# encodings, reading back every format byte, ExtType, the default and
# ext_hook handlers, use_list, and the errors. Cross-checked with Debian's
# python3-msgpack by tests/peers/msgpack_peers.py.
import io
import msgpack

def packed(v, **kw):
    s = io.BytesIO()
    msgpack.pack(v, s, **kw)
    return s.getvalue()

def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)

def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)

# Integers: -32 is not written as a negative fixint.
for v in [0, 1, 127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**30 - 1, -1, -31, -32, -33, -128, -129,
          -32768, -32769, -(2**29) * 2]:
    print(v, packed(v).hex())
show(packed, 2**30)          # an int object has no encoding
show(packed, 2**64)

# Strings and bytes at their length boundaries.
for n in [0, 1, 31, 32, 255, 256, 65535, 65536]:
    s = packed("x" * n)
    b = packed(b"y" * n)
    print(n, s[:5].hex(), len(s), b[:5].hex(), len(b), unpacked(s) == "x" * n, unpacked(b) == b"y" * n)
print(packed("\u00e9\u4e2d").hex(), unpacked(packed("\u00e9\u4e2d")))
print(packed(bytearray(b"ba")).hex(), packed(memoryview(b"mv")).hex())

# Arrays and maps at their length boundaries (the 32-bit lengths need more
# memory than this test has; the peer test writes and reads them); tuples
# are arrays.
for n in [0, 15, 16, 300]:
    a = packed(list(range(n)))
    m = packed({i: None for i in range(n)})
    print(n, a[:5].hex(), m[:5].hex(), unpacked(a) == list(range(n)), unpacked(m) == {i: None for i in range(n)})
print(packed((1, (2, 3))).hex(), unpacked(packed((1, (2, 3)))), unpacked(packed([1, [2, [3]]]), use_list=False))
print(packed({}).hex(), unpacked(b"\x80"), packed({"a": [1]}).hex())

# Floats are written in single precision; doubles are read and narrowed.
print(packed(1.5).hex(), packed(-0.0).hex(), packed(float("inf")).hex())
print(unpacked(bytes.fromhex("ca3fc00000")), unpacked(bytes.fromhex("cb3ff8000000000000")),
      unpacked(bytes.fromhex("cb7ff8000000000000")), unpacked(bytes.fromhex("cbc415af1d78b58c40")))

# None and the booleans.
print(packed(None).hex(), packed(False).hex(), packed(True).hex())

# Every sized integer format read back.
for h in ["cc ff", "cd ffff", "ce ffffffff", "cf ffffffffffffffff", "cf 0000000000000005", "d0 80", "d1 8000",
          "d2 80000000", "d3 8000000000000000", "d3 ffffffffffffffff", "e0", "ff", "7f"]:
    v = unpacked(bytes.fromhex(h.replace(" ", "")))
    print(h, v, v == int(v) + 0)
print({5: "five"}[unpacked(bytes.fromhex("cf0000000000000005"))])

# Extension types.
e = msgpack.ExtType(5, b"ab")
print(e.code, e.data, packed(e).hex(), packed(msgpack.ExtType(5, b"abc")).hex())
for n in [0, 1, 2, 3, 4, 8, 16, 17, 256, 65536]:
    d = packed(msgpack.ExtType(1, bytes(n)))
    x = unpacked(d)
    print(n, d[:4].hex(), type(x).__name__, x.code, len(x.data))
x = unpacked(bytes.fromhex("d4ff61"))
print(x.code, x.data)          # codes read back may be negative
e.code = 127
e.data = "any object"
print(e.code, e.data)
show(setattr, e, "code", 200)
show(setattr, e, "code", -1)
show(msgpack.ExtType, 200, b"")
show(msgpack.ExtType, -1, b"")
show(msgpack.ExtType, 1)
print(msgpack.ExtType(code=3, data=b"kw").code)
show(packed, msgpack.ExtType(1, 5))   # data must offer a buffer

# The default handler and ext_hook: functions and bound methods only.
def to_text(o):
    return "<%s>" % type(o).__name__

class Handlers:
    def default(self, o):
        return [o.bit_length()] if isinstance(o, int) else None

    def hook(self, code, data):
        return ("hooked", code, data)

h = Handlers()
print(packed(2**40, default=to_text).hex(), unpacked(packed([2**40, {1}], default=to_text)))
print(unpacked(packed(2**40, default=h.default)))
show(packed, 2**40, default=lambda o: 2**41)   # the result is packed without the handler
show(packed, 1, default=5)
show(packed, 1, default=Handlers)
print(unpacked(bytes.fromhex("d50561 62"), ext_hook=h.hook))
print(unpacked(bytes.fromhex("d50561 62".replace(" ", "")), ext_hook=lambda c, d: [c, d]))
show(unpacked, b"\xc0", ext_hook=5)
show(unpacked, b"\xc0", ext_hook=Handlers)
show(packed, {1: object()})

# Reading errors: a format byte that does not exist, and streams that end.
for h in ["c1", "", "92 01", "a5 6162", "d9", "c4 05 61", "cd 01", "dc 0001", "c7 02 01 61", "81 01"]:
    show(unpacked, bytes.fromhex(h.replace(" ", "")))
show(unpacked, bytes.fromhex("a2ffff"))     # not UTF-8

# Self-containing and very deep values end in RuntimeError.
loop = []
loop.append(loop)
show(packed, loop)

# Streams that cannot read or write.
show(msgpack.pack, 1, 5)
show(msgpack.unpack, "not a stream")
s = io.BytesIO()
s.close()
show(msgpack.pack, 1, s)

# A stream is read only as far as one value.
s = io.BytesIO(packed([1, 2]) + packed("next"))
print(msgpack.unpack(s), msgpack.unpack(s))

# Headers announcing four billion bytes, elements or pairs cost nothing
# before the data is there: the stream runs dry first.
for h in ["dbffffffff", "c6ffffffff", "c9ffffffff01", "ddffffffff", "dfffffffff", "dd7fffffff c0 c0"]:
    show(unpacked, bytes.fromhex(h.replace(" ", "")))
# Nesting far beyond the C stack ends in an exception.
for head, n in [(b"\x91", 100000), (b"\x81\x01", 50000), (b"\xdc\x00\x01", 35000)]:
    try:
        unpacked(head * n)
        print("no error")
    except (RuntimeError, MemoryError):
        print("deep: exception")

# Instances of subclasses of the built-in types are written as their base
# values (a str subclass stays text), and an OrderedDict as a map.
from collections import OrderedDict

class S(str):
    pass

class L(list):
    pass

class T(tuple):
    pass

class D(dict):
    pass

class I(int):
    pass

class F(float):
    pass

for v in [S("ab"), L([1, S("x")]), T((1, T())), D(a=L()), I(5), I(-200), F(1.5), OrderedDict([("b", 1), ("a", 2)])]:
    r = unpacked(packed(v))
    print(packed(v).hex(), sorted(r.items()) if type(r) is dict else r)

# The code setter refuses ints of any size outside 0..127.
e = msgpack.ExtType(1, b"")
for c in [2**40, -2**40, 128, 0]:
    show(setattr, e, "code", c)
print(e.code)

# Where json here differs from CPython on purpose: a lenient reader (commas
# and colons optional, either bracket closes either container), load that
# stops after the first value, non-ASCII written as it is, its own messages,
# streams read through readinto, and single-precision floats.
import io
import json

def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)

# Separators are optional and never examined.
for t in ["[1 2]", '{"a" 1}', "[1, 2}", '{"a": 1]', "[,,1,,2,,]", '{"a"::1,,"b" 2}', "[:1]",
          '[1 "a" [2 3] {"k" "v"}]']:
    show(json.loads, t)

# Text after the value, and other errors, with the message.
for t in ["", "[1] x", "[1", "]", "{[1]: 2}", '{{"a": 1}: 2}', "tru", "nulL", '"abc', "-", "1-2", "1e",
          "1.2.3", "[01]", "+1", "'single'"]:
    show(json.loads, t)

# load reads only as far as the first value; the rest stays in the stream.
s = io.StringIO('[1, 2] {"next": 3} tail')
print(json.load(s), repr(s.read()))
s = io.StringIO('{"a": 1}{"b": 2}')
print(json.load(s), json.load(s))
s = io.StringIO("42 rest")
print(json.load(s), repr(s.read()))

# A \u escape is one code point; non-ASCII text is written unchanged.
v = json.loads('"\\u00e9"')
print(v, len(v), len(v.encode()))
print(json.dumps("caf\u00e9 \u4e2d"), json.dumps(["\u00e9"]))
# A surrogate without its partner stays a code point of its own, written as
# three bytes; one followed by another escape or by a second high surrogate
# keeps that escape.
for t in ['"\\ud800x"', '"\\udc00\\ud800"', '"\\ud83d\\n"', '"\\ud83d\\ud83d\\ude00"', '"\\ud83d\\u0041"']:
    v = json.loads(t)
    print(len(v), v.encode())

# Control characters other than \n \r \t become \u escapes, \b and \f too.
print(json.dumps("\b\f\x00\x7f"))

# Any key that is not a string is quoted.
print(json.dumps({(1, 2): 3}), json.dumps({None: 1}), json.dumps({True: 1}), json.dumps({1.5: 2}))

# Floats are single precision.
print(json.dumps([0.1, 1 / 3, 3.14159]), json.loads("[0.1, 3.14159, 1e39]"))

# Bytes print as JSON strings.
print(json.dumps(b"raw\n"))

# separators must be a sequence of two strings.
show(json.dumps, [1], separators=(",",))
show(json.dumps, [1], separators=(",", ":", "!"))
show(json.dumps, [1], separators=(1, 2))
show(json.dumps, [1], separators=5)
show(json.dumps, [1], indent=2)

# dump needs a stream that can be written; load one that can be read or
# has a readinto method.
show(json.dump, [1], 5)
show(json.load, 5)

# Any object with readinto: called with a 64-byte bytearray until it gives 0.
class Chunks:
    def __init__(self, data, step):
        self.data = data
        self.step = step
        self.calls = []

    def readinto(self, buf):
        self.calls.append(len(buf))
        n = min(self.step, len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n

c = Chunks(b'{"key": [1, 2, 3, "a longer string to need more than one refill of the buffer"]} rest', 7)
print(json.load(c), c.calls[0], len(c.calls), c.data)
c = Chunks(b"[1, 2", 100)
show(json.load, c)

class WouldBlock:
    def readinto(self, buf):
        return None

show(json.load, WouldBlock())

# Strings with bytes that are not UTF-8 are refused.
show(json.loads, b'"\xff"')

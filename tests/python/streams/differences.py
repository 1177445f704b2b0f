# Where the in-memory streams of this system differ from CPython on purpose:
# its messages, OSError for stream errors, byte positions and byte counts in
# text streams, the extra buffer-window arguments and a capacity argument.
import io


def attempt(label, fun, *args):
    try:
        print(label, repr(fun(*args)))
    except Exception as e:
        print(label, type(e).__name__, e)


# Every operation on a closed stream raises; closing again does not.
f = io.StringIO('abc')
f.close()
for name in ['read', 'readline', 'readlines', 'tell', 'flush', 'getvalue']:
    attempt(name, getattr(f, name))
attempt('write', f.write, 'x')
attempt('seek', f.seek, 0)
attempt('readinto', f.readinto, bytearray(2))
attempt('iter', list, f)
attempt('close', f.close)
with io.BytesIO(b'x') as g:
    g.close()
print('exit after close', type(g).__name__)

# A negative absolute seek is OSError EINVAL; relative seeks clamp at 0.
f = io.BytesIO(b'abc')
attempt('seek(-1)', f.seek, -1)
attempt('seek(-1, 1)', f.seek, -1, 1)
attempt('seek(0, 3)', f.seek, 0, 3)
f = io.StringIO('abcdef')
f.seek(2)
print(f.seek(2, 1), f.read())

# An int is the initial capacity, not the content.
print(repr(io.StringIO(8).getvalue()), io.BytesIO(100).getvalue(), io.BytesIO(0).read())
attempt('StringIO(-1)', io.StringIO, -1)
attempt('StringIO(1.5)', io.StringIO, 1.5)
attempt('StringIO(1, 2)', io.StringIO, 1, 2)

# Positions and counts of text streams are in bytes.
f = io.StringIO()
print(f.write('\u00e9t\u00e9'), f.tell(), f.seek(0, 2))
f.seek(0)
print(repr(f.read(2)), f.tell())

# write and readinto take a count, or an offset and a count; the offset is
# clamped to the buffer and the count to what follows the offset.
f = io.BytesIO()
print(f.write(b'abcdef', 2), f.write(b'abcdef', 3, 2), f.write(b'abc', 10, 5), f.write(b'xyz', 1, 99))
print(f.getvalue())
f.seek(0)
buf = bytearray(b'......')
print(f.readinto(buf, 2), buf, f.readinto(buf, 4, 1), buf, f.readinto(buf, 9, 1), f.readinto(buf, 0, -1))
attempt('readinto(bytes)', f.readinto, b'fixed')
attempt('write(int)', f.write, 5)

# Any object with a buffer can be written, a str too; getvalue of an
# untouched stream is the object it was made from.
f = io.BytesIO()
f.write('t\u00e9xt')
print(f.getvalue())
b = b'same'
s = 'same text'
print(io.BytesIO(b).getvalue() is b, io.StringIO(s).getvalue() is s)
print(io.StringIO(b'from bytes').read())

# How the streams print.
print(repr(io.StringIO())[:15], str(io.BytesIO())[:14])

# print() needs something to write to.
attempt('print(file=5)', lambda: print(1, file=5))
attempt('print(file=object())', lambda: print(1, file=object()))

# Positions are unsigned words: a seek that would wrap fails with EINVAL, a
# write whose end would wrap with EFBIG, and nothing is written.
f = io.BytesIO(b'kept')
print(f.seek(2 ** 31 - 1), f.seek(2 ** 31 - 1, 1), f.tell())
attempt('seek wraps', f.seek, 2 ** 31 - 1, 1)
attempt('write wraps', f.write, b'abc')
print(f.tell(), f.getvalue(), f.read())

# io.BytesIO: binary reads and writes, the borrowed initial value, gaps.
import io

# The bytes object a stream starts from never changes.
b = b'abc'
f = io.BytesIO(b)
print(f.getvalue() == b, f.read(), f.read())
f.seek(1)
print(f.write(b'XYZW'), f.getvalue(), b, f.tell())

# Seeking past the end and writing leaves zero bytes in between.
f = io.BytesIO(b'ab')
print(f.seek(5), f.write(b'x'), f.getvalue(), len(f.getvalue()))
f = io.BytesIO()
f.seek(3)
print(f.read(), f.getvalue())
f.write(b'z')
print(f.getvalue())

# Seeks relative to the position and to the end.
f = io.BytesIO(b'0123456789')
print(f.seek(-3, 2), f.read(), f.seek(2), f.seek(3, 1), f.read(2), f.seek(0, 2))
print(f.seek(-100, 2), f.tell(), f.seek(-100, 1), f.tell())

# Reads of a size give at most what is left.
f = io.BytesIO(b'hello\nworld')
print(f.read(3), f.read(100), f.read(1), f.read())
f.seek(0)
print(f.readline(), f.readline(), f.readline())
f.seek(0)
print(f.readlines(), list(io.BytesIO(b'x\ny\n')))

# readinto fills a writable buffer and reports the count.
f = io.BytesIO(b'abcdef')
buf = bytearray(4)
print(f.readinto(buf), buf, f.readinto(buf), buf, f.readinto(buf), buf)

# Other buffers are copied in; writes take any bytes-like object.
src = bytearray(b'mutable')
f = io.BytesIO(src)
src[0] = 0x4d
print(f.getvalue(), src)
f = io.BytesIO()
print(f.write(bytearray(b'ba')), f.write(memoryview(b'cd')), f.write(b''), f.getvalue())

# Large writes grow the buffer.
f = io.BytesIO()
for i in range(200):
    f.write(bytes([i]) * 7)
v = f.getvalue()
print(len(v), v[:8], v[-3:], f.tell())

# A context manager closes the stream at the end of the block.
with io.BytesIO(b'data') as g:
    print(g.read(2))
try:
    g.read()
except ValueError:
    print('closed')

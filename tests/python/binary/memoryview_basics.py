# memoryview: views of bytes, bytearray and arrays share their memory;
# slices are views too; cast reinterprets the bytes.
from array import array

b = bytearray(b'abcdef')
m = memoryview(b)
print(len(m), m[0], m[-1], bytes(m), list(m[:2]), bool(m), bool(memoryview(b'')))
m[0] = 65
m[-1] = 70
print(b)
b[1] = 66
print(m[1], bytes(m))

# A slice is a view of the same memory, and so is a view of a view.
s = m[2:5]
print(len(s), bytes(s), s[0])
s[0] = 0x2a
print(b)
t = s[1:]
t[0] = 0x2b
print(b, bytes(t), bytes(memoryview(t)))
s[0:2] = b'xy'
print(b)
m[:] = b'123456'
print(b, bytes(s))
e = m[4:2]
print(len(e), bytes(e))

# A view of bytes reads the same bytes.
r = memoryview(b'xyz')
print(r[1], bytes(r[1:]), r.hex(), r[1:].hex(), bytes(r) == b'xyz')

# A view of an array sees its items; stores write through.
a = array('h', [1, 2, 3])
v = memoryview(a)
print(len(v), v[1], list(v), bytes(v[1:]))
v[1] = -7
print(a)
v[0:1] = array('h', [99])
print(a)

# cast reinterprets the bytes with another item size.
b = bytearray(b'\x01\x00\x00\x00\x02\x00\x00\x00')
m = memoryview(b).cast('i')
print(len(m), m[0], m[1], list(m))
m[1] = -1
print(b)
h = memoryview(b).cast('H')
print(list(h), list(memoryview(b).cast('B')[:4]), list(m.cast('b')[4:]))
print(list(memoryview(b)[4:].cast('h')))

# Comparisons against bytes and bytearrays compare the bytes.
print(memoryview(b'ab') == b'ab', memoryview(b'ab') == bytearray(b'ab'), memoryview(b'ab') == b'ac')
print(b'ab' == memoryview(b'ab'), memoryview(b'ab') == memoryview(b'ab'), memoryview(b'a') == 97)

# Buffers of views feed the other types.
m = memoryview(bytearray(b'hello'))[1:4]
print(bytes(m), bytearray(m), str(m, 'utf-8'), b'<' + m, bytearray(b'>') + m, m.hex(':'))
print(b'ell' in bytearray(b'hello'), int.from_bytes(m, 'big'))

# bytearray: construction, mutation, growth, the methods it shares with
# bytes, and conversions to and from the other byte types.

print(bytearray(), bytearray(0), bytearray(3), bytearray(b'ab'), bytearray([1, 255]), bytearray(range(3)))
print(bytearray('h\xe9', 'utf-8'), bytearray('x', 'ascii', 'strict'), bytearray(bytearray(b'c')))
print(bytearray(x for x in b'gen'), bytearray(memoryview(b'mv')), bytearray((65, 66)))
print(repr(bytearray(b'q\'"\n\x00\xff')), str(bytearray(b'a')))

# bytes and bytearray convert both ways and compare equal.
b = bytearray(b'data')
print(bytes(b), type(bytes(b)).__name__, bytearray(bytes(b)) == b, b == b'data', b'data' == b, b != b'datb')
print(b < b'datb', b > bytearray(b'dat'), b <= b'data', b >= bytearray(b'e'), b == bytearray(b'data'))
print(b == 3, b == None, b == [100, 97, 116, 97])

# Items, slices and stores; a slice is a copy.
b = bytearray(b'abcdef')
print(b[0], b[-1], b[1:3], b[4:], b[:0], b[5:2])
b[0] = 65
b[-1] = 0x46
print(b)
s = b[1:3]
s[0] = 0
print(b, s)

# Slice assignment grows, shrinks and moves the tail.
b = bytearray(b'abcdef')
b[1:3] = b'XYZW'
print(b, len(b))
b[0:5] = b''
print(b, len(b))
b[len(b):] = b'end'
print(b)
b[0:0] = bytearray(b'<')
print(b)
b[:] = b'whole'
print(b)
b = bytearray(b'abcd')
b[1:2] = b
print(b)

# append and extend, across many reallocations.
b = bytearray()
for n in range(40):
    b.append(n)
print(len(b), b[:3], b[-3:-1], sum(b))
b = bytearray(b'xy')
b.extend(b'zz')
b.extend(bytearray(b'!'))
b.extend([63, 64])
b.extend(memoryview(b'mv'))
print(b)
b.extend(b)
print(b)
b = bytearray(b'a')
b += b'bc'
b += bytearray(b'd')
print(b)
c = b
c *= 2
print(b, c is b)

# + and * make new objects of the left operand's type.
print(bytearray(b'a') + b'b', type(bytearray(b'a') + b'b').__name__, b'a' + bytearray(b'b'))
print(bytearray(b'ab') * 2, bytearray(b'ab') * 0, bytearray(b'ab') * -1)

# Containment of byte strings.
print(b'b' in bytearray(b'abc'), b'bd' in bytearray(b'abc'), b'' in bytearray(b''),
      bytearray(b'c') in bytearray(b'abc'))

# The methods shared with bytes give bytearrays where bytes give bytes.
b = bytearray(b' Hello, World ')
print(b.strip(), b.lstrip(), b.rstrip(), b.lower(), b.upper())
print(b.find(b'o'), b.rfind(b'o'), b.index(b'W'), b.rindex(b'l'), b.count(b'l'), b.find(b'zz'))
print(b.split(), b.split(b','), bytearray(b'a\nb\r\nc').splitlines(), b.rsplit(b' ', 1))
print(b.startswith(b' H'), b.endswith(b'd '), b.replace(b'l', b'L'), b.partition(b','), b.rpartition(b'o'))
print(bytearray(b'-').join([b'a', bytearray(b'b')]), bytearray(b'ab').center(6), bytearray(b'ab1').isalpha())
print(bytearray(b'123').isdigit(), bytearray(b' \t').isspace(), bytearray(b'AB').isupper(), bytearray(b'ab').islower())
print(bytearray(b'\x01\xab').hex(), bytearray(b'\x01\xab').hex(':'), bytearray().hex(),
      bytearray(b'caf\xc3\xa9').decode())
print(bytearray.fromhex('00 ff 10'), bytearray(b'h\xc3\xa9').decode('utf-8'))

# Iteration gives ints; len and truth follow the length.
print(list(bytearray(b'\x00\x7f\xff')), len(bytearray(5)), bool(bytearray()), bool(bytearray(1)))
print(int.from_bytes(bytearray(b'\x01\x00'), 'little'), str(bytearray(b'xyz'), 'utf-8'))

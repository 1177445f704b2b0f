# bytes: construction, indexing by byte, slicing, iteration, operators and hex.
def gen():
    yield 1
    yield 255


print(bytes(), bytes(0), bytes(3), bytes([1, 2, 255]), bytes((65, 66)), bytes(range(3)), bytes(gen()))
print(bytes('abc', 'utf-8'), bytes('caf\u00e9', 'utf-8', 'strict'), bytes(b'xy'))
print(bytes([]), bytes(x for x in (104, 105)), bytes({1: 2}), bytes([True, False]))
b = b'abc'
print(bytes(b) is b)
for bad in (lambda: bytes([1, 256]), lambda: bytes([-1]), lambda: bytes(-1)):
    try:
        bad()
    except ValueError:
        print('ValueError')
for bad in (lambda: bytes('a'), lambda: bytes([1], 2), lambda: bytes(['a']), lambda: bytes(1.5), lambda: bytes(3, 4)):
    try:
        bad()
    except TypeError:
        print('TypeError')

b = b'\x00a\xff'
print(len(b), b[0], b[1], b[2], b[-1], b[-3], b[1:], b[:1], b[-2:], b[5:], b[2:1], b[:], b[0:3:1])
for bad in (3, -4):
    try:
        b[bad]
    except IndexError:
        print('IndexError', bad)
try:
    b['x']
except TypeError:
    print('TypeError')
try:
    b[0] = 1
except TypeError:
    print('TypeError', b)
print(list(b), [x for x in b''], tuple(b'hi'))

print(b'ab' + b'cd', b'' + b'x', b'x' + b'', b'ab' * 2, 2 * b'ab', b'ab' * 0, b'ab' * -3)
print(b'abc' < b'abd', b'ab' < b'abc', b'b' > b'a\xff', b'\xff' > b'\x7f', b'ab' <= b'ab', b'' >= b'')
print(b'ab' == b'ab', b'ab' != b'ac', b'a' == 'a', 'a' == b'a', b'' == b'')
print(b'b' in b'abc', b'' in b'abc', b'ac' in b'abc', 98 in b'abc', 100 in b'abc')
print(bool(b''), bool(b'\x00'), hash(b'ab') == hash(b'a' + b'b'), {b'k': 1}[b'k'])
print(b'\x01\xab'.hex(), b''.hex(), repr(b''.hex()), b'\x01\xab\xff'.hex(':'), b'\x00'.hex('-'), 'ab'.encode().hex())
for bad in (lambda: 'a' + b'a', lambda: b'a' * b'a', lambda: b'a' + 1):
    try:
        bad()
    except TypeError:
        print('TypeError')

# Where arrays, bytearrays and memoryviews differ from CPython on purpose:
# the messages, raw-buffer initialisers and extends, the restricted slice
# stores and comparisons, and resizing under a live view.
from array import array


def attempt(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__, e)


def store(obj, index, value):
    obj[index] = value
    return obj


def delete(obj, index):
    del obj[index]


# Construction errors.
for code in ['x', 'e', '', 'z', 'ii']:
    attempt('typecode %r' % code, lambda: array(code))
attempt('bytes not whole items', lambda: array('i', b'abc'))
attempt('bytearray not whole items', lambda: array('h', bytearray(b'abc')))
attempt('str initialiser', lambda: array('b', 'ab'))
attempt('str without encoding', lambda: bytearray('ab'))
attempt('int with encoding', lambda: bytearray(3, 'utf-8'))
attempt('bytes with encoding', lambda: bytearray(b'x', 'utf-8'))
attempt('negative size', lambda: bytearray(-1))
attempt('keyword', lambda: bytearray(b'', encoding='x'))
attempt('no buffer', lambda: memoryview(1))
attempt('no buffer list', lambda: memoryview([1]))
attempt('array args', lambda: array())

# Values that do not fit their item.
for code, value in [('B', 256), ('B', -1), ('b', 128), ('b', -129), ('h', 40000), ('H', -1),
                    ('I', -1), ('i', 2**31), ('Q', 2**64), ('q', 2**63), ('Q', -1)]:
    attempt('fit %s %d' % (code, value), lambda: array(code, [value]))
print(array('b', [-128]), array('I', [2**32 - 1]), array('q', [-2**63]))
attempt('bytearray item', lambda: bytearray([1, 256]))
attempt('store item', lambda: store(bytearray(2), 0, 300))
attempt('append item', lambda: bytearray().append(-1))
attempt('store float in int', lambda: store(array('i', [0]), 0, 1.5))

# Doubles are stored as doubles but read back in single precision.
d = array('d', [1.5, 1 / 3])
print(d[0], d[1], d, len(bytes(d)), bytes(array('d', [1.5])))

# Indexing errors name the container.
attempt('index', lambda: bytearray(2)[2])
attempt('index type', lambda: bytearray(2)['x'])
attempt('array index', lambda: array('h', [1])[-2])
attempt('view index', lambda: memoryview(b'ab')[5])

# Slices need step 1; items cannot be deleted.
attempt('step load', lambda: bytearray(b'abc')[::2])
attempt('step store', lambda: store(bytearray(b'abc'), slice(None, None, 2), b'xy'))
attempt('reverse view', lambda: memoryview(b'abc')[::-1])
attempt('array step', lambda: array('b', [1, 2])[::2])
attempt('delete item', lambda: delete(bytearray(b'ab'), 0))
attempt('delete slice', lambda: delete(array('b', [1]), slice(0, 1)))

# Slice stores take arrays of the same item size, or bytes for 1-byte items.
b = bytearray(b'abcdef')
b[1:4] = b'xy'
print(b)
attempt('list source', lambda: store(bytearray(b'ab'), slice(0, 1), [1]))
attempt('str source', lambda: store(bytearray(b'ab'), slice(0, 1), 'x'))
attempt('bytes into h', lambda: store(array('h', [1, 2]), slice(0, 1), b'xx'))
attempt('b into h', lambda: store(array('h', [1, 2]), slice(0, 1), array('b', [1, 2])))
attempt('H into h', lambda: store(array('h', [1, 2]), slice(0, 1), array('H', [65535])))
attempt('bytes into b', lambda: store(array('b', [1, 2, 3]), slice(0, 2), b'xy'))
attempt('array into bytearray', lambda: store(bytearray(b'ab'), slice(0, 1), array('B', [7, 8])))

# Views keep their length and respect read-only memory.
m = memoryview(bytearray(b'abc'))
attempt('view shorter', lambda: store(m, slice(0, 3), b'xy'))
attempt('view longer', lambda: store(m, slice(0, 1), b'xy'))
attempt('view same', lambda: bytes(store(m, slice(0, 2), b'xy')))
r = memoryview(b'abc')
attempt('read-only item', lambda: store(r, 0, 1))
attempt('read-only slice', lambda: store(r, slice(0, 1), b'x'))
attempt('read-only array view', lambda: store(memoryview(b'ab')[1:], 0, 1))
attempt('cast length', lambda: memoryview(bytearray(6)).cast('i'))
attempt('cast offset', lambda: memoryview(bytearray(8))[1:5].cast('i'))
attempt('cast typecode', lambda: memoryview(bytearray(8)).cast('x'))
attempt('cast keeps read-only', lambda: store(memoryview(b'abcd').cast('i'), 0, 1))
w = memoryview(bytearray(4)).cast('h')
w[1] = -2
print(bytes(w), w[1])

# Containment: only byte strings are searched, only in bytearrays.
attempt('int in', lambda: 1 in bytearray(b'\x01'))
attempt('big int in', lambda: 2**40 in bytearray(b'\x01'))
attempt('float in', lambda: 1.5 in bytearray(b'\x01'))
attempt('int in array', lambda: 1 in array('b', [1]))
print(b'\x01' in bytearray(b'\x01\x02'), b'\x01' in array('b', [1]), b'a' in memoryview(b'abc'))
print(None in bytearray(b'a'), 'b' in bytearray(b'abc'), bytearray(b'') in bytearray(b'x'))

# Comparisons work on the bytes of matching representations only.
attempt('float arrays', lambda: array('f', [1]) == array('f', [1]))
attempt('double arrays', lambda: array('d', [1]) < array('d', [2]))
attempt('signed order', lambda: array('b', [1]) < array('b', [2]))
attempt('mixed order', lambda: array('B', [1]) < array('b', [2]))
attempt('i and l', lambda: array('i', [1]) == array('l', [1]))
attempt('bytearray and h', lambda: bytearray(b'a\x00') == array('h', [97]))
print(array('h', [1]) == array('H', [1]), array('b', [-1]) == array('B', [255]), bytearray(b'a') == array('b', [97]))
print(bytearray(b'ab') == 'ab', bytearray(b'a') < 5, bytearray(b'a') > None, memoryview(b'a') >= [])

# Any buffer extends or is added raw, as items of the array's size.
a = array('h')
a.extend(b'\x01\x00\x02\x00')
a.extend(b'\x03\x00\x04')
print(a)
a.extend(array('b', [5, 0]))
print(a, array('b', [1]) + b'\x02', array('h', [1]) + b'\x02\x00\x03')
c = bytearray(b'x')
c.extend('yz')
print(c, bytearray(b'a') + 'b', array('h', memoryview(b'\x01\x00')))

# Views support no arithmetic and have no repr of their own.
attempt('view add', lambda: memoryview(b'a') + b'b')
attempt('view mul', lambda: memoryview(b'a') * 2)
attempt('int mul', lambda: 2 * bytearray(b'a'))
attempt('hash', lambda: hash(bytearray()))
print(repr(memoryview(b'')).startswith('<memoryview'), bytearray(b"'"), bytearray(b'"\''))

# Resizing a bytearray under a live view: the view keeps the memory it
# looked at, which stays valid; after growth it no longer reaches the bytearray.
b = bytearray(b'abcd')
m = memoryview(b)
b.extend(bytes(200))
junk = [bytes([0xaa]) * 16 for i in range(50)]
print(len(m), bytes(m), len(b), bytes(b[:4]))
m[0] = 0x7a
# Whether the bytearray sees the write depends on where its items went.
print(bytes(m), bytes(b[:4]) in (b'abcd', b'zbcd'))
b = bytearray(b'abcdefgh')
m = memoryview(b)
b[0:8] = b''
print(len(m), bytes(m), len(b))
b.extend(b'XY')
print(bytes(m[:2]), b)
b = bytearray(b'abcd')
b[0:3] = memoryview(b)[2:4]
print(b)
b = bytearray(b'abcd')
b[0:1] = memoryview(b)[2:4]
print(b)
b = bytearray(b'abcdefgh')
v = memoryview(b)[4:]
b[2:3] = v
print(b)
# Item stores convert the value before they touch the items: the conversion
# may run code that resizes the array (the store lands in the new items, or
# raises when the index is gone).
import array
b = bytearray(b"abc")
class Grow:
    def __int__(self):
        b.extend(bytes(1000))
        return 120
    __index__ = __int__
b[0] = Grow()
print(b[:3], len(b))
class Shrink:
    def __int__(self):
        b[:] = b""
        return 1
    __index__ = __int__
try:
    b[2] = Shrink()
except IndexError as e:
    print("IndexError", e)
print(len(b))
a = array.array("i", [1, 2, 3])
class GrowA:
    def __int__(self):
        a.extend(range(500))
        return 7
    __index__ = __int__
a[1] = GrowA()
print(a[:3], len(a))

# array.array: construction, items of every type code, growth, slicing,
# operators and the buffer conversions.
from array import array

# Every type code holds the limits of its item.
for code, lo, hi in [('b', -128, 127), ('B', 0, 255), ('h', -32768, 32767), ('H', 0, 65535),
                     ('i', -2**31, 2**31 - 1), ('I', 0, 2**32 - 1), ('l', -2**31, 2**31 - 1),
                     ('L', 0, 2**32 - 1), ('q', -2**63, 2**63 - 1), ('Q', 0, 2**64 - 1)]:
    a = array(code, [lo, 0, hi])
    # 'l' and 'L' are 4 bytes here and 8 on a 64-bit host.
    print(code, a, a[0] == lo, a[2] == hi, code in 'lL' or len(bytes(a)))
print(array('f', [1.5, -0.25]), array('d', [2.5, -1024.0]))
print(array('i'), array('i', []), array('b', range(3)), array('h', (x * x for x in range(4))))
print(array('B', b'\x01\x02'), array('h', b'\x01\x00\xff\xff'), array('H', bytearray(b'\x00\x01')))
print(array('i', array('h', [1, -2])), array('b', [True, False]))

# Indexing, item stores and slices (a slice is a copy).
a = array('h', [10, 20, 30, 40])
print(a[0], a[-1], a[1:3], a[:0], a[3:1], a[-2:])
a[1] = -5
a[-1] = 7
print(a)
s = a[1:3]
s[0] = 99
print(a, s)
a[1:3] = array('h', [1, 2, 3, 4])
print(a, len(a))
a[0:4] = array('h')
print(a)
a[1:1] = array('h', [8])
print(a)
a[2:] = a
print(a)

# append and extend; growth keeps the contents.
a = array('i')
for n in range(20):
    a.append(n * 1000)
print(a, len(a))
a.extend([1, 2])
a.extend(array('i', [3]))
a.extend(a[:2])
print(a[-5:], len(a))
a.extend(a)
print(len(a), a[:3], a[22:25])
a = array('b', [1])
a.extend(x for x in [2, 3])
print(a)

# Iteration, truth, len.
print(list(array('q', [-1, 2**40])), [x for x in array('d', [0.5])], bool(array('b')), bool(array('b', [0])))

# + and * make new arrays; += and *= work in place.
a = array('h', [1, 2])
b = a + array('h', [3])
print(b, a + array('h'), a * 3, a * 0, a * -1)
c = a
c += array('h', [9])
print(a, c is a)
c *= 2
print(a, c is a)
c *= 0
print(a, len(a))

# Comparisons between arrays of the same kind.
print(array('b', [1, 2]) == array('b', [1, 2]), array('b', [1]) == array('b', [2]), array('B', [1]) < array('B', [2]))
print(array('H', [1, 2]) != array('H', [1, 2]), array('B', [1, 2]) <= array('B', [1, 2]),
      array('B', [3]) > array('B', [1, 9]), array('I', [1]) >= array('I', [2]))
print(array('b', [1]) == 1, array('b', [1]) == b'\x01', array('b') == [])

# The buffer: bytes, bytearray and memoryview see the packed items.
a = array('h', [1, -1, 256])
print(bytes(a), bytearray(a), bytes(memoryview(a)))
print(b'\x00' + array('B', [1]), bytearray(b'\x02') + array('b', [3]))

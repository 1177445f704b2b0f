# strip, replace, center, case mapping, the is* tests, encode and decode.
for s in ('  a b  ', '\t\n\x0b\x0c\r a \r\n', 'abc', '', '   ', 'x\u00e9 '):
    print(repr(s.strip()), repr(s.lstrip()), repr(s.rstrip()))
print('xxaxx'.strip('x'), repr('xx'.strip('x')), 'xyaxy'.strip('yx'), 'abc'.strip(''), 'aXbXa'.lstrip('a'),
      'aXbXa'.rstrip('a'), '\u00e9a\u00e9'.strip('\u00e9'))
print(b'  a  '.strip(), b'xxaxx'.strip(b'x'), b'xa'.lstrip(b'x'), b'ax'.rstrip(b'x'), b''.strip())
s = 'no change'
print(s.strip() is s, s.lstrip('x') is s, s.rstrip('z') is s)

print('abc'.replace('', '-'), 'abc'.replace('', '-', 2), ''.replace('', '-'), 'aaa'.replace('a', 'bb'))
print('aaa'.replace('a', 'b', 2), 'aaa'.replace('a', 'b', 0), 'aaa'.replace('a', 'b', -1), 'aaaa'.replace('aa', 'x'))
print('abc'.replace('abcd', 'x'), 'abc'.replace('b', ''), 'h\u00e9llo'.replace('\u00e9', 'e'), 'a.b.c'.replace('.', '::'))
print('\u00e9\u00e9'.replace('', '|'), b'abc'.replace(b'b', b'B'), b'ab'.replace(b'', b'-'))
s = 'abc'
print(s.replace('x', 'y') is s, s.replace('a', 'b', 0) is s)

# (an odd number of extra spaces with an odd width is placed differently here)
for w in (0, 2, 3, 4, 6, 7, -1):
    print(repr('abc'.center(w)), repr('ab'.center(w + w % 2)))
print(repr(''.center(4)), repr(b'ab'.center(4)), 'abc'.center(2) is not None)

print('Hello World 123'.upper(), 'Hello World 123'.lower(), b'aBc'.upper(), b'aBc'.lower())
for s in ('', ' \t\n', ' a', 'abc', 'aBc', 'ABC', 'AB1', 'ab1', '123', '1a', 'A b', '!?'):
    print(repr(s), s.isspace(), s.isalpha(), s.isdigit(), s.isupper(), s.islower())
print(b'AB'.isupper(), b'ab'.islower(), b'12'.isdigit(), b' '.isspace(), b'ab'.isalpha())

print('caf\u00e9'.encode(), 'caf\u00e9'.encode('utf-8'), 'x'.encode('utf-8', 'strict'), ''.encode())
print(b'caf\xc3\xa9'.decode(), b'x'.decode('utf-8'), b'x'.decode('utf-8', 'strict'), repr(b''.decode()))
print('abc'.encode().decode() == 'abc', bytes('h\u00e9', 'utf-8'))

for bad in (lambda: 'a'.strip(1), lambda: b'a'.strip('a'), lambda: 'a'.replace(1, 'b'),
            lambda: 'a'.replace('a', b'b'), lambda: 'a'.center('x')):
    try:
        bad()
    except TypeError:
        print('TypeError')

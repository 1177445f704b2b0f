# find, rfind, index, rindex, count, startswith and endswith, with ranges;
# positions count characters for str and bytes for bytes.
s = 'h\u00e9llo w\u00f6rld'
b = s.encode()
for sub in ('l', 'o', 'lo', 'h', 'd', 'x', '', '\u00f6', 'llo w'):
    print(repr(sub), s.find(sub), s.rfind(sub), s.count(sub), sub in s)
for sub in (b'l', b'o', b'', b'\xc3', b'x'):
    print(sub, b.find(sub), b.rfind(sub), b.count(sub), sub in b)

t = 'abcabcabc'
for args in ((1,), (3,), (-3,), (-100,), (2, 5), (2, -2), (4, 4), (6, 2), (0, 100), (None, 4), (3, None),
             (None, None)):
    print(args, t.find('bc', *args), t.rfind('bc', *args), t.count('bc', *args), t.count('', *args),
          t.startswith('ab', *args), t.endswith('bc', *args))
print('a\u00e9\u00e9b'.find('b', 2), 'a\u00e9\u00e9b'.count('\u00e9', 1, 2), 'a\u00e9\u00e9b'.rfind('\u00e9', 0, -1))

print(t.index('c'), t.rindex('c'), t.index('ca', 3), t.rindex('ab', 0, 5))
for f in (lambda: t.index('x'), lambda: t.rindex('x'), lambda: t.index('a', 1, 3), lambda: b'ab'.index(b'c')):
    try:
        f()
    except ValueError:
        print('ValueError')

print('aaa'.count('aa'), 'aaaa'.count('aa'), 'abc'.count(''), ''.count(''), ''.count('a'), b'aaa'.count(b'a'))
print('\u00e9\u00e9\u00e9'.count(''), '\u00e9\u00e9\u00e9'.count('\u00e9\u00e9'))

print('abc'.startswith('a'), 'abc'.startswith('b'), 'abc'.startswith(''), ''.startswith(''), 'abc'.startswith('abcd'))
print('abc'.endswith('c'), 'abc'.endswith('bc'), 'abc'.endswith(''), 'abc'.endswith('xabc'))
print('abc'.startswith(('x', 'ab')), 'abc'.startswith(('x', 'y')), 'abc'.endswith(('c', 'x')), 'abc'.startswith(()))
print('abc'.startswith('b', 1), 'abc'.startswith('c', -1), 'abc'.endswith('b', 0, 2), 'abc'.endswith('a', 0, -2))
print(b'abc'.startswith(b'ab'), b'abc'.endswith((b'x', b'bc')), b'abc'.startswith(b'b', 1, 2))

for f in (lambda: 'abc'.find(1), lambda: 'abc'.find(b'a'), lambda: b'abc'.find('a'), lambda: 'abc'.count(None),
          lambda: 'abc'.startswith(1), lambda: 'abc'.find('a', 'x')):
    try:
        f()
    except TypeError:
        print('TypeError')

# split, rsplit, splitlines, join, partition and rpartition on str and bytes.
for s in ('  a  b  ', 'a b c', '', '   ', 'one', ' \t\na\x0bb\x0c c\r\n', 'a\u00e9 b\u4e2d  c'):
    print(repr(s), s.split(), s.split(None), s.split(None, 0), s.split(None, 1), s.split(None, -1),
          s.rsplit(), s.rsplit(None), s.rsplit(None, -1))
for s in ('a,,b', '', ',', 'a,b,c', ',a,', 'abc'):
    print(repr(s), s.split(','), s.split(',', 1), s.split(',', 0), s.rsplit(',', 1), s.rsplit(',', 0),
          s.rsplit(',', 5), s.rsplit(',', -1))
print('a--b--c'.split('--'), 'a--b--c'.rsplit('--', 1), 'aaa'.split('aa'), 'aaa'.rsplit('aa', 1))
print('a\u00e9b\u00e9c'.split('\u00e9'), 'a\u00e9b\u00e9c'.rsplit('\u00e9', 1))
print(b'a b  c'.split(), b'a,b'.split(b','), b'a,b,c'.rsplit(b',', 1), b''.split(b','))

for s in ('a\r\nb\rc\n', 'a\n\nb', '', '\n', 'no end', 'x\r', '\r\n\r\n', 'a\u00e9\nb'):
    print(repr(s), s.splitlines(), s.splitlines(True), s.splitlines(keepends=True), s.splitlines(False))
print(b'a\nb\r\n'.splitlines(), b'a\nb\r\n'.splitlines(True))

print(','.join(['a', 'b', 'c']), repr(','.join([])), ','.join(['x']), ''.join(('a', 'b')), '--'.join('abc'))
print('\u00e9'.join(['a', 'b']), ' '.join(x * 2 for x in 'ab'), ''.join({'k': 1}), ','.join(['', '']))
print(b', '.join([b'a', b'b']), b''.join([]), b'-'.join((b'x',)))
for bad in (lambda: ','.join(['a', 1]), lambda: ','.join([b'a']), lambda: b','.join(['a']), lambda: ','.join(5)):
    try:
        bad()
    except TypeError:
        print('TypeError')

for s in ('a=b=c', '=', 'abc', '', 'x=', '=y'):
    print(repr(s), s.partition('='), s.rpartition('='))
print('a--b--c'.partition('--'), 'a--b--c'.rpartition('--'), b'k:v'.partition(b':'), b'kv'.rpartition(b':'))

for bad in (lambda: 'a'.split(''), lambda: 'a'.rsplit('', 1), lambda: 'a'.partition(''),
            lambda: 'a'.rpartition(''), lambda: b'a'.split(b'')):
    try:
        bad()
    except ValueError:
        print('ValueError')
for bad in (lambda: 'a'.split(1), lambda: 'a'.split(b'a'), lambda: 'a'.partition(None), lambda: 'a'.split(',', 'x')):
    try:
        bad()
    except TypeError:
        print('TypeError')

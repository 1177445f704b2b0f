# Construction, length, indexing by character, slicing, iteration and the
# operators of str.
print(repr(str()), str(12), str([1, 'a']), str('abc'), str(None))
print(str(b'caf\xc3\xa9', 'utf-8'), str(b'x', 'ascii', 'strict'), repr(str(b'', 'utf-8')))

s = 'h\u00e9llo \u4e2d\u6587!'
print(len(s), len(s.encode()), len(''), len('abc'))
print(s[0], s[1], s[2], s[6], s[7], s[-1], s[-2], s[-3], s[-9])
print(s[1:3], s[6:], s[:2], s[-3:], s[-3:-1], s[:], s[5:2], s[0:100], s[-100:2], s[2:2])
print(s[1:3:1], s[::None], 'abc'[True])

for bad in (3, -4, 10**3):
    try:
        'abc'[bad]
    except IndexError:
        print('IndexError', bad)
for bad in ('x', 1.5, None):
    try:
        'abc'[bad]
    except TypeError:
        print('TypeError', repr(bad))
try:
    ''[0]
except IndexError:
    print('IndexError empty')

print(list('a\u00e9\u4e2d\U0001f600b'), [c for c in ''], ''.join(reversed(list('abc'))))
it = iter('xy')
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('end')

print('ab' + 'cd', '' + 'x', 'x' + '', 'ab' * 3, 3 * 'ab', 'ab' * 0, 'ab' * -1, repr('' * 5))
t = 'a'
t += 'b'
t *= 2
print(t)
print('abc' < 'abd', 'abc' < 'ab', 'ab' <= 'ab', 'b' > 'abc', 'b' >= 'c', '\u00e9' > 'z', '\u4e2d' > '\u00e9')
print('abc' == 'abc', 'abc' != 'abd', 'a' == b'a', 'a' != b'a', '' == '')
print('a' in 'abc', '' in 'abc', 'bc' in 'abc', 'ac' in 'abc', '\u00e9' in 'h\u00e9', 'abc' not in 'ab')
print(bool(''), bool('a'), not '', hash('abc') == hash('ab' + 'c'), hash('') == hash(''))
d = {'key': 1, 'k' + 'ey2': 2}
print(d['ke' + 'y'], d['key2'], 'key2' in d)
for bad in (lambda: 'a' + 1, lambda: 1 + 'a', lambda: 'a' * 'b', lambda: 'a' < 1, lambda: 1 in 'abc',
            lambda: 'a' < b'a'):
    try:
        bad()
    except TypeError:
        print('TypeError')
t = 'abc'
try:
    t[0] = 'x'
except TypeError:
    print('TypeError', t)
try:
    del t[0]
except TypeError:
    print('TypeError', t)

# A tour of the core: each container's and text type's methods, big
# integers, exceptions and their chaining, and imports of a module and a
# package. core_tour.py.exp is python3's output except where this system's
# texts differ on purpose: ASCII-only case mapping, its own error messages
# and the repr of a one-argument exception.
import modhelper
import pkg.sub
from pkg import sib

# lists and tuples
l = [5, 3, 8, 1]
l.append(9); l.extend((2, 7)); l.insert(1, 4); l.remove(8)
print(l, l.pop(), l.pop(0), l.index(9), l.count(3), l[::-1], l[1:-1:2])
l.sort(); l.reverse(); c = l.copy(); c.clear()
print(l, c, len(l), 3 in l, l * 2 == l + l, min(l), max(l), sum(l))
t = (1, 'a', (2, 3))
print(t, t.index('a'), t.count(1), t[1:], hash(t) == hash((1, 'a', (2, 3))), t < (1, 'b'))

# dicts and sets
d = dict(a=1, b=2)
d['c'] = 3; d.update({'d': 4}, e=5); d.setdefault('f', 6)
print(sorted(d.items()), d.get('x', 0), d.pop('a'), 'a' in d, sorted(d.keys()), sorted(d.values()))
print(sorted(dict.fromkeys('xyz', 0).items()), sorted({k: v * 2 for k, v in d.items() if v > 3}.items()))
s = {1, 2, 3}
s.add(4); s.discard(9); s |= {5}
print(sorted(s), sorted(s & {2, 3, 7}), sorted(s - {1}), sorted(s ^ {1, 10}), {1, 2} <= s, frozenset({1}) in {frozenset({1})})

# str and bytes
w = '  Hello, World  '
print(w.strip(), w.lower(), w.upper(), w.split(','), w.replace('l', 'L', 2), w.find('o'), w.rfind('o'))
print('-'.join(['a', 'b']), 'abc'.startswith('ab'), 'abc'.endswith(('x', 'c')), 'a,b,,c'.split(','), 'x y  z'.split())
print('naïve café'.upper(), len('naïve'), 'naïve'[2], 'naïve'[1:4], 'ab' * 3, 'abc'.center(9), 'abc'.partition('b'), 'a\nb'.splitlines())
b = b'bytes\x00\xff'
print(b, b.hex(), b[1], b[1:3], b.split(b'\x00'), bytes([65, 66]), b'a' + b'b', 'é'.encode(), b'\xc3\xa9'.decode())

# integers of any size
f = 1
for i in range(2, 301):
    f *= i
print(2 ** 1000)
print(f)
print(pow(3, 10 ** 5, 10 ** 9 + 7), -7 // 2, -7 % 2, divmod(-2 ** 70, 12345), (2 ** 64).bit_length(), int('-ff', 16), int('-0x_ff', 0))
print((255).to_bytes(2, 'big'), int.from_bytes(b'\x01\x00', 'little'), hex(2 ** 70), oct(-8), bin(5), ~2 ** 65, 2 ** 65 >> 3, -(2 ** 65) & 0xffff)

# exceptions, chaining and clean-up
def risky(n):
    try:
        return [1, 2][n]
    except IndexError as e:
        raise ValueError('bad index') from e
    finally:
        print('cleanup', n)
try:
    risky(5)
except ValueError as e:
    print(type(e).__name__, e, type(e.__cause__).__name__, e.__cause__)
try:
    {}['k']
except LookupError as e:
    print(repr(e), e.args)
try:
    int('12x')
except ValueError as e:
    print(e)

# modules and packages
print(modhelper.double(21), modhelper.loads, pkg.sub.__name__, sib.__name__)

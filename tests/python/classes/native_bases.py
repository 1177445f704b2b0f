# Classes derived from built-in types: the native part answers the methods,
# operators, iteration, printing and conversions, while the class adds its
# own methods and attributes.
class Stack(list):
    def push(self, v):
        self.append(v)
        return self

    def peek(self):
        return self[-1]


s = Stack([1, 2])
s.push(3).push(4)
print(s, len(s), s.peek(), s.pop(), s[0], s[1:], s[-1], 2 in s, list(s), sorted(s, reverse=True))
s.sort(reverse=True)
s.extend([0])
s[0] = 9
del s[1]
print(s, s.index(0), s.count(9), s == [9, 1, 0], s + [5], type(s).__name__, isinstance(s, list))
s += [7]
print(s, type(s).__name__, [x * 2 for x in s], sum(s), Stack() == [], bool(Stack()), bool(s))
s.tag = 'kept'
print(s.tag, Stack.push is not None)


class Registry(dict):
    def names(self):
        return sorted(self.keys())


r = Registry(a=1)
r['b'] = 2
r.update({'c': 3})
print(r.names(), r['a'], r.get('z', 0), len(r), 'b' in r, sorted(r.items()), r.pop('c'), sorted(r.values()))
del r['a']
print(dict(r), isinstance(r, dict), [k for k in r])


class Loud(dict):
    def __setitem__(self, k, v):
        super().__setitem__(k, str(v) * 2)

    def __getitem__(self, k):
        return 'got ' + super().__getitem__(k)


ld = Loud()
ld['x'] = 1
print(ld['x'], dict.get(ld, 'x') if False else len(ld))


class Meters(int):
    def describe(self):
        return '%d m' % self


m = Meters(5)
print(m, m + 1, 2 + m, m * 3, -m, m == 5, m < 6, int(m), m.describe(), hash(m) == hash(5), [0, 1, 2, 3, 4, 5][m])
print(Meters(7).bit_length(), Meters(1).to_bytes(2, 'big'), isinstance(m, int), str(m), repr(m), abs(Meters(-2)))


class Name(str):
    def shout(self):
        return self.upper() + '!'


n = Name('ada')
print(n, n.shout(), len(n), n + 'm', n * 2, n[0], n[1:], 'd' in n, n == 'ada', n.split('d'), n.startswith('a'))
print('%s/%s' % (n, n), str(n), repr(n), {n: 1}['ada'], isinstance(n, str), [c for c in n])


class Pair(tuple):
    def swap(self):
        return Pair((self[1], self[0]))


pr = Pair((1, 2))
print(pr, pr.swap(), len(pr), pr + (3,), pr[0], pr.count(1), pr.index(2), tuple(pr), list(pr), pr == (1, 2))
x, y = pr
print(x, y)


class Raw(bytes):
    def hexed(self):
        return ''.join('%02x' % b for b in self)


raw = Raw(b'\x01ab')
print(raw, len(raw), raw[0], raw[1:], raw + b'!', raw == b'\x01ab', raw.hexed(), bytes(raw), list(raw), b'a' in raw)


class Bag(set):
    pass


bag = Bag([3, 1])
bag.add(2)
bag.discard(3)
print(sorted(bag), 1 in bag, len(bag), isinstance(bag, set))


# Exceptions: raised, caught by their bases, with attributes and arguments.
class AppError(Exception):
    pass


class ConfigError(AppError):
    def __init__(self, key, reason='missing'):
        super().__init__('config', key)
        self.key = key
        self.reason = reason


class Timeout(OSError):
    pass


for exc in (AppError('plain'), ConfigError('port'), Timeout(110, 'slow'), ConfigError('k', reason='bad')):
    try:
        raise exc
    except AppError as e:
        print('AppError', type(e).__name__, e.args, getattr(e, 'key', None), getattr(e, 'reason', None))
    except OSError as e:
        print('OSError', type(e).__name__, e.args, e.errno, isinstance(e, Timeout))

try:
    raise ConfigError
except TypeError:
    print('TypeError: the class needs its argument')
try:
    try:
        raise AppError('first')
    except AppError as first:
        raise ConfigError('second') from first
except AppError as e:
    print(type(e).__name__, type(e.__cause__).__name__, e.__cause__.args)


class Quiet(Exception):
    def __str__(self):
        return 'quiet: ' + str(self.args[0])


print(str(Quiet('x')), str(AppError('one')), str(AppError()), AppError('a', 'b').args)
print(issubclass(ConfigError, Exception), isinstance(ConfigError('k'), BaseException))


# A subclass's __init__ may take other arguments than the native type, as
# long as it hands the native part what it needs through super().__init__.
class Matrix(list):
    def __init__(self, rows, cols):
        super().__init__([0] * (rows * cols))
        self.rows = rows
        self.cols = cols


mx = Matrix(2, 3)
print(mx, len(mx), mx.rows, mx.cols)

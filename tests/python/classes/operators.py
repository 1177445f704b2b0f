# Operator methods: binary operators with the reflected and in-place
# fallbacks, comparisons, unary operators, truth, length, hashing, indexing,
# containment and calls.
class Num:
    def __init__(self, v):
        self.v = v

    def __repr__(self):
        return 'Num(%r)' % (self.v,)

    def _val(self, o):
        return o.v if isinstance(o, Num) else o


def binop(name, fn):
    setattr(Num, name, lambda self, o: Num(fn(self.v, self._val(o))))


def rbinop(name, fn):
    setattr(Num, name, lambda self, o: Num(fn(self._val(o), self.v)))


table = [
    ('add', lambda a, b: a + b), ('sub', lambda a, b: a - b), ('mul', lambda a, b: a * b),
    ('floordiv', lambda a, b: a // b), ('truediv', lambda a, b: a / b), ('mod', lambda a, b: a % b),
    ('pow', lambda a, b: a ** b), ('and', lambda a, b: a & b), ('or', lambda a, b: a | b),
    ('xor', lambda a, b: a ^ b), ('lshift', lambda a, b: a << b), ('rshift', lambda a, b: a >> b),
]
for name, fn in table:
    binop('__%s__' % name, fn)
    rbinop('__r%s__' % name, fn)
a, b = Num(12), Num(5)
print(a + b, a - b, a * b, a // b, a % b, a ** Num(2), a & b, a | b, a ^ b, a << Num(1), a >> Num(2))
print(a / Num(4), a + 1, 1 + a, 20 - a, 3 * a, 100 // a, 50 % a, 2 ** Num(3), 7 & a, 1 << Num(3))

# x += y with only __add__, x *= y with only __mul__; an __iadd__ is preferred.
x = Num(1)
y = x
x += 2
x *= 10
x -= 5
x **= 2
print(x, y, x is y)


class Acc:
    def __init__(self):
        self.items = []

    def __iadd__(self, o):
        self.items.append(o)
        return self

    def __add__(self, o):
        return 'plain add'


acc = Acc()
same = acc
acc += 1
acc += 2
print(acc is same, acc.items, acc + 3)


# Comparisons, NotImplemented and the reflected comparison.
class Ver:
    def __init__(self, n):
        self.n = n

    def __eq__(self, o):
        return isinstance(o, Ver) and self.n == o.n

    def __lt__(self, o):
        return self.n < o.n if isinstance(o, Ver) else NotImplemented

    def __le__(self, o):
        return self.n <= o.n

    def __gt__(self, o):
        return self.n > o.n

    def __repr__(self):
        return 'v%d' % self.n


vs = [Ver(3), Ver(1), Ver(2)]
print(sorted(vs), max(vs), min(vs), Ver(1) == Ver(1), Ver(1) != Ver(2), Ver(1) == 1, Ver(1) < Ver(2))
print(Ver(2) <= Ver(2), Ver(3) > Ver(1), Ver(1) in vs, Ver(7) in vs, vs.index(Ver(2)))


class OnlyRadd:
    def __radd__(self, o):
        return ('radd', o)

    def __rsub__(self, o):
        return ('rsub', o)


class Refuses:
    def __add__(self, o):
        return NotImplemented


print(1 + OnlyRadd(), 5 - OnlyRadd(), (Refuses() + OnlyRadd())[0])
for expr in (lambda: Refuses() + 1, lambda: OnlyRadd() + 1, lambda: 1 - Refuses()):
    try:
        expr()
    except TypeError:
        print('TypeError')


# Unary operators, truth and length.
class U:
    def __init__(self, v):
        self.v = v

    def __neg__(self):
        return U(-self.v)

    def __pos__(self):
        return U(self.v + 100)

    def __invert__(self):
        return U(~self.v)

    def __abs__(self):
        return U(abs(self.v))

    def __int__(self):
        return self.v * 2

    def __float__(self):
        return 0.5

    def __repr__(self):
        return 'U(%d)' % self.v


print(-U(3), +U(3), ~U(3), abs(U(-3)), int(U(4)), float(U(1)))


class Sized:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n


class Truth:
    def __init__(self, b):
        self.b = b

    def __bool__(self):
        return self.b

    def __len__(self):
        return 0


print(len(Sized(4)), bool(Sized(0)), bool(Sized(2)), bool(Truth(True)), not Truth(False), bool(object()))
print('yes' if Sized(1) else 'no', 'yes' if Truth(False) else 'no', [1 for s in (Sized(0), Sized(3)) if s])


# Hashing: by identity by default, through __hash__, and dict keys.
class Plain:
    pass


class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return hash(self.k)

    def __eq__(self, o):
        return isinstance(o, Key) and o.k == self.k


pl = Plain()
print(hash(pl) == hash(pl), hash(Plain()) != hash(pl), hash(Key('a')) == hash('a'))
d = {Key('a'): 1, Key('b'): 2, pl: 3}
print(d[Key('a')], d[Key('b')], d[pl], Key('c') in d, len({Key(1), Key(1), Key(2)}))


# Indexing: __getitem__, __setitem__, __delitem__, with slices.
class Grid:
    def __init__(self):
        self.cells = {}

    def __getitem__(self, k):
        if isinstance(k, slice):
            return ('slice', k.start, k.stop, k.step)
        return self.cells.get(k, 0)

    def __setitem__(self, k, v):
        self.cells[k] = v

    def __delitem__(self, k):
        del self.cells[k]


g = Grid()
g[1, 2] = 'x'
g['k'] = 5
g['k'] += 1
print(g[1, 2], g['k'], g['none'], g[1:5], g[::2])
del g[1, 2]
print(g[1, 2], sorted(g.cells.items()))


# Containment: __contains__ (its result taken as a truth value), else iteration.
class Box:
    def __contains__(self, o):
        return o % 2


class Iterable:
    def __iter__(self):
        return iter([1, 2, 3])


print(3 in Box(), 4 in Box(), 4 not in Box(), 2 in Iterable(), 5 in Iterable(), 5 not in Iterable())


# Calls: positional, keyword and star arguments reach __call__.
class Fn:
    def __call__(self, *args, **kw):
        return args, sorted(kw.items())


f = Fn()
print(f(), f(1, 2), f(a=1), f(*[1, 2], **{'z': 3}), list(map(Fn(), [7])))

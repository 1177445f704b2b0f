# Protocols reached through special methods: iteration with __iter__ and
# __next__ (also as generators), iteration by __getitem__, the with
# statement with __enter__/__exit__, and __repr__/__str__.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1


print(list(Countdown(3)), sum(Countdown(4)), [x * 2 for x in Countdown(2)], tuple(Countdown(1)))
it = iter(Countdown(2))
print(next(it), next(it), it is iter(it))
try:
    next(it)
except StopIteration:
    print('StopIteration')
a, b, c = Countdown(3)
print(a, b, c, sorted(Countdown(3)), max(Countdown(5)), dict(zip(Countdown(2), 'ab')))


class Tree:
    def __init__(self, *kids):
        self.kids = kids

    def __iter__(self):
        yield self
        for k in self.kids:
            yield from k


tree = Tree(Tree(), Tree(Tree()))
print(len(list(tree)), all(isinstance(t, Tree) for t in tree))


class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print(list(Squares()), 9 in Squares(), list(enumerate(Squares())))


class Pairs:
    def __init__(self):
        self.data = [1, 2, 3]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)


print(list(Pairs()), len(Pairs()), list(reversed(list(Pairs()))), set(Pairs()), list(Pairs()) + [4])


# with: __enter__'s result is bound; __exit__ gets the exception and may
# suppress it by returning a true value.
class Resource:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        print('enter', self.name)
        return self.name.upper()

    def __exit__(self, exc_type, exc, tb):
        print('exit', self.name, exc_type.__name__ if exc_type else None, exc)
        return self.suppress


with Resource('a') as r:
    print('inside', r)
with Resource('b', suppress=True):
    raise ValueError('swallowed')
try:
    with Resource('c'):
        raise IndexError('kept')
except IndexError as e:
    print('propagated', e)
with Resource('outer') as o, Resource('inner') as i:
    print(o, i)


def early():
    with Resource('ret'):
        return 'returned'


print(early())
for n in range(2):
    with Resource('loop%d' % n):
        if n == 0:
            continue
        break


# __repr__ and __str__: str() falls back to __repr__; containers use repr.
class Both:
    def __repr__(self):
        return 'Both()'

    def __str__(self):
        return 'both'


class ReprOnly:
    def __repr__(self):
        return 'ReprOnly()'


class StrOnly:
    def __str__(self):
        return 'str only'


print(Both(), repr(Both()), str(Both()), [Both()], ReprOnly(), str(ReprOnly()), (ReprOnly(),))
print(StrOnly(), '%s' % Both(), '%r' % Both(), '{}'.format(Both()), repr(StrOnly()).startswith('<'))

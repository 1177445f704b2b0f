# Class statements and type(): class and instance attributes, methods bound
# and unbound, static and class methods, type-object attributes, and classes
# made at run time.
class Point:
    dims = 2

    def __init__(self, x, y=0):
        self.x = x
        self.y = y

    def norm1(self):
        return abs(self.x) + abs(self.y)

    def moved(self, dx, dy=0):
        return Point(self.x + dx, self.y + dy)

    @staticmethod
    def origin():
        return Point(0)

    @classmethod
    def unit(cls):
        return cls(1, 1)


p = Point(3, -4)
print(p.x, p.y, p.dims, Point.dims, p.norm1(), p.moved(1).x, p.moved(1, dy=2).y)
print(Point.norm1(p), Point.origin().x, p.origin().y, Point.unit().norm1(), p.unit().x)
bound = p.norm1
print(bound(), bound() == Point.norm1(p))

# Instance attributes shadow class attributes; deleting one shows the class's again.
p.dims = 3
print(p.dims, Point.dims)
del p.dims
print(p.dims)
try:
    del p.dims
except AttributeError:
    print('AttributeError on deleting a missing attribute')

# Class attributes changed and added after creation reach existing instances.
Point.dims = 4
Point.label = 'pt'
print(p.dims, p.label)
del Point.label
print(hasattr(p, 'label'), hasattr(p, 'norm1'), getattr(p, 'missing', 'default'))
Point.double = lambda self: Point(2 * self.x, 2 * self.y)
print(p.double().x)

# The instance's own attributes, as a dict.
print(sorted(p.__dict__.items()))
print(Point.__name__, type(p) is Point, p.__class__ is Point, type(Point) is type)
print(Point.__bases__, type(Point.__dict__['norm1']).__name__, 'norm1' in Point.__dict__)


class Empty:
    pass


e = Empty()
e.a = 1
e.b = [e.a]
print(e.a, e.b, sorted(e.__dict__), Empty.__bases__, object.__bases__)
print(isinstance(e, Empty), isinstance(e, object), isinstance(Empty, type), isinstance(3, Empty))

# type(name, bases, dict) and type(x).
Dyn = type('Dyn', (Point,), {'dims': 9, 'triple': lambda self: self.x * 3})
d = Dyn(5)
print(Dyn.__name__, d.dims, d.triple(), d.norm1(), isinstance(d, Point), issubclass(Dyn, Point))
print(type(1) is int, type('') is str, type(None).__name__, type(type) is type, type(Dyn) is type)

# Methods see the class body's names only through the class.
class Counter:
    count = 0

    def bump(self):
        Counter.count += 1
        return Counter.count


c1, c2 = Counter(), Counter()
print(c1.bump(), c2.bump(), c1.count, Counter.count)

# A class body runs once, in order, and may compute its attributes.
class Table:
    squares = [i * i for i in range(4)]
    total = 0
    for v in squares:
        total += v
    del v


print(Table.squares, Table.total, hasattr(Table, 'v'))


# Nested classes and classes made in functions.
def make(n):
    class Local:
        size = n

        def get(self):
            return self.size

    return Local


A, B = make(1), make(2)
print(A().get(), B().get(), A is B, A.__name__)


class Outer:
    class Inner:
        v = 'inner'


print(Outer.Inner.v, Outer().Inner().v)

# callable() on classes and instances.
class WithCall:
    def __call__(self, a, b=2):
        return a + b


print(callable(Point), callable(p), callable(WithCall()), WithCall()(1), WithCall()(1, b=5))

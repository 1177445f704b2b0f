# A small class hierarchy with operators, properties, class methods,
# super() and special methods, used the way an ordinary program would.
# (Comparisons are not reflected here: only < is used between shapes.)
class Vector:
    def __init__(self, x=0, y=0):
        self.x = x
        self.y = y

    @classmethod
    def origin(cls):
        return cls()

    def __add__(self, other):
        return Vector(self.x + other.x, self.y + other.y)

    def __sub__(self, other):
        return Vector(self.x - other.x, self.y - other.y)

    def __mul__(self, k):
        return Vector(self.x * k, self.y * k)

    __rmul__ = __mul__

    def __neg__(self):
        return Vector(-self.x, -self.y)

    def __eq__(self, other):
        return isinstance(other, Vector) and (self.x, self.y) == (other.x, other.y)

    def __hash__(self):
        return hash((self.x, self.y))

    def __abs__(self):
        return (self.x * self.x + self.y * self.y) ** 0.5

    def __iter__(self):
        yield self.x
        yield self.y

    def __repr__(self):
        return 'Vector(%r, %r)' % (self.x, self.y)


class Shape:
    count = 0

    def __init__(self, name):
        self.name = name
        Shape.count += 1

    @property
    def area(self):
        raise NotImplementedError

    def __lt__(self, other):
        return self.area < other.area

    def __str__(self):
        return '%s with area %d' % (self.name, self.area)


class Rect(Shape):
    def __init__(self, corner, w, h):
        super().__init__('rect')
        self.corner = corner
        self._w = w
        self.h = h

    @property
    def w(self):
        return self._w

    @w.setter
    def w(self, value):
        if value < 0:
            raise ValueError('negative width')
        self._w = value

    @property
    def area(self):
        return self.w * self.h

    def __contains__(self, p):
        return self.corner.x <= p.x <= self.corner.x + self.w and self.corner.y <= p.y <= self.corner.y + self.h


class Square(Rect):
    def __init__(self, corner, side):
        super().__init__(corner, side, side)
        self.name = 'square'


class Circle(Shape):
    def __init__(self, centre, r):
        Shape.__init__(self, 'circle')
        self.centre = centre
        self.r = r

    @property
    def area(self):
        return 3 * self.r * self.r


a = Vector(1, 2)
b = Vector(3, 5)
print(a + b, a - b, 2 * a, a * 3, -a, a == Vector(1, 2), a != b, list(b), abs(Vector(3, 4)))
print(Vector.origin(), len({a, Vector(1, 2), b}), hash(a) == hash(Vector(1, 2)))
shapes = [Rect(a, 4, 5), Square(b, 3), Circle(Vector(), 2)]
for s in sorted(shapes):
    print(s)
r = shapes[0]
r.w = 10
print(r.area, Vector(2, 3) in r, Vector(20, 3) in r, Shape.count, isinstance(shapes[1], Rect), issubclass(Square, Shape))
try:
    r.w = -1
except ValueError as e:
    print('ValueError:', e)
try:
    Shape('blob').area
except NotImplementedError:
    print('abstract area')
print(type(r).__name__, Square.__bases__[0].__name__, [type(s).__name__ for s in shapes], max(shapes, key=lambda s: s.area).name, shapes[2] < shapes[1])

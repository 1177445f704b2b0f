# Where classes here differ from CPython on purpose: the depth-first lookup
# through several bases, the native part of a built-in base built after
# __init__, read-only __dict__ copies, truncated hashes, in-place operators
# without their own methods, and this system's messages.
def show(f):
    try:
        print('ok', f())
    except Exception as e:
        print(type(e).__name__, e)


# Depth-first, left to right: in a diamond the first path that has the name
# wins, and super() chains follow the same order.
class A:
    def who(self):
        return 'A'

    def __init__(self):
        print('A init')


class B(A):
    def __init__(self):
        print('B init')
        super().__init__()


class C(A):
    def who(self):
        return 'C'

    def __init__(self):
        print('C init')
        super().__init__()


class D(B, C):
    def __init__(self):
        print('D init')
        super().__init__()


print(D().who())


# A built-in base whose __init__ is not called still gets its native part,
# built from the constructor's arguments once __init__ has returned; using
# it inside __init__ before that raises.
class Tagged(list):
    def __init__(self, items, tag):
        self.tag = tag


show(lambda: Tagged([1, 2], 't'))


class Plain(list):
    def __init__(self, items):
        self.n = 1


p = Plain([1, 2])
print(p, p.n, len(p))


class Early(list):
    def __init__(self):
        self.append(1)


class EarlyInt(int):
    def __init__(self, v):
        print(self + 1)


show(Early)
show(lambda: EarlyInt(3))

# A property added to a class that already has a subclass is refused; a
# plain value is not, and a class without subclasses takes either.
class Parent:
    pass


class Child(Parent):
    pass


def add_property():
    Parent.p = property(lambda self: 1)


def add_value():
    Parent.v = 5
    return Child().v


class Alone:
    pass


def add_to_alone():
    Alone.p = property(lambda self: 'alone')
    return Alone().p


show(add_property)
show(add_value)
show(add_to_alone)

# __dict__ is a read-only copy.
class Bag:
    pass


bag = Bag()
bag.x = 1
d = bag.__dict__
print(d)
show(lambda: d.update(y=2))
bag.z = 3
print(d, sorted(bag.__dict__))
show(lambda: Bag.__dict__.clear())

# Hashes are machine integers; classes with __eq__ only are unhashable.
class Big:
    def __hash__(self):
        return 2 ** 40 + 5


class EqOnly:
    def __eq__(self, o):
        return True


print(hash(Big()), type(hash(Big())))
show(lambda: hash(EqOnly()))

# Only += and -= have in-place methods; the others use the plain operator.
class InPlace:
    def __init__(self):
        self.log = []

    def __iadd__(self, o):
        self.log.append('iadd')
        return self

    def __imul__(self, o):
        self.log.append('imul')
        return self

    def __mul__(self, o):
        return 'mul'


ip = InPlace()
ip += 1
keep = ip
ip *= 2
print(keep.log, ip)

# The messages.
class Base:
    pass


class Sub(Base):
    pass


class ReturnsValue:
    def __init__(self):
        return 5


class L1(list):
    pass


class D1(dict):
    pass


def f():
    pass


class GA:
    def __getattr__(self, name):
        return 'ga ' + name


class NoGetter:
    p = property(None, lambda self, v: None)


class NoSetter:
    @property
    def p(self):
        return 1


class IntResult:
    def __int__(self):
        return 'no'


show(lambda: type(1, 2))
show(lambda: type('X', 1, {}))
show(lambda: type('X', (1,), {}))
show(lambda: type('X', (type(f),), {}))
show(lambda: type('LD', (L1, D1), {}))
show(lambda: type('LD', (list, dict), {}))
show(lambda: issubclass(1, int))
show(lambda: issubclass(Sub, 1))
show(lambda: isinstance(Sub(), (Base, 1)))
show(lambda: isinstance(Sub(), (1, Base)))
show(ReturnsValue)
show(lambda: super(1, Sub()))
show(lambda: super(Sub, 1))
show(lambda: super(Sub, Sub()).missing)
show(lambda: object.__new__(int))
show(lambda: object.__setattr__(object(), 'x', 1))
show(lambda: object.__setattr__(Base(), 5, 1))
show(lambda: object.__delattr__(Base(), 'x'))
show(lambda: Base()())
show(lambda: Base().missing)
show(lambda: Base.missing)
show(lambda: NoGetter().p)
show(lambda: setattr(NoSetter(), 'p', 2))
show(lambda: delattr(NoSetter(), 'p'))
show(lambda: int(IntResult()))
show(lambda: -Base())
show(lambda: Base() + 1)
show(lambda: Base() < Base())
show(lambda: len(Base()))
show(lambda: iter(Base()))
show(lambda: Base()[0])
show(lambda: GA().anything)
for name in ('__setattr__', '__delattr__', '__set_name__', '__get__', '__set__', '__delete__'):
    show(lambda: getattr(GA(), name))
show(lambda: str(super(Sub, Sub())).startswith('<super: <class '))
print(type(Base), Base, str(Base()).startswith('<Base object at '), repr(Sub())[:12])

# Attribute hooks: properties (all three parts and the decorator forms),
# descriptors with __get__/__set__/__delete__, __set_name__, __getattr__
# for missing names only, and __setattr__/__delattr__ with object's own.
log = []


class Temp:
    def __init__(self):
        self._c = 0

    @property
    def celsius(self):
        log.append('get')
        return self._c

    @celsius.setter
    def celsius(self, v):
        log.append('set')
        self._c = v

    @celsius.deleter
    def celsius(self):
        log.append('del')
        self._c = None

    def _get_f(self):
        return self._c * 9 // 5 + 32

    fahrenheit = property(_get_f)


t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit, t._c)
del t.celsius
print(t._c, log)
print(type(Temp.celsius).__name__, isinstance(Temp.__dict__['fahrenheit'], property))
for action in (lambda: setattr(t, 'fahrenheit', 1), lambda: delattr(t, 'fahrenheit')):
    try:
        action()
    except AttributeError:
        print('AttributeError')

# getter(), setter() and deleter() make new properties; the old one is unchanged.
base = property(lambda self: 'base')
withset = base.setter(lambda self, v: log.append(('set', v)))
print(base is withset, type(withset).__name__)


class UsesBoth:
    a = base
    b = withset


u = UsesBoth()
u.b = 7
print(u.a, u.b, log[-1])
try:
    u.a = 1
except AttributeError:
    print('AttributeError')


# Properties are inherited and can be overridden.
class Shape:
    @property
    def area(self):
        return 0

    @property
    def name(self):
        return type(self).__name__ + ':' + str(self.area)


class Square(Shape):
    def __init__(self, s):
        self.s = s

    @property
    def area(self):
        return self.s * self.s


print(Shape().name, Square(3).name, Square(2).area)


# Descriptors and __set_name__ (called once per class member, in order).
class Field:
    def __set_name__(self, owner, name):
        self.name = '_' + name
        print('set_name', owner.__name__, name)

    def __get__(self, obj, owner):
        return getattr(obj, self.name, 'unset')

    def __set__(self, obj, value):
        print('set', self.name, value)
        object.__setattr__(obj, self.name, value * 2)

    def __delete__(self, obj):
        print('delete', self.name)
        object.__delattr__(obj, self.name)


class Record:
    width = Field()
    height = Field()


r = Record()
print(r.width)
r.width = 4
r.height = 5
print(r.width, r.height, r._width)
del r.width
print(r.width, isinstance(Record.__dict__['width'], Field))


class ReadOnly:
    def __get__(self, obj, owner):
        return 'computed for ' + owner.__name__


class HasReadOnly:
    ro = ReadOnly()


print(HasReadOnly().ro)


# __getattr__ answers only for names not found otherwise.
class Proxy:
    known = 'class value'

    def __init__(self, target):
        self.target = target

    def __getattr__(self, name):
        if name.startswith('no_'):
            raise AttributeError(name)
        return getattr(self.target, name)


px = Proxy([3, 1, 2])
print(px.known, px.target, px.count(1), px.index(2), hasattr(px, 'no_such'), getattr(px, 'no_x', 'dflt'))
px.extra = 1
print(px.extra)


# __setattr__ and __delattr__ see every store and delete; object's versions
# write the instance directly.
class Audited:
    def __init__(self):
        self.a = 1

    def __setattr__(self, name, value):
        log.append(('setattr', name, value))
        object.__setattr__(self, name, value)

    def __delattr__(self, name):
        log.append(('delattr', name))
        super().__delattr__(name)


au = Audited()
au.b = 2
del au.a
print(hasattr(au, 'a'), au.b, log[-3:])


class Frozen:
    def __init__(self, v):
        object.__setattr__(self, 'v', v)

    def __setattr__(self, name, value):
        raise AttributeError('frozen')


fz = Frozen(3)
try:
    fz.v = 4
except AttributeError as e:
    print('AttributeError', e, fz.v)

# setattr/getattr/delattr/hasattr go through the same hooks.
setattr(r, 'height', 10)
print(getattr(r, 'height'), hasattr(r, 'height'))
delattr(r, 'height')
print(r.height)

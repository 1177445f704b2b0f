# Built-ins over user classes: class creation, the class tests, attribute
# access, callable and dir.
class Base:
    def __init__(self, v):
        self.v = v

    def get(self):
        return self.v


class Derived(Base):
    def __call__(self):
        return 'called'


class WithDir:
    def __dir__(self):
        return ['a', 'b']


class UsesClassCell:
    def who(self):
        return __class__


class Raiser:
    @property
    def boom(self):
        raise ValueError('from the property')


d = Derived(3)
print(isinstance(d, Base), isinstance(d, (int, Derived)), isinstance(d, int), isinstance(d, object))
print(issubclass(Derived, Base), issubclass(Base, Derived), issubclass(Derived, (int, object)))
print(callable(d), callable(Base(1)), callable(Derived))
method = getattr(d, 'get')
print(method(), getattr(d, 'v'), hasattr(d, 'get'), hasattr(d, 'nothing'), getattr(d, 'nothing', 0))
setattr(d, 'w', 9)
print(d.w)
delattr(d, 'w')
print(hasattr(d, 'w'))
print(dir(WithDir()))
print('get' in dir(d), 'v' in dir(d), '__class__' in dir(d))
print(UsesClassCell().who() is UsesClassCell)
try:
    hasattr(Raiser(), 'boom')
except ValueError as e:
    print('ValueError passes through hasattr:', e)

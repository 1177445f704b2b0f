# Inheritance without diamonds (where the lookup order agrees with Python's):
# overriding, super() in both forms, super() in class methods, properties
# and __init__ chains, several bases, and the class tests.
class Animal:
    kind = 'animal'

    def __init__(self, name):
        self.name = name

    def speak(self):
        return '...'

    def describe(self):
        return '%s the %s says %s' % (self.name, self.kind, self.speak())

    @classmethod
    def create(cls, name):
        return cls(name)


class Dog(Animal):
    kind = 'dog'

    def speak(self):
        return 'woof'


class Puppy(Dog):
    def __init__(self, name, age):
        super().__init__(name)
        self.age = age

    def speak(self):
        return super().speak() + '!'

    def describe(self):
        return super(Puppy, self).describe() + ' (%d)' % self.age


print(Animal('a').describe(), Dog('rex').describe(), Puppy('bit', 1).describe())
print(Dog.create('d').describe(), type(Puppy.create).__name__ != '', Dog.kind, Puppy.kind)
sp = super(Puppy, Puppy('x', 2))
print(sp.speak(), sp.kind)


# super() in a class method binds the class; from a further subclass too.
class Reg:
    made = []

    @classmethod
    def make(cls):
        Reg.made.append(cls.__name__)
        return cls


class SubReg(Reg):
    @classmethod
    def make(cls):
        return super().make()


class SubSubReg(SubReg):
    pass


print(SubReg.make().__name__, SubSubReg.make().__name__, Reg.made)


# Several bases: looked up left to right, each base's own bases before the next.
class Left:
    def who(self):
        return 'Left'

    def left_only(self):
        return 'left_only'


class Right:
    def who(self):
        return 'Right'

    def right_only(self):
        return 'right_only'


class Both(Left, Right):
    pass


class Reversed(Right, Left):
    pass


b = Both()
print(b.who(), b.left_only(), b.right_only(), Reversed().who(), Both.__bases__ == (Left, Right))


class Mixin:
    def greet(self):
        return 'hello from ' + self.tag()


class Tagged:
    def tag(self):
        return type(self).__name__


class Greeter(Mixin, Tagged):
    pass


print(Greeter().greet())


# A chain of __init__ through super() down to object.
class Base:
    def __init__(self):
        self.order = ['Base']
        super().__init__()


class Mid(Base):
    def __init__(self):
        super().__init__()
        self.order.append('Mid')


class Top(Mid):
    def __init__(self):
        super().__init__()
        self.order.append('Top')


print(Top().order)


# Overriding a property and calling the base's through super().
class P1:
    @property
    def value(self):
        return 1


class P2(P1):
    @property
    def value(self):
        return super().value + 10


print(P1().value, P2().value)

# The class tests, with tuples and object.
print(issubclass(Puppy, Animal), issubclass(Animal, Puppy), issubclass(Puppy, (int, Dog)), issubclass(Dog, object))
print(isinstance(Puppy('p', 1), Dog), isinstance(Dog('d'), Puppy), isinstance(b, (Right,)), isinstance(b, ()))
print(issubclass(Both, Right), issubclass(Greeter, Tagged), issubclass(int, (str, object)))

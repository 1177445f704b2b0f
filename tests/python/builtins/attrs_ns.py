# getattr, setattr, hasattr, delattr, callable, id, globals, locals and dir.
import sys

print(getattr(1, 'x', None), getattr(sys, 'byteorder'), getattr(sys, 'nothing', 'default'))
try:
    getattr(1, 'x')
except AttributeError:
    print('AttributeError')
print(hasattr(sys, 'path'), hasattr(sys, 'no_such_name'))

import __main__
setattr(__main__, 'made', 5)
print(made, hasattr(__main__, 'made'))
delattr(__main__, 'made')
print(hasattr(__main__, 'made'), 'made' in globals())

print(callable(print), callable(len), callable(1), callable(int), callable(lambda: 0))
print(id(5) == id(5), id([]) != 0)
print(globals() is locals(), globals()['__name__'])

x_global = 1
names = dir()
print('x_global' in names, 'f' in names, 'sys' in names, '__name__' in names)
print('maxsize' in dir(sys), 'path' in dir(sys), 'exit' in dir(sys))

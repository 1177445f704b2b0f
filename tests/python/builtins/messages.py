# This system's own errors and arities of the built-in functions, which
# differ from CPython's.
import __main__


def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)


show(lambda: chr(0x110000))
show(lambda: chr(-1))
show(lambda: ord('ab'))
show(lambda: ord(''))
show(lambda: ord(b'xyz'))
show(lambda: ord(5))
show(lambda: max([]))
show(lambda: min(()))
# default is ignored with several positional arguments
show(lambda: max(1, 2, default=7))
show(lambda: sorted([3, 1], None))
show(lambda: next(iter([]), 0))
show(lambda: print(1, file=5))
show(lambda: print(1, sep=3))
show(lambda: print(1, end=b'!'))
show(lambda: print(1, colour='red'))
show(lambda: issubclass(1, int))
show(lambda: issubclass(int, 1))
show(lambda: isinstance(1, (int, 'x')))
show(lambda: isinstance(1, ('x', int)))
show(lambda: eval('1', 5))
show(lambda: eval('1', {}, 5))
show(lambda: exec('1', []))
show(lambda: compile('x', 'f', 'bad'))
show(lambda: getattr(1, 'x'))
show(lambda: getattr(1, 5))
show(lambda: len(5))
show(lambda: pow(2, 3, 1.5))
show(lambda: abs('x'))
show(lambda: setattr(__main__, 'v', 1))
print(v)
show(lambda: delattr(__main__, 'v'))
show(lambda: delattr(__main__, 'v'))
show(lambda: __import__('no_such_module'))
show(lambda: __import__('x', None, None, None, -1))
show(lambda: __import__(''))
show(lambda: __import__('x', {'__name__': 'top'}, None, ('y',), 1))
try:
    open('any_file')
except OSError as e:
    print('OSError', e.args)
show(lambda: help(1, 2))

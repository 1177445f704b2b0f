# Where the containers deliberately differ from CPython: their own messages,
# extended-slice assignment, OrderedDict printing, and tuple slice steps.
from collections import OrderedDict

def check(f):
    try:
        f()
        print('no error')
    except Exception as e:
        print(type(e).__name__ + ':', e)

check(lambda: [].pop())
check(lambda: [1].index(2))
check(lambda: [1].remove(2))
check(lambda: (1,).index(2))
check(lambda: [1][5])
check(lambda: (1,)['a'])
check(lambda: {}.popitem())
check(lambda: set().pop())
check(lambda: dict([(1, 2, 3)]))
check(lambda: [1, 2, 3] * (2 ** 30 - 1))
check(lambda: {1} | [2])
check(lambda: hash([]))
check(lambda: {}.move_to_end(1))
check(lambda: tuple(1, 2))
check(lambda: list(x=1))

l = [0, 1, 2, 3]
def ext():
    l[::2] = [5, 6]
def from_str():
    l[1:2] = 'ab'
def del_ext():
    del l[::2]
check(ext)
check(from_str)
check(del_ext)
check(lambda: (1, 2, 3)[::2])
print(l)

o = OrderedDict([('b', 1), ('a', 2)])
print(o)
print(OrderedDict())
print(frozenset(), frozenset([7]))
print({}.keys(), {1: 2}.items())

# iter, next, all, any, len and the StopIteration value of a generator.
it = iter([4, 5])
print(next(it), next(it))
try:
    next(it)
except StopIteration as e:
    print('stop', e.args)


def gen():
    yield 1
    return 7


g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('stop', e.args)

print(all([]), any([]), all([1, 2]), all([1, 0]), any([0, 0]), any([0, 3]))
print(all(x > 0 for x in [1, 2]), any(x > 5 for x in [1, 2]))
print(len([1, 2]), len(()), len({1: 2}), len('héllo'), len(b'ab'))
try:
    len(5)
except TypeError:
    print('TypeError: no len')

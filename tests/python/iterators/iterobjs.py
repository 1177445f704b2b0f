# enumerate, zip, map, filter, reversed and the __getitem__ iterator.
print(list(enumerate('abc')), list(enumerate('ab', 10)), list(enumerate([], 3)))
print(list(enumerate('xy', start=-1)), list(enumerate('x', 2**40)))
e = enumerate(iter([5, 6]))
print(next(e), next(e), list(e), iter(e) is e)

print(list(zip([1, 2], 'abc')), list(zip()), list(zip([1, 2, 3])), list(zip('ab', [], 'cd')))
print(list(zip(range(3), range(10, 20), 'xyz')))

def add3(a, b, c):
    return a + b + c
print(list(map(abs, [-1, 2, -3])), list(map(add3, [1, 2], [10, 20, 30], [100, 200])))
print(list(map(str, [])), list(map(lambda *a: a, 'ab', 'cd')))

print(list(filter(None, [0, 1, '', 'a', [], [0], None, 2])), list(filter(lambda x: x % 3 == 0, range(10))))
calls = []
def keep(x):
    calls.append(x)
    return x > 1
f = filter(keep, [1, 2, 3])
print(next(f), calls)

print(list(reversed([1, 2, 3])), list(reversed(())), list(reversed('abc')), list(reversed(range(1, 8, 3))))

# iterators are their own iterators and stay exhausted
z = zip('a', 'b')
print(iter(z) is z, list(z), list(z))
m = map(abs, [-1])
print(list(m), list(m))

# Tuples: construction, printing, hashing, operators and methods.
t = (1, 'x', None)
print(t, (1,), (), tuple(), tuple([1, 2]), tuple('ab'), tuple(range(6)), tuple({5: 0}))
u = (1, 2)
e = ()
print(tuple(u) is u, e is tuple(), (1, 2)[0:0] is e, tuple([]) is e)
print(u + (3,), u * 2, u * 0, 3 * u, u * -1 == ())
v = u
v += (9,)
print(u, v)
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), {(1, 2): 'a'}[(1, 2)])
print((1, 2) < (1, 2, 3), (2,) > (1, 9), (1, 2) == (1, 2), (1, 2) == [1, 2], (1, 2) <= (1, 2))
print(t.count(1), (1, 1, 2).count(1), (1, 2, 1).index(1, 1), t[1], t[-1], t[1:], t[:2])
for bad in (lambda: t[5], lambda: t.index(7), lambda: hash(([],)), lambda: t + [1]):
    try:
        bad()
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__)
try:
    t[0] = 1
except TypeError:
    print('TypeError')
a, b, c = t
print(a, b, c, len(t), bool(()), bool((0,)))

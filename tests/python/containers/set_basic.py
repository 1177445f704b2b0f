# Sets and frozensets (printed sorted: table order is not CPython's).
def p(*items):
    print(*[sorted(x) if isinstance(x, (set, frozenset)) else x for x in items])

s = {1, 2, 3}
s.add(4)
s.add(4)
s.discard(9)
s.remove(1)
p(s, len(s), 2 in s, 9 in s)
p(s | {9}, s & {2, 9}, s - {2}, s ^ {2, 10})
p(s.union([7]), s.intersection((3, 4, 5)), s.difference([2], [3]), s.symmetric_difference([4, 5, 5]))
p(s.issubset([2, 3, 4, 5]), s.issuperset((2,)), s.isdisjoint([8]), s.isdisjoint([3]))
p({1} < {1, 2}, {1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1, 2} > {1}, {1} >= {1, 2}, {1, 2} == {2, 1}, {1} == {2})
t = set(s)
t |= {20}
t -= {2}
t &= {3, 4, 20, 21}
t ^= {4, 5}
p(t)
t.update([30], (31,))
t.difference_update([30])
t.intersection_update([3, 31, 5])
t.symmetric_difference_update([3, 99])
p(t)
u = {1, 2}
u -= u
p(u, set(), frozenset())
print(set(), frozenset(), {1}, frozenset([2]))

f = frozenset([1, 2])
g = f | {3}
p(g, type(g).__name__, type({3} | f).__name__, type(f.union([5])).__name__, type(f.copy()).__name__)
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])), frozenset([1, 2]) == {1, 2}, {1, 2} == frozenset([1, 2]))
p({frozenset([1]): 'a'}[frozenset([1])])
p(set('abca'), frozenset(range(3)), set({5: 0}))
print(s.pop() in (2, 3, 4), len(s))

for bad in (lambda: set().pop(), lambda: {1}.remove(2), lambda: hash({1}), lambda: {[]},
            lambda: {1} | [2], lambda: f.add(1)):
    try:
        bad()
    except (KeyError, TypeError, AttributeError) as e:
        print(type(e).__name__)
w = {1}
try:
    w |= [2]
except TypeError:
    print('TypeError')
w.update([2])
p(w)

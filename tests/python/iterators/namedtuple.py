# collections.namedtuple: construction, fields, tuple behaviour.
from collections import namedtuple
P = namedtuple('P', 'x y')
p = P(1, 2)
q = P(x=1, y=2)
r = P(3, y=4)
print(p, q, r, P(y='b', x='a'))
print(p == q, p == (1, 2), (1, 2) == p, p != P(2, 1), p < P(1, 3))
print(p.x, p.y, p[0], p[-1], len(p), list(p), isinstance(p, tuple), hash(p) == hash((1, 2)))
x, y = r
print(x, y, p + (5,), p.count(1), p.index(2), 2 in p)
Q = namedtuple('Q', ['alpha', 'beta', 'gamma'])
print(Q(1, [2], 'c'), Q(1, 2, 3).gamma)
W = namedtuple('W', '  a\tb\nc  ')
print(W(1, 2, 3))
E = namedtuple('E', '')
print(E(), len(E()))
print(type(p) is P, type(p) is type(q), type(Q(1, 2, 3)) is P)
# commas separate names too; an instance keeps its type alive through a collection
import gc
def make():
    return namedtuple('Pt', 'x, y')(1, 2)
ps = [make() for i in range(20)]
junk = [[i] * 10 for i in range(300)]
junk = None
gc.collect()
print(ps[0], ps[-1].y, sum(p.x for p in ps))

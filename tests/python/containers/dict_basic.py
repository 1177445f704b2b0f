# Dicts: methods, views, equality, | and |=; OrderedDict order and printing.
from collections import OrderedDict

d = {'a': 1}
d['b'] = 2
d.update({'c': 3}, d=4)
d.update([('e', 5), ['f', 6]])
print(sorted(d.items()), len(d), 'a' in d, 'z' in d)
print(d.get('a'), d.get('z'), d.get('z', 0), d.setdefault('a', 9), d.setdefault('g'), d.pop('g'), d.pop('z', 'dflt'))
del d['f']
print(sorted(d), sorted(d.keys()), sorted(d.values()), 'e' in d.keys(), 5 in d.values())
print(d == {'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5}, d == {'a': 1}, d == [1])
c = d.copy()
c['a'] = 100
print(d['a'], c['a'])
k = d.popitem()
print(k in [('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 5)], len(d))
d.clear()
print(d, len(d), bool(d))

for bad in (lambda: {}.popitem(), lambda: {}['x'], lambda: {}.pop('x'), lambda: dict([(1, 2, 3)]),
            lambda: {[]: 1}, lambda: dict(1, 2)):
    try:
        bad()
    except (KeyError, ValueError, TypeError) as e:
        print(type(e).__name__)

print(dict(a=1), dict([(1, 2)]), dict({1: 2}, x=3), dict.fromkeys('ab'), dict.fromkeys([1, 2], 0))
x = {1: 'one'}
y = x | {2: 'two'}
x |= [(3, 'three')]
print(y, x)

o = OrderedDict()
o['z'] = 1
o['a'] = 2
o['m'] = 3
print(list(o), list(o.values()), list(o.items()))
o.move_to_end('z')
print(list(o))
o.move_to_end('m', last=False)
print(list(o))
print(o.popitem(), list(o.items()))
print(OrderedDict([(1, 2)]) == OrderedDict([(1, 2)]), OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(3, 4), (1, 2)]))
try:
    o.move_to_end('q')
except KeyError as e:
    print('KeyError', e)
e = {}
print(e.keys(), e.values(), e.items(), len({1: 2}.keys()))

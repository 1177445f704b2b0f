# collections.deque with a bound: dropping at either end, pops, indexing.
from collections import deque
d = deque((), 2)
d.append(1)
d.append(2)
d.append(3)
print(list(d), len(d), bool(d), d[0], d[1], d[-1])
d.appendleft(0)
print(list(d))
d[1] = 9
d[-2] = 8
print(list(d), d.pop(), d.popleft(), len(d), bool(d))
d = deque(range(5), 10)
d.extend('ab')
d.appendleft('z')
print(list(d), len(d), [d[i] for i in range(-len(d), len(d))])
print(d.pop(), d.popleft(), d.popleft(), list(d))
# wrap around the ring many times
d = deque([], 3)
for i in range(10):
    d.append(i)
    if i % 3 == 0:
        d.appendleft(-i)
print(list(d))
out = []
while d:
    out.append(d.popleft())
print(out, list(d), len(d))
for bad in (lambda: d[0], lambda: d[-1]):
    try:
        bad()
    except IndexError:
        print('IndexError')
z = deque((), 0)
z.append(1)
z.appendleft(2)
print(len(z), list(z))

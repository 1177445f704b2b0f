# deque: the overflow flag, empty pops, a negative maxlen, missing arguments
from collections import deque
d = deque((), 2, 1)
d.append(1)
d.append(2)
for f in (lambda: d.append(3), lambda: d.appendleft(0)):
    try:
        f()
    except IndexError as e:
        print('IndexError:', e)
print(list(d))
e = deque([1], 5)
print(e.pop())
for f in (e.pop, e.popleft):
    try:
        f()
    except IndexError as ex:
        print('IndexError:', ex)
try:
    deque((), -1)
except ValueError as ex:
    print('ValueError:', repr(ex))
try:
    deque(())
except TypeError:
    print('TypeError')
try:
    del d[0]
except TypeError as ex:
    print('TypeError:', ex)
try:
    deque([1, 2, 3], 2, 1)
except IndexError as ex:
    print('IndexError:', ex)

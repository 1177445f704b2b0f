# named tuple argument and attribute errors
from collections import namedtuple
P = namedtuple('P', 'x y')
for make in (lambda: P(1, x=2), lambda: P(1), lambda: P(1, 2, 3), lambda: P(1, z=3), lambda: P()):
    try:
        make()
    except TypeError as e:
        print('TypeError:', e)
p = P(1, 2)
try:
    p.x = 5
except AttributeError as e:
    print('AttributeError:', e)
try:
    p.z = 5
except AttributeError as e:
    print('AttributeError:', e)
print(p)

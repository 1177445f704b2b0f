# The random module's generator after a seed (a fixed sequence), its range
# rules and their messages.
import random


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return '%s: %r' % (type(e).__name__, e.args)


random.seed(1)
first = [random.getrandbits(32) for _ in range(6)]
print(first)
random.seed(1)
print([random.getrandbits(32) for _ in range(6)] == first)
# getrandbits(k) is the low k bits of one step; 0 draws nothing.
random.seed(1)
print(random.getrandbits(0), random.getrandbits(8), random.getrandbits(1), random.getrandbits(31))
print([first[0] & 0xff, first[1] & 1, first[2] & 0x7fffffff])
for k in (33, -1):
    print(k, attempt(random.getrandbits, k))

random.seed(12345)
print([random.randrange(10) for _ in range(12)])
print([random.randrange(5, 8) for _ in range(8)])
print([random.randrange(10, 0, -3) for _ in range(8)])
print([random.randrange(-5, 20, 7) for _ in range(8)])
print([random.randint(1, 6) for _ in range(10)])
print([random.choice('abc') for _ in range(6)], random.choice([None]), random.choice(range(100, 200, 10)))
print(random.random(), random.random(), random.uniform(10, 20), random.uniform(5, -5))
# Seeds are taken modulo 2**32.
random.seed(-1)
a = random.getrandbits(32)
random.seed(2 ** 32 - 1)
b = random.getrandbits(32)
random.seed(2 ** 64 + 2 ** 32 - 1)
print(a == b == random.getrandbits(32))

# Each value in the range comes up, none outside it.
random.seed(7)
for start, stop, step in ((0, 3, 1), (10, 0, -3), (1 - 2 ** 31, 2 ** 31 - 1, 2 ** 30)):
    seen = {}
    for _ in range(3000):
        v = random.randrange(start, stop, step)
        seen[v] = seen.get(v, 0) + 1
    print(sorted(seen), min(seen.values()) > 3000 // len(seen) * 3 // 4)
print(1 - 2 ** 31 <= random.randint(1 - 2 ** 31, 2 ** 31 - 1) <= 2 ** 31 - 1, random.randint(5, 5))
print(all(0.0 <= random.random() < 1.0 for _ in range(1000)), all(2 <= random.uniform(2, 3) <= 3 for _ in range(100)))

# The range checks.
for args in ((5, 5), (0,), (-3,), (6, 5)):
    print('randrange', args, attempt(random.randrange, *args))
for args in ((0, 10, -1), (10, 0, 1), (0, 0, 1), (1, 2, 0)):
    print('randrange', args, attempt(random.randrange, *args))
print(attempt(random.randint, 3, 2), attempt(random.choice, []), attempt(random.choice, ''))
print(attempt(random.randrange, 1.5), attempt(random.randrange), attempt(random.uniform, 'a', 1))

# The seed 0xeda4baba means "not seeded": the next draw takes hardware randomness.
random.seed(0xeda4baba)
x = [random.getrandbits(32) for _ in range(2)]
random.seed(0xeda4baba)
print(x != [random.getrandbits(32) for _ in range(2)])

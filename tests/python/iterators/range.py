# range: length, items, truth, indexing, slicing, containment, equality.
cases = [(10,), (0,), (-3,), (2, 8), (8, 2), (10, 0, -3), (0, 10, 3), (5, -5, -1), (-5, 5, 4), (3, 3, -1)]
for args in cases:
    r = range(*args)
    print(r, len(r), bool(r), list(r), r.start, r.stop, r.step)

r = range(10, 0, -3)
print(r[0], r[1], r[-1], r[-4])
print(r[::2], r[1:], r[::-1], r[10:], range(1, 10, 2)[::2], range(10)[-3:-1])
print(list(range(10)[::-3]), list(range(20)[15:3:-4]))
print([x for x in range(-3, 12) if x in r], 1.0 in r, 'a' in r, True in range(2))
print(range(0, 3, 2) == range(0, 4, 2), range(0) == range(4, 1), range(1, 2, 5) == range(1, 9, 7))
print(range(3) == range(4), range(3) == [0, 1, 2], range(3) != range(0, 3))
print(hash(range(0, 3, 2)) == hash(range(0, 4, 2)), hash(range(0)) == hash(range(7, 2)))

# large bounds: nothing wraps around
big = range(-2**30, 2**30, 2**29)
print(len(big), list(big))
print(len(range(0, 2**31 - 1)), range(0, 2**31 - 1)[-1])
top = range(2**31 - 3, 2**31 - 1)
print(list(top), list(range(2**31 - 2, 2**31 - 1, 2**30)))

# loops over range objects (not only the form the compiler unrolls)
rr = range(3)
for i in rr:
    print('loop', i)
it = iter(range(2))
print(next(it), next(it), list(it))
print(sum(range(101)), sorted(range(3, 0, -1)), tuple(range(2)))

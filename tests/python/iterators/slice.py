# slice objects and slice.indices against sequences of several lengths.
s = slice(None, None, -1)
print(s, s.start, s.stop, s.step, s.indices(5))
print(slice(3), slice(1, 2), slice(1, 2, 3), slice('a', None, [1]))
for sl in [slice(None), slice(2), slice(-2, None), slice(None, -2), slice(1, 100), slice(-100, 2),
           slice(None, None, 2), slice(None, None, -2), slice(10, None, -1), slice(None, -10, -1),
           slice(3, 1, -1), slice(1, 3, -1), slice(-1, -6, -2), slice(-100, 100, 3)]:
    print(sl, [sl.indices(n) for n in (0, 1, 5)])
print(range(10)[slice(1, None, 3)])

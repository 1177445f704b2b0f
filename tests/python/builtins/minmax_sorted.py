# min, max and sorted: keys, defaults, ties and the empty cases.
print(max(3, 1, 2), min(3, 1, 2), max([4, 9, 2]), min((4, 9, 2)))
print(max([1, -5], key=abs), min([-1, 5, -3], key=abs), max([], default=7), min([], default=None))
print(max([3], default=7), min([3, 1], default=7))

# Among equal keys the first one wins.
a = [1]
b = [1]
print(max(a, b) is a, min(a, b) is a, max([a, b]) is a)
print(max([(1, 'x'), (1, 'y')], key=lambda t: t[0]))
print(min([(2, 'p'), (1, 'q'), (1, 'r')], key=lambda t: t[0]))

for args in [([],), ((),)]:
    try:
        max(*args)
    except ValueError:
        print('ValueError for', args)

print(sorted([3, 1, 2]), sorted((3, 1, 2), reverse=True), sorted([3, 1], reverse=True))
print(sorted([-3, 1, -2], key=abs), sorted([], reverse=True), sorted({2: 'a', 1: 'b'}))
nums = [2, 1]
print(sorted(nums) is not nums, nums)
try:
    sorted([3, 1], None)
except TypeError:
    print('TypeError: key must be a keyword')

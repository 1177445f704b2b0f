# list.sort and sorted with key and reverse; the sort is stable.
import_free = [17, 3, 99, -4, 0, 42, 8, 8, 15]
l = list(import_free)
l.sort()
print(l)
l.sort(reverse=True)
print(l)
words = ['pear', 'fig', 'banana', 'kiwis', 'ap']
print(sorted(words), sorted(words, key=len), sorted(words, key=lambda w: w[-1], reverse=True))
print(sorted([3, 1], reverse=True), sorted([]), sorted((2, 1)))

# a few thousand items, against a plain insertion model
seed = 7
data = []
for i in range(3000):
    seed = (seed * 1103515245 + 12345) % 2147483648
    data.append(seed % 100000 * 3000 + i)   # distinct values
for rev in (False, True):
    for key in (None, lambda v: -v, lambda v: v % 3000):
        got = list(data)
        got.sort(key=key, reverse=rev)
        k = key or (lambda v: v)
        ok = all((k(got[i]) >= k(got[i + 1])) if rev else (k(got[i]) <= k(got[i + 1])) for i in range(len(got) - 1))
        print(rev, ok, sorted(got) == sorted(data))

calls = [0]
def counted(v):
    calls[0] += 1
    return v
big = list(range(200, 0, -1))
big.sort(key=counted)
print(big[:5], calls[0] >= 200)

try:
    [1, 'a'].sort()
except TypeError:
    print('TypeError')
try:
    [2, 1].sort(1)
except TypeError:
    print('TypeError')

# stability: equal keys keep their first order, with and without reverse,
# across run and merge boundaries
seed = 11
for n in (5, 16, 17, 40, 333, 2000):
    rows = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        rows.append((seed % 5, i))
    print(n, sorted(rows, key=lambda r: r[0])[:6], sorted(rows, key=lambda r: r[0], reverse=True)[-6:])
print(sorted(['b', 'A', 'a', 'B', 'c'], key=str.lower), sorted([1, True, 1], reverse=True))

# changing the list from a key function is detected; the items survive
l = [3, 1, 2]
def grow(v):
    l.append(v)
    return v
try:
    l.sort(key=grow)
except ValueError as e:
    print('ValueError', e)
print(sorted(l))
l = [3, 1, 'x', 2]
try:
    l.sort()
except TypeError:
    print('TypeError', sorted(l[:2] + l[3:]), len(l))

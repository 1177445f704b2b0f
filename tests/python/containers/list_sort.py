# list.sort and sorted with key and reverse (keys without ties: equal keys may
# come out in any order here).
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

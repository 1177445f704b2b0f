# Sorting with key functions, reverse and stability over records.
seed = 1
rows = []
for i in range(6000):
    seed = (seed * 1103515245 + 12345) % 2147483648
    rows.append(('name%d' % (seed % 997), seed % 100, i))
total = 0
for rep in range(6):
    by_score = sorted(rows, key=lambda r: r[1])
    by_name = sorted(rows, key=lambda r: r[0], reverse=True)
    words = [r[0] for r in rows]
    words.sort(key=len)
    total += by_score[rep][2] + by_name[rep][2] + len(words[-1])
print(total, by_score[:2], by_name[-1])

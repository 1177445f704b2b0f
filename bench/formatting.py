# String formatting: str.format, f-strings and % with widths and precisions.
total = 0
count = 0
sample = None
for i in range(20000):
    name = 'item%d' % i
    a = '{:<10}|{:>8}|{:08x}'.format(name, i * 3, i)
    b = f'{name!r:>14} {i:+d} {i % 97:3d}%'
    c = '%-6s %5d %x %o' % (name[:6], i, i, i)
    total += len(a) + len(b) + len(c)
    count += 3
    if i == 12345:
        sample = (a, b, c)
print(count, sample, total)

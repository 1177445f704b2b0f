# String formatting: str.format, f-strings and % with widths and precisions.
rows = []
for i in range(20000):
    name = 'item%d' % i
    rows.append('{:<10}|{:>8}|{:08x}'.format(name, i * 3, i))
    rows.append(f'{name!r:>14} {i:+d} {i % 97:3d}%')
    rows.append('%-6s %5d %x %o' % (name[:6], i, i, i))
print(len(rows), rows[12345], rows[-1], sum(len(r) for r in rows))

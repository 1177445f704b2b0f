# A text report formatted with str.format, f-strings and %.
sales = [
    ('north', 'widgets', 1200, 3.5),
    ('south', 'gadgets', 75, 12.25),
    ('east', 'widgets', 640, 3.5),
    ('west', 'doohickeys', 9, 120.0),
    ('north', 'gadgets', 310, 12.25),
]
width = 44
print('=' * width)
print('{:^{w}}'.format('Quarterly sales', w=width))
print('=' * width)
print('{:<8}{:<12}{:>8}{:>16}'.format('region', 'product', 'units', 'revenue'))
print('-' * width)
total = 0
by_region = {}
for region, product, units, price in sales:
    revenue = units * price
    total += revenue
    by_region[region] = by_region.get(region, 0) + revenue
    print(f'{region:<8}{product:<12}{units:>8,}{revenue:>16.2f}')
print('-' * width)
print(f"{'total':<28}{total:>16.2f}", f'{int(total):_}', '{:,}'.format(10 ** 7))
print()
for i, (region, amount) in enumerate(sorted(by_region.items(), key=lambda kv: -kv[1]), 1):
    share = amount / total
    print('%d. %-6s %10.2f %5.1f%% %s' % (i, region, amount, share * 100, '#' * int(share * 20)))
print()
print('{0!r:>10} {0!s:<6}|{1:+d} {1:#x} {1:#o} {1:08b} {2:e}'.format('tag', 42, 0.5))
print('%5s|%-5s|%05d|%+.2f|%x|%c|%%|%r' % ('ab', 'cd', 42, 2.5, 255, 65, 'q'))
print(f'{"nested":>{width // 4}}|{3.3:{"^"}{10}.1f}|{[1, 2]!r}|{"x" * 3}')

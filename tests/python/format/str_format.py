# str.format: field numbering, keywords, conversions, nested specs and the
# format mini-language for ints, strings and floats.

# Numbering and keywords.
print('{} {}'.format(1, 2), '{1}{0}'.format('a', 'b'), '{0}{1}{0}'.format('x', 'y'))
print('{a}-{b}'.format(b=2, a=1), '{0}{k}{1}'.format(1, 2, k='-'), '{}{k}{}'.format(1, 2, k='+'))
print('{10}'.format(*list(range(11))), '{}'.format(*[7]), '{x}'.format(**{'x': 'kw'}))
print('no fields'.format(1, 2, k=3), repr(''.format()))

# Braces.
print('{{}}'.format(), '{{{}}}'.format(5), '}}{{'.format(), '{{0}}'.format(1))

# Conversions and fields without a spec.
print('{!r}'.format('a'), '{!s}'.format('a'), '{0!r:>6}|'.format('ab'), '{!r:^7}|'.format(1))
print('{}'.format(None), '{}'.format([1, 'a']), '{!r}'.format(b'x\n'), '{}'.format((1,)))
print('{}|{}|{}'.format(True, 2 ** 70, -5), '{:}'.format('abc'))

# Nested fields inside the spec take the following arguments.
print('{:{}}|'.format(1, 5), '{:{}{}}|'.format('ab', '>', 6), '{0:{1}.{2}f}|'.format(2.5, 8, 2))
print('{:{w}}|'.format('x', w=3), '{:>{}}|{}'.format('a', 3, 'b'), '{:{}}|'.format('q', ''))

# Fill and alignment.
print('{:<5}|{:>5}|{:^5}|{:^6}|'.format('ab', 'ab', 'ab', 'ab'))
print('{:*<5}|{:*>5}|{:*^5}|{:.^7}|'.format(1, 1, 1, 'mid'))
print('{:=5}|{:0=5}|{:x=+6}|{:<5}|{:^5}|'.format(-3, -3, 3, -3, -3))
print('{:>>3}|{:<<3}|{:^^3}|{:==3}|'.format(1, 2, 3, 4))
print('{:3}|{:1}|{:0}|'.format('long text', 'ab', 'ab'))

# Sign, prefix, zero padding.
print('{:+d} {:+d} {: d} {: d} {:-d} {:-d}'.format(5, -5, 5, -5, 5, -5))
print('{:05}|{:05}|{:05}|{:+05}|{:#06x}|{:#010b}|'.format(-3, 3, 'ab', 7, 255, 5))
print('{:#x} {:#X} {:#o} {:#b} {:x} {:X} {:o} {:b}'.format(255, 255, 8, 5, 255, 255, 8, 5))
print('{:#x} {:#o} {:#b} {:x}'.format(-255, -8, -5, -(2 ** 40)))
print('{:d} {:n} {} {:b} {:x}'.format(True, False, True, True, False))

# Grouping.
print('{:,}|{:_}|{:,d}|{:_b}|{:_x}|{:_o}|'.format(1234567, 1234567, -1234567, 255, 2 ** 32 - 1, 8 ** 5))
print('{:,}|{:,}|{:,}|{:,}|'.format(0, 999, 1000, -999999))
print('{:,}'.format(10 ** 30), '{:_}'.format(-(2 ** 70)))
print('{:012,}|{:011_x}|{:>12,}|{:<12,}|'.format(1234567, 2 ** 24 - 1, 1234567, 1234567))

# Big ints.
print('{:x}|{:>30}|{:<25}|{:+}'.format(2 ** 100, 2 ** 80, -(2 ** 70), 3 ** 40))
print('{:040b}|{:#040x}|'.format(2 ** 35 + 1, 2 ** 64))

# Characters.
print('{:c}{:c}{:c}|{:3c}|{:<3c}|{:^3c}|'.format(72, 105, 33, 65, 66, 67))

# Strings.
print('{:s}|{:.2}|{:.2s}|{:5.1}|{:>5.3s}|{:.0}|{:.9}|'.format('abc', 'abc', 'abc', 'abc', 'abcdef', 'abc', 'abc'))
print('{:10}|{:<10}|{:>10}|{:^10}|'.format('text', 'text', 'text', 'text'))

# Floats (values exact in single precision) and ints printed as floats.
print('{:.2f}|{:.2f}|{:.0f}|{:f}|{:.3f}|'.format(1, 2.5, 0.5, 1.25, -0.125))
print('{:e}|{:.2e}|{:E}|{:.1E}|'.format(1.5, 1024, 0.25, -3.0))
print('{:g}|{:g}|{:G}|{:.3g}|{:g}|'.format(1.5, 1e20, 2.0 ** -20, 1234, 100.0))
print('{:%}|{:.1%}|{:.0%}|{:%}|'.format(0.5, 0.25, 1, 2))
print('{:8.2f}|{:<8.2f}|{:^8.2f}|{:08.2f}|{:+.1f}|{: .1f}|{:=+8.1f}|'.format(1.5, 1.5, 1.5, -1.5, 2.5, 2.5, 2.5))
print('{:*>9.3f}|{:.1f}|{:.1f}|{:f}|{:F}|'.format(0.75, float('inf'), -float('inf'), float('nan'), float('inf')))

# Non-ASCII text in templates and arguments.
print('é{}ü{}€'.format('ß', 1), '{:>4}|{:<4}|'.format('ab', 'ab') + '日本', '{0}{0}'.format('€'))

# A template that is not interned, and formats that grow the buffer.
t = 'x' * 40 + '{}' + 'y' * 40
print(t.format('-'))
print(len('{:500}'.format(1)), len('{:>300}'.format('a' * 100)), len('{}'.format('z' * 1000)))
print('{:^21,}|'.format(-2 ** 64))

# f-strings go through the same formatter.
x = 5
w = 7
name = 'orvane'
print(f'{x}', f'{x:>{w}}|', f'{x!r}', f'{name!r:>10}|', f'{x=}', f'{{x}}', f'a{x}b{x}c')
print(f'{x:#x}', f'{x * 2:05d}', f'{name:.3}', f'{"q"}', f'{[x, x]}', f'{x:{w}.{2}f}|')
print(f'{x}' f'{w}' 'plain', f'''{x
}''', rf'\n{x}')

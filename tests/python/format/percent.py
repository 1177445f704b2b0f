# The % operator of str and bytes: argument forms, flags, width and
# precision (also from '*'), and every conversion character.

# Arguments: a tuple, a single value, a dict for keyed conversions.
print('%s %d' % ('a', 3), '%s' % 'one', '%s' % (('t', 1),), '%s' % [1, 2], '%r' % ((),))
print('%(x)s-%(y)r' % {'x': 1, 'y': 'b'}, '%(x)s%(x)s' % {'x': 'dup'}, '%s' % {'k': 1})
print('no conversions' % (), 'text' % {'unused': 1}, '%% %s %%' % 5, '%%' % ())
print('%(a)5d|%(b)-5s|%(c).1f' % {'a': 7, 'b': 'x', 'c': 2.5})

# Flags, width and precision on integers.
print('%d|%i|%u|%5d|%-5d|%05d|%+d|% d|%+05d|%-+5d|' % (1, 2, 3, 4, 5, -6, 7, 8, 9, 10))
print('%.3d|%6.3d|%-6.3d|%06.3d|%.0d|%.1d|' % (5, -5, 5, 5, 7, 0))
print('%x|%X|%#x|%#X|%o|%#o|%#5o|%#05x|%-#6x|' % (255, 255, 255, 255, 8, 8, 8, 10, 10))
print('%x|%#o|%d|%x' % (-255, -8, -(2 ** 70), 2 ** 70))
print('%d %d %x %o' % (True, False, True, True), '%d %i' % (2.9, -2.9), '%d' % 2.0 ** 33)
print('%*d|%-*d|%.*d|%*.*d|%*s|' % (4, 1, 4, 2, 3, 3, 6, 2, 4, 3, 'x'))
print('%-05d|%-05x|' % (3, 255))

# Floats (values exact in single precision).
print('%f|%.2f|%8.3f|%-8.1f|%08.2f|%+.1f|% .1f|%.0f|' % (1.5, 2.25, -0.5, 0.25, -3.5, 1, 2, 0.5))
print('%e|%.2E|%g|%G|%.3g|%10.2e|' % (1.5, 1024, 0.5, 2.0 ** -20, 1234, 0.125))
print('%f|%.1f|%5.1f|%-6.1F|' % (3, float('inf'), -float('inf'), float('inf')))
print('%.1f|%.2f|' % (True, 2 ** 20))

# Characters, str and repr.
print('%c%c%c|%3c|%-3c|%c' % (72, 'i', 33, 'a', 66, 233))
print('%s|%r|%5s|%-5s|%.2s|%5.2s|%.0s|%.9s|' % ('a', 'a', 'ab', 'ab', 'abc', 'abc', 'abc', 'abc'))
print('%s|%r|%s|%r|%s' % (None, None, 1.5, b'x', [None, 'q']))
print('%5r|%-6r|%.3r|' % ('a', 1, 'abcdef'))

print('é%sü%d€' % ('ß', 1), '%s|%r' % ('日本', 'ü'))

# A named tuple counts as the argument tuple.
from collections import namedtuple
Pair = namedtuple('Pair', 'a b')
print('%s+%s' % Pair(1, 2), '%s' % (Pair(3, 4),))

# bytes templates give bytes.
print(b'%s' % b'x', b'%s|%r' % (b'ab', b'ab'), b'%d-%x-%c-%c' % (5, 255, 65, b'z'))
print(b'%5s|%-5s|%.1s|' % (b'ab', b'ab', b'ab'))
print(b'%c' % 233, b'%c' % 0, b'%%' % (), b'abc' % ())
print(type(b'%s' % b''), type('%s' % ''), b'%s' % (b'',) == b'')

# Built-ins that go through % and format.
print(hex(255), hex(-1), hex(0), oct(8), oct(-8), bin(5), bin(0), bin(-5), hex(2 ** 64), bin(2 ** 33))

# A long result.
print(len('%500d' % 1), len('%s' % ('y' * 2000)), len('%-300s|' % 'a'))

# Where this system's formatting rules differ from CPython on purpose: text
# counts in bytes, a spec is read by fixed rules rather than by each type's
# __format__, and bytes have format and take str keys and values.

# A float with a spec but no type is formatted with 'g' (no '.0').
print('{:6}|{:}|{:<6}|{:06}|'.format(1.0, 2.5, -3.0, 1.5))
# A spec is applied to the text of str and bytes only; other objects need a
# conversion (or no spec).
print('{!s:>6}|{!r:>6}|{:>6}|'.format(None, None, b'ab'))
# The sign is refused only with the type 's'; a precision on ints is ignored.
print('{:+}|{: }|{:.2d}|{:.3}|'.format('a', 'b', 5, 7))
# ',' groups every base, in threes for decimal and fours otherwise; zero
# padding with '_' follows groups of four.
print('{:,x}|{:,b}|{:010_}|{:09_}|'.format(2 ** 20, 255, 1234567, 1234))
# Widths and precisions count bytes; a cut never splits a character.
print('{:5}|{:^6}|{:.1}|{:.2}|{:.3}|'.format('é', 'éé', 'éa', 'éa', 'éa'))
print('%5s|%.1s|%.2s|%-4s|' % ('é', 'é', 'é', 'é'))
# 'c' takes the low 8 bits of an int: a character in str, a byte in bytes.
print('{:c}|{:c}|{:c}|'.format(0x263a, 233, 0x141), repr('%c%c' % (256 + 65, -1)), b'%c' % 0x1ff)
# bytes.format, and bytes % with str keys and values.
print(b'{}-{:>4}-{!r}'.format(1, b'ab', 'q'), b'{}'.format(b'x'), b'{:.1}|{:c}'.format(b'ab', 200))
print(b'%s|%(k)s' % {'k': b'v'}, b'%s' % 'text', b'%s' % (b'\xff',), b'%r' % 'q')
ba = bytearray(b'{}-{:>3}-{:c}')
print(ba.format(1, b'x', 200), ba)

# The bytes of a bytes argument in a str result must be UTF-8 text.
try:
    print('{:3}'.format(b'\xff'))
except UnicodeError:
    print('UnicodeError')

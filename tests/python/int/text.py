# Conversions between ints and text, floats and bytes-like objects.
print(int('  -0x1f  ', 16), int('0x1f', 0), int('000', 0), int('1_000'), int('1_000_000_000_000'))
print(int('123456789012345678901234567890'), int('-0b' + '1' * 100, 0), int('zz', 36), int('Zz', 36))
print(int(b' 42 '), int(True), int(-2.5), int(2.0**40), int(2.0**100), int(), int(-0.5))
print(int('  12  '), int('+12'), int('0o777', 0), int('777', 8), int('0x_ff', 16))
for bad in ['010', '', '12a', '0x', ' ', '0b2', '- 1']:
    try:
        print(int(bad, 0))
    except ValueError:
        print('ValueError', repr(bad))
for v in [0, 1, -1, 255, -256, 2**30, -2**30, 2**64 - 1, -(2**40), 3**50]:
    print(v, repr(v), str(v), hex(v), oct(v), bin(v))
print(str(2**100), len(str(2**1000)), hex(-(2**40)))
print(int(str(7**200)) == 7**200, int(hex(-(7**90)), 16) == -(7**90), int(bin(5**80), 2) == 5**80)
print(float(2**70) == 2.0**70, float(-(2**64)) == -(2.0**64))
try:
    int(float('inf'))
except OverflowError:
    print('OverflowError')
try:
    int(float('nan'))
except ValueError:
    print('ValueError')
try:
    int(None)
except TypeError:
    print('TypeError')
try:
    int(5, 10)
except TypeError:
    print('TypeError')

a = 1 + 2 * 3 - 4 / 5 // 6 % 7 ** 8
b = -a + +a - ~3
c = (1 << 3) | (16 >> 2) & 0xf ^ 5
d = 2 ** -1 ** 2
e = 1 if a else 2
f = not a and b or c
g = a < b <= c > d >= e == f != 1
h = a in [1] and a not in () and a is None or a is not None
i = 1_000_000 + 0x_ff + 0o7_7 + 0b1_0
j = 1.5e3 + .5 + 5. + 1e-3 + 1E+2
k = 123456789012345678901234567890 * 98765432109876543210
m = 0x7fffffff + 1 - (-0x40000000 - 1)

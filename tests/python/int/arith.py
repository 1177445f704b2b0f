# Arithmetic on ints across the 16-bit digit and small-int boundaries, both signs.
vals = [0, 1, -1, 7, -7, 0xFFFF, -0x10000, 0x10001, 2**30 - 1, -2**30, 2**30, 2**31 - 1, -2**31,
        2**32 + 5, -(2**47 + 0x1234), 2**64 - 1, -(3**50), 10**30 + 7]

for a in vals:
    for b in vals:
        print(a, b, a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a <= b, a == b, a != b)
        if b:
            print(" ", a // b, a % b, divmod(a, b))

for a in vals:
    print(a, -a, +a, ~a, abs(a), bool(a))
    for n in (0, 1, 15, 16, 17, 31, 32, 70):
        print(" ", n, a << n, a >> n)

# Results that fit fall back to small ints and compare equal to literals.
print((2**30 - 1) + 1 == 2**30, ~0x3fffffff - 1 == -2**30 - 1, -(~0x3fffffff) == 2**30)
print(0x7fff * 0x10000 == 2**31 - 2**16, 1 << 30, 3 ** 20, 46341 * 46341)
print(2**40 - (2**40 - 5), (~0x3fffffff) // -1, divmod(~0x3fffffff, -1))
print(7 // -2, 7 % -2, -7 // 2, -7 % 2, -(2**70) % 3, -(2**70) // 3)
print(-1 >> 100, -(2**70) >> 69, -(2**70 + 1) >> 70, 1 >> 40)
print(-5 & 3, -5 | 3, -5 ^ 3, ~(2**70), (-5 - 2**70) & (3 + 2**70), (-5 - 2**70) | 3, (-5 - 2**70) ^ 3)

# Powers.
print(2**1000)
print(0 ** 0, (-3) ** 21, (2**70) ** 3, 10 ** 40 // 10 ** 39)
print(pow(3, 200, 7), pow(5, 3, -7), pow(2, 10, 1), pow(3, 10**5, 10**9 + 7), pow(-2, 3, 5))
print(pow(2**100 + 3, 2**70 + 1, 10**20 + 39), pow(7, 2**64, -(2**61 - 1)))

f = 1
for i in range(2, 301):
    f *= i
print(f)
for i in range(300, 1, -1):
    f //= i
print(f)

# Mixed with bools and floats.
big = 2**70
print(big + True, big * False, big / 4 == 2.0**68, big == 2.0**70, big < 2.0**71, 2 * (1, 2))
x = 2**40
x += 1
x -= 2**40
x <<= 65
x >>= 64
print(x)

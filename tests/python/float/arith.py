# Float arithmetic on values that single precision holds exactly, so every
# result below is the same in any IEEE format.
vals = [0.0, -0.0, 0.5, -1.5, 2.25, 7.0, -7.0, 3.0, -0.125, 64.0, 0.0625, float('inf'), float('-inf')]

for a in vals:
    print(a, -a, +a, abs(a), bool(a), a == a)
    for b in vals:
        print(" ", a, b, a + b, a - b, a * b, a < b, a <= b, a == b, a != b, a > b, a >= b)
        if b:
            print("   ", a // b, a % b, divmod(a, b))

# Division by powers of two is exact.
for a in vals:
    print(a / 2, a / -0.5, a / 8)

# Floor division and modulo: the quotient floors, the remainder takes the
# divisor's sign, zero results keep the signs Python gives them.
print(7.0 // 2, -7.0 // 2, 7.0 // -2, -7.0 // -2, 7.0 % 2, -7.0 % 2, 7.0 % -2, -7.0 % -2)
print(-0.0 % 1, 0.0 % -1, -0.0 // 1, 0.0 // -1, divmod(7.5, 2), divmod(-7.5, 2), divmod(-0.0, 3))
print(1 % float('inf'), -1 % float('inf'), 1 // float('inf'), -1 // float('inf'), 6.0 % 3, -6.0 % 3)

# Mixed with ints, bools and big ints.
print(3 + 0.5, 0.5 + 3, 3 - 0.5, 2 * 0.25, 7 / 2, 1 / 4, True + 0.5, 0.5 * False, 7 // 2.0, 7 % 2.5)
print(2 ** 70 * 0.5 == 2 ** 69, 0.5 * 2 ** 70 == 2.0 ** 69, 2 ** 70 / 2 ** 69, 2 ** 70 == 2.0 ** 70, 2.0 ** 70 == 2 ** 70)
print(2 ** 70 < 1e30, 1e30 > 2 ** 70, -(2 ** 80) < -1.0, 3 == 3.0, 3.0 == 3, 3 < 3.5, 3.5 < 3, 1 <= 1.0)
print(divmod(7, 2.0), divmod(2 ** 70, 2.0 ** 69), 2 ** 70 // 2.0 ** 68, 2 ** 70 % 3.0)

# Powers: an integer exponent stays real, a negative int exponent goes float.
print(2.0 ** 10, 2 ** -1, 2 ** -2, 4.0 ** 0.5, (-2.0) ** 3, (-2.0) ** -2, 0.0 ** 0, 0.0 ** 2, 2.0 ** 0.0)
print(1.5 ** 2, 0.5 ** -3, 10 ** -1 == 0.1, float('inf') ** -1, 2.0 ** float('-inf'), 0.0 ** float('inf'))
x = 1.5
x += 2
x *= 4
x -= 0.5
x /= 2
x //= 2
x **= 2
x %= 5
print(x)

# Comparisons with NaN are all false, and NaN is not equal to itself.
nan = float('nan')
print(nan == nan, nan != nan, nan < 1, nan >= 1, 1 > nan, nan is nan)

# Conversions.
print(int(2.5), int(-2.5), int(3e7), int(2.0 ** 70), int(-0.5), int(True + 0.25), float(7), float(-2 ** 20))
print(float(), float(1.5), float(True), float(2 ** 70) == 2 ** 70, int(float(2 ** 62)) == 2 ** 62)
print(type(1.5).__name__, isinstance(2.0, float), type(7 / 7), 4 / 2, type(2 ** -1))

# Whole floats hash as the int of the same value, so they find the same key.
print(hash(2.0) == hash(2), hash(-3.0) == hash(-3), hash(0.0), hash(-0.0), hash(1e6) == hash(10 ** 6))
d = {2: 'two', -3.0: 'minus three', 0.5: 'half'}
print(d[2.0], d[-3], d[0.5], 1.0 in {1, 2}, {1.0, 1, True})

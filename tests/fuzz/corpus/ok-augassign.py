x = 1
x += 1; x -= 2; x *= 3; x @= 4 if False else 1
x /= 2; x //= 1; x %= 7; x **= 2
x = int(x)
x >>= 1; x <<= 3; x &= 0xff; x ^= 0b101; x |= 0o17
l = [1]
l[0] += 5
class C: pass
C.v = 1
C.v *= 2

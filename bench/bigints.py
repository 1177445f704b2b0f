# Arbitrary-precision arithmetic: powers, factorial, modular power.
def fact(n):
    r = 1
    for i in range(2, n + 1):
        r *= i
    return r

a = 2 ** 1000
f = fact(300)
p = pow(3, 10 ** 5, 10 ** 9 + 7)
s = 0
for i in range(20000):
    s += (a * i) // (f % 1000003 + 1)
print(len(str(a)), len(str(f)), p, s % 1000000007)

# abs, divmod, pow, sum, round and the number formatting built-ins.
print(abs(-3), abs(3), abs(-2.5), abs(-2 ** 40))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2))
print(pow(2, 10), pow(2, -1), pow(3, 4, 5), pow(2, 100, 1000), pow(-2, 3, 5))
print(sum([1, 2]), sum([]), sum([[1], [2]], []), sum((1, 2), 10), sum([0.5, 0.25]))

print(round(2.5), round(3.5), round(-0.5), round(0.5), round(1.5), round(-2.5))
print(round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2), round(-1350, -2))
print(round(7, 3), round(7), round(15, -1), round(25, -1), round(True))
print(round(10 ** 20 + 5 * 10 ** 9, -10), round(2 ** 70, -15))
print(round(1.25, 1), round(0.125, 2), round(2.0, 0), round(-1.5, 0))
print(type(round(2.5)), type(round(2.5, 0)), type(round(7, -1)))

print(bin(5), bin(0), bin(-5), len(bin(2 ** 40)))
print(hex(255), hex(-1), hex(0), oct(8), oct(-8))
print(hash(3), hash(-1) == hash(-1), hash('a') == hash('a'))

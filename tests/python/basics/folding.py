# Constant expressions fold at compile time, but results too big to fold are
# left for run time: compiling them stays instant.
c = compile('x = 7 ** 100000000 + (1 << 10000000000) + 3 ** 5000000', '<s>', 'exec')
print('compiled')
print(2 ** 10, 2 ** 1000 % 1000007, -3 ** 3, (1 << 1024) >> 1020, 2.0 ** 3, 10 ** -2 == 0.01)
print(1 + 2 * 3 - 4 // 3, ~5 & 0xff, 7 % -3, 1 << 40)

# repr, str and float() of floats. Every value here has at most six
# significant digits, so its single-precision text is the text CPython gives.
vals = [0.0, -0.0, 0.1, -0.5, 1.5, 100.0, 1e15, 1e16, 1e-5, 0.0001, 0.00012, 123456.0, 1e22, 2.5e-10,
        3.25e38, 2.5e-37, 6.02214e23, -9.87654e-20, float('inf'), float('-inf'), float('nan'), float('-nan')]
for v in vals:
    print(v, repr(v), str(v), [v], (v,), {'k': v})

# Number text: white space, one sign, underscores, the words for infinity and
# NaN in any case, long runs of zeros, bytes.
texts = ['1.5', '  -1_000.5e-1 ', '+3', '.5', '5.', '1E5', '1e+05', '2.5e-3', '-0', '1_0', 'inf', '-Inf',
         'infinity', ' +INFINITY ', 'nan', '-NaN', '0000000012', '1' + '0' * 40 + 'e-40',
         '0.' + '0' * 50 + '1e51', '100000000000000000000000001e-26']
for t in texts:
    print(repr(t), float(t))
print(float(b'1.25'), float(bytearray(b' -2 ')), float(), float(7), float(-3.5), float(False))
print(1_000.5, 1.5j, 1e3J, .5, 5., 0e0, 1E-2, 3.14_15, 0.0j, 1_0j, 2e-3j, -1.5e+3)

# A seeded sweep of short decimals between 1e-30 and 1e30 prints as written.
seed = 1
for i in range(300):
    seed = (seed * 1103515245 + 12345) % 2 ** 31
    digits = str(seed % 999999 + 1)
    exp = seed % 61 - 30
    t = digits + 'e' + str(exp)
    print(t, repr(float(t)))

# Computed values print as text that reads back to the same value.
ok = 0
x = 1.0
for i in range(1, 3000):
    x = x * 1.37 + i / 7
    if x > 1e30:
        x = x / 3e33
    y = -x / (i + 0.5)
    ok += float(repr(x)) == x and float(str(y)) == y and eval(repr(y)) == y
print('round trip', ok)

# What single precision and the packed float word make of values: 24-bit
# arithmetic, 22 stored fraction bits (two floats that differ only below them
# are the same value), text of at most nine significant digits, the range of
# a 32-bit float, and hashes truncated to the machine word.
print(1 / 3, 2 / 3, 0.1 + 0.2, 0.1 * 3, 1 / 3 * 3, 10 / 7, 100 / 7, 1 / 3 == 0.3333333)
print(16777216.0, 16777217.0, 2.0 ** 24 + 1 == 2.0 ** 24, 1.0 + 2 ** -23 == 1.0, 1.0 + 2 ** -20 == 1.0)
print(12345678.0, int(12345678.0), int(1e10), int(1e9), int(3e7), 1e10 == 10 ** 10)
print(2 ** 70 + 1 > 2.0 ** 70, 2 ** 70 + 1 == 2.0 ** 70, float(2 ** 70) == 2 ** 70, float(2 ** 128), float(-(2 ** 200)))
print(3.4e38 * 10, -3.4e38 * 10, 1e39, -1e39, 1e-46, -1e-46, 3.4e38 + 3.4e38, 1e38 * 1e38 / 1e38)
print(round(2 ** 0.5, 4), 2.0 ** 0.5 == 2 ** 0.5, 10 ** -1 == 0.1, 3 * 0.1 == 0.3)

# hash: truncated toward zero to 32 bits, saturating, as a small int.
print(hash(2.7), hash(-2.7), hash(0.5), hash(-0.5), hash(1e10), hash(-1e10))
print(hash(float('inf')), hash(float('-inf')), hash(float('nan')), hash(2.0 ** 30) == hash(2 ** 30))

# The parser's own reading of unusual text.
print(float('.'), float('-.'), float('1_'), float('  .5e1  '), float('1e-0'), float('-0.0e5'))

# NaN is never equal to itself, not even as the same object in a container.
nan = float('nan')
print([nan] == [nan], nan in [nan], (nan,) == (nan,), {nan: 1}.get(nan))

# Complex text keeps the parts' signs as computed; a zero real part, of
# either sign, prints as the imaginary part alone.
print(-2j, -(1j), complex(-0.0, 1), -0j, complex(-1.5, -0.0), (1 + 2j) / (3 - 1j), 1j / 1j, (2 + 1j) / (1 + 1j))
print(hash(1j), hash(2.5 + 3.5j), hash(complex(-1.5, 2)))

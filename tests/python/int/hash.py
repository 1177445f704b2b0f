# Hashes of ints: a small int hashes to itself, a bigger one to the low 32
# bits of its magnitude (negated for a negative value), kept to 31 bits.
print(hash(2**32 + 5), hash(-(2**32 + 5)), hash(0), hash(-1), hash(2**30 - 1), hash(-2**30))
print(hash(2**30), hash(2**31), hash(2**64 + 2**30 + 1), hash(-(2**40)))
d = {2**70: 'a', 5: 'b', -(2**70): 'c'}
print(d[2**70], d[2**40 - (2**40 - 5)], d[-(2**70)])
print(pow(2, -1, 5), pow(0, 0, 5), pow(2, 3, -1))

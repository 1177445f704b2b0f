# Complex numbers with parts that single precision holds exactly, so the
# results are CPython's.
vals = [1 + 2j, -1.5 + 0.5j, complex(3, -4), complex(-0.25, 8), 2 - 1j]
for z in vals:
    print(z, repr(z), str(z), z.real, z.imag, z.conjugate(), -z, +z, bool(z), z == z, z != z, [z])
    for w in vals:
        print(" ", z + w, z - w, z * w, z == w, z != w)
print(0j, 1j, 2j, complex(2), bool(0j), bool(1j), (0j).real, (2j).imag, (1j).conjugate())

# Construction: from numbers, from text, from two parts that may be complex.
print(complex(), complex(1.5), complex(True), complex(2 ** 3), complex(2, 3), complex(0, 4.5))
print(complex('1+2j'), complex('j'), complex('-j'), complex(' 3 '), complex('-1.5-2.5J'), complex('2e1j'))
print(complex(1, 2j), complex(1j, 1j), complex(1 + 2j, 3 - 1j), complex(1 + 2j), complex(complex(0, -1)))
print(complex('inf'), complex(float('inf'), float('nan')), complex(0, float('inf')), complex(float('-inf'), 1))

# Mixed with ints, floats and bools, on either side.
z = 1 + 2j
print(2 + z, z + 2, z - 0.5, 0.5 - z, 2 * z, z * 2.5, z / 2, 3 / (1 + 1j), 1j * 1j, True + z, z * False)
print(z == 1 + 2j, 1 == complex(1), complex(1) == 1, 1.0 == 1 + 0j, 2j == 2, z in [z], 2 ** 3 + 1j)
z += 1
z *= 1j
z -= 2
print(z, abs(3 + 4j), abs(-2j), abs(0j), abs(complex(-6, 8)))

# Division by purely real and purely imaginary divisors.
print((3 + 4j) / 2, (3 + 4j) / 2j, (3 + 4j) / -0.5j, (1 + 2j) / (3 + 4j), 1 / 1j)

# Powers: a zero base, and results whose size and angle round cleanly.
print(0j ** 0, 0j ** 2, 0j ** (2 + 0j), (1 + 0j) ** 5, round(abs((1 + 1j) ** 2), 4), round(((1 + 1j) ** 2).imag, 4))
w = (-8.0) ** (1 / 3)
print(type(w).__name__, round(w.real, 3), round(w.imag, 3), type(2 ** 0.5).__name__, type((-1) ** 0.5).__name__)

# Equal values hash alike, so they find the same key.
print(hash(1 + 0j) == hash(1), hash(complex(-3)) == hash(-3.0), {1: 'one'}[1 + 0j], 1j in {1j: 0})
print(type(1j).__name__, isinstance(1j, complex), type((1j).real).__name__)

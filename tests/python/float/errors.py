# The exceptions of float and complex operations, with this system's messages.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


# Division by zero in every form, and zero to a negative power.
check(lambda: 1.0 / 0)
check(lambda: 1 / 0.0)
check(lambda: 2 ** 70 / 0.0)
check(lambda: 1.0 // 0.0)
check(lambda: -1.5 % 0)
check(lambda: divmod(1.0, False))
check(lambda: 0.0 ** -1)
check(lambda: 0.0 ** -2.5)
check(lambda: 0 ** -1.0)
check(lambda: 0.0 ** float('-inf'))
x = 1.0
def inplace():
    global x
    x /= 0
check(inplace)

# Number text that does not parse.
for t in ['1e', '1e+', '1j', '', '   ', '+', '-', '1 2', 'abc', 'in', 'infx', 'nan1', '1.5.2', '0x10', '1__e']:
    check(lambda: float(t))
for t in ['1 2', '1+2', '2j+1', '1j 2j', '1+', '1+2jj', 'j2', '(1+2j)']:
    check(lambda: complex(t))

check(lambda: exec('y = 1e'))
check(lambda: exec('y = 1.5jj'))

# Arguments float() and complex() refuse.
check(lambda: float(None))
check(lambda: float([1.5]))
check(lambda: float(1j))
check(lambda: float(1, 2))
check(lambda: float(x=1))
check(lambda: complex(None))
check(lambda: complex(b'1'))
check(lambda: complex('1', 2))
check(lambda: complex(1, 2, 3))
check(lambda: complex(real=1))

# Operators floats and complex numbers do not have.
check(lambda: 1.5 + 'a')
check(lambda: 1.5 & 1)
check(lambda: 1.5 << 1)
check(lambda: ~1.5)
check(lambda: [1][1.0])
check(lambda: 1j < 2j)
check(lambda: 1j % 2)
check(lambda: 1j // 2)
check(lambda: divmod(1j, 1))
check(lambda: (1 + 2j) / 0)
check(lambda: (1 + 2j) / 0j)
check(lambda: 1 / 0j)
check(lambda: 0j ** -1)
check(lambda: 0j ** 1j)
check(lambda: 0j ** (-1 + 0j))
def set_real():
    z = 1j
    z.real = 2
check(set_real)

# Conversions to int.
check(lambda: int(float('inf')))
check(lambda: int(float('-inf')))
check(lambda: int(float('nan')))
check(lambda: int(1j))
check(lambda: round(float('inf')))
check(lambda: round('1.5'))
check(lambda: round(1j))

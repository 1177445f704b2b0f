# math in single precision and IEEE 754 results where CPython raises: the
# constants, infinities and NaNs instead of errors, the int conversion
# errors, ldexp's float exponent and the argument checks.
import math


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


print(math.pi, math.e, math.pi == 3.14159265, math.e == 2.71828183)
print(math.sqrt(2), math.exp(1) == math.e, math.cos(math.pi), math.atan2(1, 0) * 2 == math.pi)
print(abs(math.log(8, 2) - 3.0) < 1e-6, math.log(math.e), math.log(1024, 2), math.log(100, 10))
# degrees multiplies by 57.2957763671875, one unit below the rounded 180/pi.
print(math.degrees(1) == 57.2957763671875, math.degrees(math.pi), math.radians(180) == math.pi)

# No errors beyond the domain checks: overflow is inf, invalid operations nan.
for name, args in (('acos', (2,)), ('asin', (-2,)), ('exp', (1000,)), ('exp', (-1000,)), ('pow', (0, -1)),
                   ('pow', (-8, 1 / 3)), ('pow', (10, 100)), ('fmod', (1, 0)), ('fmod', (float('inf'), 1)),
                   ('tan', (float('inf'),)), ('ldexp', (1, 200)), ('cos', (float('nan'),))):
    print(name, args, getattr(math, name)(*args))

# Ints come from the float's own value, through the float-to-int rule.
print(math.trunc(1e10), type(math.trunc(1e10)), math.floor(-1e10) < -2 ** 30, math.ceil(2.0 ** 40) == 2 ** 40)
for name in ('ceil', 'floor', 'trunc'):
    print(name, attempt(getattr(math, name), float('inf')), attempt(getattr(math, name), float('-inf')),
          attempt(getattr(math, name), float('nan')))

# ldexp reads its exponent as a float, truncated toward zero.
print(math.ldexp(1, 2.7), math.ldexp(1, -2.7), math.ldexp(3, True), math.ldexp(1, 1e10), math.ldexp(1, float('nan')))

# The log domain includes the base.
for args in ((1, 1), (8, 1), (0,), (8, 0), (8, -2), (float('nan'),)):
    print('log', args, attempt(math.log, *args))

# Arguments: anything float() of a number gives; others raise.
print(math.sqrt(4 ** 20), math.floor(True), math.fabs(-(2 ** 40)) == 2.0 ** 40)
print(attempt(math.sqrt, 'x'), attempt(math.floor, None), attempt(math.copysign, 1, []))
print(attempt(math.pow, 1), attempt(math.log), attempt(math.log, 1, 2, 3), attempt(math.sqrt, 1, 2))
print(attempt(math.ldexp, 1), attempt(math.frexp), attempt(math.atan2, 1))

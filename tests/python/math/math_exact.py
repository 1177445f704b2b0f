# math functions at arguments whose single-precision results are exact, so
# that they print as CPython's double-precision ones do.
import math

CASES = [
    ('sqrt', (4,)), ('sqrt', (0.25,)), ('sqrt', (0,)), ('sqrt', (-0.0,)), ('sqrt', (True,)),
    ('sqrt', (float('inf'),)),
    ('pow', (2, 10)), ('pow', (2, -1)), ('pow', (0, 0)), ('pow', (-2, 3)), ('pow', (9, 0.5)), ('pow', (1, float('nan'))),
    ('exp', (0,)), ('exp', (float('-inf'),)), ('log', (1,)), ('log', (float('inf'),)),
    ('cos', (0,)), ('sin', (0,)), ('sin', (-0.0,)), ('tan', (0,)), ('acos', (1,)), ('asin', (0,)), ('atan', (0,)),
    ('atan2', (0, 1)), ('atan2', (-0.0, 1)),
    ('ceil', (1.5,)), ('ceil', (-1.5,)), ('ceil', (-0.0,)), ('ceil', (3,)), ('ceil', (False,)),
    ('floor', (-0.5,)), ('floor', (2.5,)), ('floor', (-3,)), ('floor', (1e6,)),
    ('trunc', (-2.7,)), ('trunc', (2.7,)), ('trunc', (0.5,)),
    ('copysign', (3, -0.0)), ('copysign', (-2, 1)), ('copysign', (0.0, -1)), ('copysign', (float('inf'), -5)),
    ('fabs', (-2.5,)), ('fabs', (-0.0,)), ('fabs', (7,)), ('fabs', (float('-inf'),)),
    ('fmod', (7, 3)), ('fmod', (-7, 3)), ('fmod', (7.5, 2)), ('fmod', (7, -3)), ('fmod', (0, 5)),
    ('frexp', (8,)), ('frexp', (0,)), ('frexp', (-3,)), ('frexp', (0.375,)), ('frexp', (1,)),
    ('ldexp', (1, 2)), ('ldexp', (0.75, 3)), ('ldexp', (5, -1)), ('ldexp', (-1, 0)), ('ldexp', (0, 100)),
    ('modf', (-2.5,)), ('modf', (3.0,)), ('modf', (0.25,)), ('modf', (-0.0,)),
    ('isfinite', (1,)), ('isfinite', (float('inf'),)), ('isfinite', (float('nan'),)), ('isfinite', (3e38,)),
    ('isinf', (float('inf'),)), ('isinf', (float('-inf'),)), ('isinf', (float('nan'),)), ('isinf', (1e30,)),
    ('isnan', (float('nan'),)), ('isnan', (1,)), ('isnan', (float('inf'),)),
    ('radians', (0,)), ('degrees', (0,)), ('degrees', (-0.0,)),
]

for name, args in CASES:
    print(name, args, getattr(math, name)(*args))

for name, args in (('sqrt', (-1,)), ('sqrt', (float('-inf'),)), ('log', (0,)), ('log', (-1,)),
                   ('log', (2, 0)), ('log', (2, -1)), ('log', (-0.0,))):
    try:
        getattr(math, name)(*args)
    except ValueError as e:
        print(name, args, 'ValueError', e)

print(math.__name__, type(math.floor(2.5)), type(math.modf(1.5)), type(math.frexp(1.5)[1]))

# round(): ints exactly with ties to even, floats through single precision
# with ties to even; values chosen so the float steps are exact.
print(round(2.5), round(3.5), round(-0.5), round(0.5), round(-2.5), round(7.0), round(-7.25), round(4096.5), round(4097.5))
print(round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2), round(7, 3), round(-7, 0))
print(round(2 ** 70, -20), round(-(2 ** 70) - 5, -1), round(15, -1), round(25, -1), round(2 ** 70 + 5 * 10 ** 19, -20))
print(round(1.25, 1), round(0.375, 2), round(-0.375, 2), round(1.5, 0), round(-1.5, 0), round(12345.0, -2))
print(round(0.0), round(-0.0, 1), round(1.5, 40), round(-1.5, -50), round(3e38, 2), round(5.5, None))
print(round(True), round(False, 2), round(float('inf'), 2), round(float('-inf'), 0), round(float('nan'), 2))
print(type(round(2.5)), type(round(2.5, 0)), type(round(7, 1)), type(round(2.5, None)), type(round(True)))
for v in (float('inf'), float('nan')):
    try:
        round(v)
    except (OverflowError, ValueError) as e:
        print(type(e).__name__)

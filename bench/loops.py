# Nested for-loops over range with local small-int arithmetic.
def run():
    total = 0
    for i in range(1500):
        for j in range(1000):
            total += i ^ j
    return total

print(run())

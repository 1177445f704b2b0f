# Deep recursion ends in an exception, never a crash.
def down(n):
    return down(n + 1)

try:
    down(0)
except RuntimeError:
    print("RuntimeError")

def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(20))

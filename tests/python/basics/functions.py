# Argument binding, defaults, keyword-only, *args, **kwargs, closures.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=9))
print(f(*[1, 2, 3], **{"c": 0, "z": 1}))

def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

c = counter()
c(); c(); print(c(10))

def outer():
    x = 1
    def mid():
        def inner():
            return x + 1
        return inner()
    return mid()
print(outer())

g = lambda *a, **k: (a, k)
print(g(1, 2, k=3))

for bad in ("f()", "f(1, 2)", "f(1, c=1, a=2)", "counter(1)"):
    try:
        eval(bad)
    except TypeError:
        print("TypeError for", bad)

# star arguments from any iterable, with and without a length
def star(*a, **k):
    return a, sorted(k.items())
print(star(*range(3)), star(*range(0)), star(0, *range(1, 40), *'ab')[0][-3:], star(*iter([1, 2]), **{'x': 1}))

def outer():
    n = 0
    def inc(k=1, *args, **kw):
        nonlocal n
        n += k + len(args) + len(kw)
        return n
    return inc
f = outer()
print(f(), f(2), f(1, 2, 3, a=4), list(map(lambda x: x * 2, filter(None, [0, 1, 2]))))
def rec(n):
    return 0 if n == 0 else 1 + rec(n - 1)
print(rec(15), *zip('ab', range(2)), dict(enumerate('xy')))

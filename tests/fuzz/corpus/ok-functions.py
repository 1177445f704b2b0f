def f0():
    pass
def f1(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, kw
def f2(a, b, *, c):
    return a + b + c
def f3(*, k=1): return k
def f4(x: int, y: "str" = "") -> bool:
    return True
def f5(a, b, c=3, d=4, e=5): return
def f6(*a, **k): return a, k
r = f1(1, 2, 3, 4, c=5, e=6)
r = f1(*[1, 2], **{'c': 3})
r = f6(1, *[2], 3, *(), x=1, **{}, y=2)
g = lambda: 0
h = lambda a, b=1, *c, d, **e: (a, b, c, d, e)
i = lambda *, k: k

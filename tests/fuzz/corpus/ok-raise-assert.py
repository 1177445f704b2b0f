def f(x):
    assert x
    assert x, "message"
    assert (x, "tuple is always true")
    if x:
        raise
    raise ValueError
def g():
    raise TypeError("bad") from ValueError()
def h():
    raise

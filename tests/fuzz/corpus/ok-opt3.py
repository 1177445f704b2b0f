#!opt3
def f(a):
    x = a
    return x
y = f(1)

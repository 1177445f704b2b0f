#!opt1
assert False, "dropped"
if __debug__:
    x = 1
def f(a): return a

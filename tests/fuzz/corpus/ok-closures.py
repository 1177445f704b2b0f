def outer():
    x = 1
    y = 2
    def middle():
        nonlocal x
        x += 1
        def inner():
            return x + y
        return inner
    z = lambda: x * y
    return middle, z
g = 0
def setter():
    global g
    g = 5
    del g
def cell_param(a):
    def use(): return a
    a = 2
    return use
class K:
    v = 1
    def m(self): return __class__
    def n(self): return super().__init__()

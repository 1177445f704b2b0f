x = 1
y = 2
del x
del y,
pass
def f():
    global x, y
    x = 3
    del y
def g():
    a = 1
    del a
    b = c = 2
    del (b, c)

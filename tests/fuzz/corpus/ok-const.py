from orvane import const
X = const(3)
_Y = const(X * 2)
Z = const(0x10 + _Y)
def f():
    return X + _Y + Z
print(1 + 2 * 3, X << 2, -X, ~Z)

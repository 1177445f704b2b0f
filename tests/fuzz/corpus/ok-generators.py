def gen():
    yield
    yield 1
    x = yield 2
    yield from range(3)
    return 4
def gen2():
    for i in range(3):
        yield i
    try:
        yield 1
    finally:
        yield 2
g = (yield_ for yield_ in ())

# Generators: iteration, send, throw, close, yield from, comprehensions.
def gen(n):
    for i in range(n):
        got = yield i
        if got is not None:
            print("got", got)
    return "end"

g = gen(3)
print(next(g))
print(g.send("x"))
print(list(g))

def sub():
    yield 1
    yield 2
    return 3

def deleg():
    r = yield from sub()
    yield r

print(list(deleg()))

def catcher():
    try:
        yield 1
    except ValueError:
        yield "caught"
    finally:
        print("closing")

c = catcher()
next(c)
print(c.throw(ValueError))
c.close()

print([x * x for x in range(5) if x != 2])
print({x: x % 3 for x in range(5)})
print(sorted({x % 3 for x in range(10)}))
print(sum(x for x in range(101)))
print([(i, j) for i in range(3) for j in range(i)])

def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(10)])

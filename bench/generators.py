# Generators, generator expressions and comprehensions.
def naturals(n):
    i = 0
    while i < n:
        yield i
        i += 1

def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x

def pairs(src):
    it = iter(src)
    for a in it:
        yield a, next(it)

total = 0
for rep in range(10):
    total += sum(x * x for x in evens(naturals(30000)))
    squares = [x * x for x in range(20000) if x % 3]
    table = {x: x + 1 for x in range(5000)}
    seen = {x % 101 for x in squares}
    total += len(squares) + len(table) + len(seen) + sum(a for a, b in pairs(range(2000)))
print(total)

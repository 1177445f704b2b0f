a = [x for x in range(5)]
b = [x * y for x in range(3) for y in range(3) if x if y]
c = {x: x ** 2 for x in range(4)}
d = {x for x in "abc"}
e = (x for x in range(10))
f = sum(x for x in range(5))
g = [[y for y in range(x)] for x in range(3)]
h = [lambda: x for x in range(2)]
def scope():
    n = 3
    return [i + n for i in range(n)]
i = [(yield_ := 1) for _ in ()]

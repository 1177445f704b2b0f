@(lambda f: f)
def c(a, /, b): pass
d = {**c, 1: 2}
B'x' + R'y'
f'{(z := 3)}'
[*a, *b]

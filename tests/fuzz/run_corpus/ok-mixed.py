def gen(n):
    for i in range(n):
        try:
            yield i * i
        finally:
            pass
class Box:
    def __init__(self, v):
        self.v = v
    def __add__(self, o):
        return Box(self.v + o.v)
    def __repr__(self):
        return 'Box(%r)' % (self.v,)
acc = Box(0)
for x in gen(20):
    acc = acc + Box(x)
d = {str(k): [k] * 3 for k in range(30)}
s = sorted(d.items(), key=lambda kv: -kv[1][0])
try:
    {}['missing']
except KeyError as e:
    msg = str(e)
class Ctx:
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return True
with Ctx():
    raise ValueError
print(acc, s[0], msg, 2 ** 200 // 3 ** 50, 'x'.join('abc').upper(), [c for c in b'hi'])

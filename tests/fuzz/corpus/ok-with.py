class CM:
    def __enter__(self): return self
    def __exit__(self, *a): return False
with CM():
    pass
with CM() as c:
    x = c
with CM() as a, CM() as b, CM():
    pass
with CM() as (p, q):
    pass
def f():
    with CM():
        return 1
for i in range(2):
    with CM():
        break

lambda: (yield)
class C(:

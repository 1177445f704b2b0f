class A:
    "doc"
    x = 1
    def __init__(self, v):
        self.v = v
    @staticmethod
    def s(): return 1
    @classmethod
    def c(cls): return cls
    @property
    def p(self): return self.v
class B(A):
    def __init__(self):
        super().__init__(2)
class M(A, object, metaclass=type):
    pass
class E(Exception): pass
class Empty: pass
class Nested:
    class Inner:
        def f(self): return Nested
@decorator
class D: pass

class C:
    def f(self):
        super = 1
        nonlocal super

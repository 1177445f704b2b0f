from . import *
def f():
    from m import *

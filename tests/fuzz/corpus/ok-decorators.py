def deco(f): return f
def deco_args(*a):
    return deco
@deco
def a(): pass
@deco_args(1, 2)
@deco
def b(): pass
@deco.attr.chain
def d(): pass
@deco
async def e(): pass

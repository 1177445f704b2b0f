# The gc and orvane modules.
import gc
import orvane

print(gc.collect(), gc.isenabled())
gc.disable()
print(gc.isenabled())
garbage = [[i] for i in [1, 2, 3]]
gc.collect()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
free = gc.mem_free()
used = gc.mem_alloc()
print(type(free), type(used), free > 0, used > 0)
blob = [0] * 1000
print(gc.mem_alloc() > used)
print(orvane.const(5), orvane.const('x'), orvane.__name__, gc.__name__)

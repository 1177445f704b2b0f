# atexit: callbacks run when the program ends, last registered first, with
# the arguments given at registration; unregister removes every entry of
# that function.
import atexit
import gc


def f(*args, **kwargs):
    print('f', args, sorted(kwargs.items()))


def g():
    print('g')


print(atexit.register(f, 1, k=2) is f)
atexit.register(g)
atexit.register(f, 'twice')
atexit.register(g)
atexit.register(f, 'twice')
atexit.unregister(g)
atexit.unregister(len)
atexit.register(print, 'printed', 'at', 'exit', sep='-', end='!\n')
atexit.register(lambda: print('a lambda'))
# The registered arguments stay alive while the program makes garbage.
atexit.register(f, [str(i) * 3 for i in range(5)], d={'k': (1, 2)})
for _ in range(200):
    junk = [bytearray(40) for _ in range(20)]
gc.collect()
print('end of program')

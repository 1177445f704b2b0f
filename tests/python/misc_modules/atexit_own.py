# atexit's own rules: a non-callable is refused with this system's message,
# unregister compares identity, and a callback that raises is reported while
# the others still run.
import atexit


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


class Greeter:
    def hello(self, who):
        print('hello', who)


print(attempt(atexit.register, 5), attempt(atexit.register, 'text'), attempt(atexit.register))
g = Greeter()
atexit.register(g.hello, 'from a bound method')
atexit.unregister(g.hello)  # another bound-method object: not the one registered
atexit.register(print, 'removed by unregister(print)')
atexit.register(lambda: 1 / 0)
atexit.register(print, 'also removed')
print(atexit.unregister(print))
atexit.register(print, 'registered after unregister: runs first')

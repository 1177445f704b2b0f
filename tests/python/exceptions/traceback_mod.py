# The traceback module: printing with limits, without the chain, with another
# traceback, into a string and to a stream.
import sys
import traceback


def inner():
    raise ValueError("bad")


def outer():
    inner()


try:
    outer()
except ValueError as e:
    err = e

traceback.print_exception(err)
print("-- limit=1")
traceback.print_exception(err, limit=1)
print("-- limit=-1")
traceback.print_exception(err, limit=-1)
print("-- limit=2")
traceback.print_exception(err, limit=2)
print("-- limit=-2")
traceback.print_exception(err, limit=-2)
print("-- limit=10")
traceback.print_exception(err, limit=10)

print("-- format_exception")
lines = traceback.format_exception(err)
print(type(lines), len(lines))
print(lines[0], end="")
print(traceback.format_exception(err, limit=-1)[0], end="")

print("-- value and tb")
traceback.print_exception(None, err, None)
traceback.print_exception(KeyError, err, err.__traceback__)
traceback.print_exception(err, tb=err.__traceback__, limit=0)
print(err.__traceback__ is not None)

print("-- file")
print(traceback.print_exception(err, file=sys.stdout))

# A chained exception, printed with and without its chain; the fields come
# back afterwards.
try:
    try:
        inner()
    except ValueError as v:
        raise RuntimeError("wrapped") from v
except RuntimeError as r:
    chained = r
print("-- chain")
traceback.print_exception(chained)
print("-- chain=False")
traceback.print_exception(chained, chain=False)
print(chained.__cause__ is chained.__context__, chained.__suppress_context__)

try:
    try:
        {}[1]
    except KeyError:
        raise OSError(2)
except OSError as o:
    handled = o
print("-- context")
print(traceback.format_exception(handled)[0], end="")

print("-- errors")
for call in (lambda: traceback.print_exception(5),
             lambda: traceback.print_exception(err, 5),
             lambda: traceback.print_exception(err, err, 5),
             lambda: traceback.format_exception(err, file=sys.stdout),
             lambda: traceback.print_exception(err, limit="x"),
             lambda: traceback.print_exception(exc=err),
             lambda: traceback.print_exception()):
    try:
        call()
    except TypeError as t:
        print("TypeError", t)
try:
    traceback.print_exception(err, file=5)
except OSError as o:
    print("OSError", o)

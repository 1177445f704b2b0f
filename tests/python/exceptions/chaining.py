# __cause__, __context__ and __suppress_context__ as set by raise and by stores.


def show(e):
    print(type(e), e.args, type(e.__cause__), type(e.__context__), e.__suppress_context__)


# raise inside an except clause records the handled exception as context.
try:
    try:
        raise KeyError("k")
    except KeyError:
        raise ValueError("v")
except ValueError as e:
    show(e)
    print(e.__context__.args)

# raise ... from sets the cause and suppresses the context.
try:
    try:
        raise KeyError("k")
    except KeyError as k:
        raise ValueError("v") from k
except ValueError as e:
    show(e)
    print(e.__cause__ is e.__context__)

# from None hides the context but keeps it.
try:
    try:
        raise KeyError("k")
    except KeyError:
        raise ValueError("v") from None
except ValueError as e:
    show(e)

# from an instance outside any handler: a cause and no context.
try:
    raise ValueError from IndexError(3)
except ValueError as e:
    show(e)
    print(e.__cause__.args)

# Re-raising the handled exception does not make it its own context.
try:
    try:
        raise OSError(1)
    except OSError as e:
        raise e
except OSError as e:
    show(e)

# A fresh exception has no chain.
show(RuntimeError("fresh"))

# Stores from Python code.
e = ValueError()
e.__context__ = TypeError()
show(e)
e.__cause__ = KeyError()
show(e)
e.__cause__ = None
show(e)
e.__suppress_context__ = False
show(e)
e.__suppress_context__ = True
show(e)
e.__context__ = None
show(e)
e.__traceback__ = None
print(e.__traceback__)


# The traceback object survives on the exception after it was caught.
def fail():
    raise ValueError


try:
    fail()
except ValueError as err:
    tb = err.__traceback__
print(type(tb))
e2 = KeyError()
e2.__traceback__ = tb
print(e2.__traceback__ is tb)

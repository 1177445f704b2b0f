# The texts of exceptions: str, repr and the message forms of this system,
# and the attributes that OSError, StopIteration and the rest derive from args.

# No arguments, one, several.
for e in (ValueError(), ValueError("bad"), ValueError("a", 1), KeyError("k"), IndexError(3)):
    print(e)
    print([e])
    print(e.args)

# A known error number is named with its text, by OSError itself only.
print(OSError(2))
print(OSError(2, "x"))
print(OSError(2, "x", "f"))
print(OSError(9999))
print(OSError("2"))
print(TimeoutError(2))

e = OSError(2)
print(e.errno, e.strerror, e.filename, e.filename2)
e = OSError(2, "x")
print(e.errno, e.strerror, e.filename, e.filename2)
e = OSError(2, "x", "f", 0, "g")
print(e.errno, e.strerror, e.filename, e.filename2)
e = OSError()
print(e.errno, e.strerror, e.filename, e.filename2)
print(OSError(9999).strerror)
print(BrokenPipeError(2).strerror)

print(StopIteration(5).value, StopIteration().value, StopIteration(1, 2).value)

# Construction takes no keywords.
try:
    ValueError(x=1)
except TypeError as t:
    print(t)

# Attribute stores that are refused.
e = ValueError()
try:
    e.__traceback__ = 5
except TypeError as t:
    print(t)
try:
    e.__cause__ = 5
except TypeError as t:
    print(t)
try:
    e.__context__ = "x"
except TypeError as t:
    print(t)
try:
    e.args = (1,)
except AttributeError:
    print("AttributeError args")
try:
    e.value
except AttributeError:
    print("AttributeError value")
try:
    OSError().value
except AttributeError:
    print("AttributeError OSError value")
try:
    ValueError().errno
except AttributeError:
    print("AttributeError errno")

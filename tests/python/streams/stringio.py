# io.StringIO: reading, writing, positions and lines.
import io

# Reading moves the position; at the end reads give ''.
f = io.StringIO('abc')
print(repr(f.read()), repr(f.read()), f.tell())
f.seek(0)
print(repr(f.read(2)), repr(f.read(0)), repr(f.read(5)), repr(f.read(1)))
f.seek(1)
print(repr(f.read(-1)), repr(f.read(None)))

# Writing at the start of an initial value overwrites it in place.
f = io.StringIO('hello world')
print(f.write('HE'), f.tell(), repr(f.getvalue()))
f.seek(0, 2)
print(f.write('!'), repr(f.getvalue()), f.tell())
print(f.seek(0), repr(f.read()))

# A fresh buffer grows as it is written; seek/tell agree with getvalue.
f = io.StringIO()
for i in range(50):
    f.write('line %d\n' % i)
print(len(f.getvalue()), f.tell(), f.seek(0, 1), f.seek(0, 2))
f.seek(0)
print(repr(f.readline()), repr(f.readline()))

# readline keeps the newline; a limit can cut a line in two.
f = io.StringIO('abcde\nxy\n\nlast')
print(repr(f.readline(3)), repr(f.readline()), repr(f.readline(0)))
print(repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()))

# readlines and iteration give the remaining lines.
f = io.StringIO('a\nb\nc')
print(f.readlines(), f.readlines())
f = io.StringIO('one\ntwo\nthree\n')
f.readline()
print([line for line in f], list(f))
print(list(io.StringIO('')), io.StringIO('').readlines())

# Text beyond ASCII is read by characters.
f = io.StringIO('\u00e9a\u20acb\U0001f600c')
print(repr(f.read(2)), repr(f.read(2)), repr(f.read(1)), repr(f.read(9)))

# flush does nothing and succeeds; print() writes into the stream.
f = io.StringIO()
print(f.flush())
print('a', 1, [2], sep='-', end='|', file=f)
print(file=f)
print('x', file=f, flush=True)
print(repr(f.getvalue()))

# getvalue does not move the position.
f = io.StringIO('xyz')
f.read(1)
print(f.getvalue(), f.read())

# A None argument is an empty stream.
print(repr(io.StringIO(None).getvalue()))

# A traceback can be printed into a stream.
import traceback
try:
    raise ValueError('into the stream')
except ValueError as e:
    f = io.StringIO()
    traceback.print_exception(e, file=f)
    print(f.getvalue().splitlines()[-1])

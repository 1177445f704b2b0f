# sys.stdin, sys.stdout and sys.stderr as streams (the runner's input is empty).
# CPython buffers stdout when it is a pipe, so it is flushed before stderr is used.
import sys

print(sys.stdout.write('written\n'), sys.stdout.write(''))
print('flushed', file=sys.stdout, flush=True)
print('to stderr', 1, file=sys.stderr)
print(sys.stderr.write('a\nb\n'))
print(sys.stdout.flush(), flush=True)

# Input that has ended reads as empty.
print(repr(sys.stdin.read()), repr(sys.stdin.readline()), sys.stdin.readlines(), list(sys.stdin))
print(repr(sys.stdin.read(5)))

# Each stream works only in its own direction.
for stream, op, arg in [(sys.stdout, 'read', ()), (sys.stderr, 'readline', ()), (sys.stdin, 'write', ('x',))]:
    try:
        getattr(stream, op)(*arg)
        print(op, 'worked')
    except OSError:
        print(op, 'OSError')

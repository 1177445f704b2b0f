# print(): separators, line ends and the stream it writes to.
import __main__
import sys

# A module with a write() function is a stream too: __main__ is this file.
out = []


def write(text):
    out.append(text)


def flush():
    out.append('<flush>')


print()
print(1, 2, sep='', end='')
print()
print('a', 'b', 'c', sep='-', end='!\n')
print(sep='x', end='only the end\n')
print(1, [2, 'x'], (3,), None, True, -4.5, sep=', ')
print('', '', sep='|')
print('none keeps', 'the defaults', sep=None, end=None)

print('to the stream', 42, file=__main__)
print(file=__main__, end='')
print('x', file=__main__, sep='', end='.', flush=True)
print(out)

print('explicit stdout', file=sys.stdout)
print('file None', file=None)

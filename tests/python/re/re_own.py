# Where this engine's own rules part from CPython's re: its limits and
# messages, byte-wise matching, literal braces, \b as backspace, empty sets,
# $ only at the very end, stopping at empty matches, and the replacement
# escapes.
import re


def attempt(f, *args):
    try:
        return f(*args)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


# Compile errors: a sizing failure (syntax, or an offset, slot or count that
# does not fit a signed byte) and a compilation that stops early.
for pattern in ('*a', 'a**', '|*', '(*)', '(', '(?:a', '[a', 'a\\', '[\\', '[a-', '[\x00]',
                'a)', 'a)b', '())', 'a' * 60 + '|b', 'a' * 70 + '|b', '(?:' + 'a' * 60 + ')*',
                '(?:' + 'a' * 70 + ')*', '(?:' + 'a' * 62 + ')+', '(?:' + 'a' * 70 + ')+',
                '(a)' * 63, '(a)' * 64, '[' + 'a' * 127 + ']', '[' + 'a' * 128 + ']'):
    r = attempt(re.compile, pattern)
    print(len(pattern), r if isinstance(r, str) else 'ok')
print(re.match('(?:' + 'a' * 62 + ')+', 'a' * 124).span())
print(re.match('(a)' * 63, 'a' * 63).span(63))

# Braces are literals; \b is a backspace; unknown escapes stand for themselves.
print(re.match('a{2}', 'a{2}').group(0), re.match('a{2}', 'aa'))
print(re.match('\\b\\a\\v\\f', '\x08\x07\x0b\x0c').span(), re.match('\\q\\{', 'q{').group(0))
# Sets: an empty set matches nothing, [^] any byte; escapes inside as outside.
print(re.search('[]', 'abc'), re.search('x[]a]', 'xa]'), re.match('[^]', '\x00').span())
print([re.match('[a\\-z]', c) is not None for c in 'a-zb'], re.match('[\\t\\d]+', '\t1x').span())
print(re.match('[+-\\]+', 'A\\+]').span(), re.match('[\\w-]+', 'a-b c').group(0))
# $ matches only at the very end; ^ only at the subject's start.
print(re.search('a$', 'a\n'), re.search('^b', 'ab'), re.compile('^a').match('ba', 1))

# The engine works on bytes: . and quantifiers see UTF-8 bytes.
print(re.match('.', 'é'.encode()).group(0), re.match('.', 'é').span())
print(attempt(lambda: re.match('.', 'é').group(0)))
print(re.match('é+', 'éé').group(0), re.match('(?:é)+', 'éé').group(0))
# pos and endpos count bytes, spans of a str count characters.
print(re.compile('b').search('éb', 2).span(), re.compile('b').search('éb', 1, 2))
# bytes patterns against str and the other way round.
print(re.match(b'a+', 'aa').group(0), re.match('a+', b'aa').group(0))
print(attempt(re.match, 'a', 5), attempt(re.match, 'a', bytearray(b'a')), attempt(re.compile, 5))

# Objects, arities, flags.
r = re.compile('(a)(b)?', 123)
print(repr(r)[:4], re.match(r, 'a'), r.match('ab').span(2))
print(attempt(lambda: re.match('a', 'a').group()), attempt(lambda: re.match('a', 'a').group(1)))
print(attempt(lambda: re.match('a', 'a').group('x')), attempt(re.match, 'a', 'a', 0))
print(re.match('(a)|b', 'b').span(1), re.match('(a)|b', 'b').start(1), re.match('(a)|b', 'b').end(1))

# Runaway backtracking ends in the recursion-depth error.
print(attempt(re.match, '(a*)*b', 'aaa'))
print(attempt(re.match, '(?:a?)*$', 'ab'))

# split: an empty match ends it; groups are refused after the first piece;
# maxsplit 0 or below means no limit.
print(re.compile('x*').split('abc'), re.compile(',|x*').split('a,b'))
print(attempt(re.compile('(,)').split, 'a,b'), re.compile('(,)').split('ab'))
print(re.compile(',').split('a,b,c', -1), re.compile(',').split('a,b,c', -5))

# sub: an empty match ends it; nothing replaced gives the very object passed.
s = 'abc' * 3
print(re.sub('x*', '-', s) is s, re.sub('q', '-', s) is s, re.sub('b', '-', s) is s)
print(re.sub('b|x*', '-', 'abcb'), re.sub('a', '-', 'aaa', -1), re.sub('a', '-', 'aaa', 2, 99))
b = b'xyz'
print(re.sub(b'q', b'-', b) is b, re.sub('(b)', '-', 'abc', 0, 0))
# Replacement escapes: \N and \NN... (all digits), \g<N>, \\; others drop the backslash.
for repl in ('<\\0>', '<\\1\\2>', '\\g<2>\\g<1>', '\\g<1>0', '\\g<1', '\\g<x>', '\\q', 'end\\',
             '\\\\1', '\\01', '\\g<02>'):
    print(repr(repl), attempt(re.sub, '(a)(b)?', repl, 'ca'))
for repl in ('\\3', '\\10', '\\g<3>', '\\99999999999999999999'):
    print(repr(repl), attempt(re.sub, '(a)(b)?', repl, 'ca'))
# A callable gets a match object it may keep.
kept = []
print(re.sub('\\d', lambda m: kept.append(m) or '#', 'a1b2'), [m.group(0) for m in kept], kept[0])
print(attempt(re.sub, 'a', lambda m: 5, 'a'), attempt(re.sub, 'a', 5, 'a'))
print(attempt(re.sub, 'é', 'e', 'é'.encode() + b'\xff'), attempt(re.sub, '.', 'x', 'é', 1), re.sub('.', 'x', 'é'))

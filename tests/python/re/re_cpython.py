# Patterns of the supported syntax on ASCII text, where the results agree
# with CPython's re: literals, ., ^ and $, sets, \d \w \s, the quantifiers
# (greedy and lazy), alternation and groups.
import re


def show(m):
    if m is None:
        return None
    return (m.group(0), m.groups(), [m.span(i) for i in range(len(m.groups()) + 1)])


MATCH_CASES = [
    ('abc', 'abcd'),
    ('abc', 'xabc'),
    ('a.c', 'a-c'),
    ('a.c', 'ac'),
    ('^ab', 'abab'),
    ('ab$', 'abab'),
    ('^$', ''),
    ('a*', 'aaab'),
    ('a*', 'b'),
    ('a+', 'b'),
    ('a+b', 'aaab'),
    ('ab?c', 'ac'),
    ('ab?c', 'abc'),
    ('ab?c', 'abbc'),
    ('a*?b', 'aaab'),
    ('a+?', 'aaa'),
    ('a??b', 'ab'),
    ('<.*>', '<a><b>'),
    ('<.*?>', '<a><b>'),
    ('[abc]+', 'cabd'),
    ('[a-c]+', 'abcdcba'),
    ('[^a-c]+', 'xyzabc'),
    ('[a-cx-z]*', 'azbyq'),
    ('[-a]+', '-a-b'),
    ('[a-]+', 'a--b'),
    ('[\\]]', ']'),
    ('[\\n]', '\n'),
    ('[\\d.]+', '3.14x'),
    ('[\\s,]+', ' ,\t,x'),
    ('[^\\w]+', '!?a'),
    ('\\d+', '2024-01'),
    ('\\D+', 'ab12'),
    ('\\w+', 'hello_world42!'),
    ('\\W+', '!@#a'),
    ('\\s+', ' \t\n\r\x0b\x0cx'),
    ('\\S+', 'ab c'),
    ('\\.\\*\\+', '.*+'),
    ('a\\tb', 'a\tb'),
    ('cat|dog', 'dog'),
    ('cat|dog|bird', 'bird'),
    ('a|ab|abc', 'abc'),
    ('(a|ab)(c|bcd)(d*)', 'abcd'),
    ('(a)(b)(c)', 'abc'),
    ('(a(b(c)))', 'abc'),
    ('(?:ab)+', 'ababx'),
    ('(?:a|b)+c', 'abbac'),
    ('(a)|(b)', 'b'),
    ('(a+)(a+)', 'aaaa'),
    ('(a+?)(a+)', 'aaaa'),
    ('(a*)b', 'b'),
    ('(?:(a)|b)+', 'ab'),
    ('(ab)*c', 'ababc'),
    ('x(y)?z', 'xz'),
    ('(\\d+)-(\\d+)', '10-20'),
    ('([a-z]+)@([a-z]+)\\.com', 'me@site.com'),
]

for pattern, subject in MATCH_CASES:
    print(repr(pattern), repr(subject), show(re.match(pattern, subject)), show(re.search(pattern, subject)))

# Compiled patterns, with pos and endpos.
r = re.compile('b+')
print(show(r.match('abbb')), show(r.match('abbb', 1)), show(r.search('abbbab', 2)))
print(show(r.search('abbb', 1, 3)), show(r.match('abbb', 1, 1)), show(r.search('abbb', 10)))
print(show(re.compile('^a').search('ba', 1)), show(re.compile('a$').search('aab', 0, 2)))
print(show(re.compile('x*').match('abc', 3)), show(re.compile('c').search('abc', -5)))
print(re.compile('a', 0).match('a').group(0))

# Match objects.
m = re.match('(\\w+) (\\w+)?(!)?', 'hello world')
print(m.group(0), m.group(1), m.group(2), m.group(3), m.groups())
print(m.span(), m.span(2), m.span(3), m.start(), m.start(1), m.end(), m.end(2), m.start(3), m.end(3))
print(re.match('a', 'a').groups())
for bad in (4, -1):
    try:
        m.group(bad)
    except IndexError:
        print('IndexError', bad)

# Character positions in text with wider characters.
m = re.search('(wö)rld', 'hellö wörld')
print(m.span(), m.span(1), m.group(1))
m = re.search(b'b', b'a\xffb')
print(m.span(), m.group(0))

# split
r = re.compile(',')
for text in ('a,b,,c', '', ',', 'abc', ',a,'):
    print(repr(text), r.split(text))
print(re.compile('[;,] *').split('a, b;c ,d'))
print(r.split('a,b,c,d', 2), r.split('a,b,c', 0), r.split('a,b,c', 1))
print(re.compile(b'\\s+').split(b'x y  z'))

# sub
print(re.sub('a', 'b', 'banana'))
print(re.sub('a', 'b', 'banana', 2))
print(re.sub('(\\w+)@(\\w+)', '\\2 at \\1', 'joe@home, ann@work'))
print(re.sub('(b)', '[\\g<1>]', 'abc'))
print(re.sub('x', '\\\\', 'axb'))
print(re.sub('(a)(b)?', 'X\\2Y', 'ab a'))
print(re.sub('\\d+', lambda m: str(int(m.group(0)) * 2), 'a1 b22 c333'))
print(re.sub('[aeiou]', lambda m: m.group(0).upper(), 'education', 3))
print(re.compile('o').sub('0', 'foo boo'))
print(re.compile('o').sub('0', 'foo boo', 1))
print(re.sub(b'b+', b'-', b'abbcb'))
print(re.sub('ö', 'o', 'schön'))

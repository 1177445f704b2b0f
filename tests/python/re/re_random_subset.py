# Random patterns of the supported syntax, from a fixed seed, matched,
# searched, substituted and split as CPython's re does it. The generator
# keeps out what this engine treats on purpose otherwise: loops whose body
# can match the empty string, substitution and splitting with patterns that
# can match it, and patterns past the engine's size limits.
import re

seed = 12345


def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    return (seed >> 8) % n


ATOMS = ['a', 'b', 'c', '.', '[ab]', '[^a]', '[a-c]', '\\w', '\\d', '\\D', '1', 'ab', '[\\d]', '\\S']


def gen(depth):
    # (text, can match the empty string, is a single term)
    r = rand(100)
    if depth > 2 or r < 35:
        return ATOMS[rand(len(ATOMS))], False, True
    if r < 55:
        parts = [gen(depth + 1) for _ in range(2 + rand(2))]
        return ''.join(p[0] for p in parts), all(p[1] for p in parts), False
    if r < 72:
        parts = [gen(depth + 1) for _ in range(2 + rand(2))]
        body = '|'.join(p[0] for p in parts)
        return ('(' if rand(3) else '(?:') + body + ')', any(p[1] for p in parts), True
    text, empty, term = gen(depth + 1)
    if not term:
        text = ('(' if rand(2) else '(?:') + text + ')'
    q = ['*', '+', '?', '*?', '+?', '??'][rand(6)]
    if empty:
        q = q.replace('*', '?').replace('+', '?')
    return text + q, empty or q[0] != '+', False


def spans(m):
    return None if m is None else [m.span(i) for i in range(len(m.groups()) + 1)]


count = 0
while count < 250:
    pattern, empty, _ = gen(0)
    if len(pattern) > 40:
        continue
    count += 1
    r = re.compile(pattern)
    for _ in range(3):
        s = ''.join('abc1'[rand(4)] for _ in range(rand(9)))
        print(repr(pattern), repr(s), spans(r.match(s)), spans(r.search(s)), spans(r.search(s, 1)))
        if not empty:
            print('  ', r.sub('<\\g<0>>', s), r.sub(lambda m: m.group(0).upper(), s, 1))
            if '(' not in pattern.replace('(?:', ''):
                print('  ', r.split(s), r.split(s, 1))

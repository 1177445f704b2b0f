# repr of str and bytes: the quote choice, escapes, and text kept readable.
for s in ('abc', "it's", 'say "hi"', 'both \' and "', '', "'", '"', 'back\\slash',
          'tab\tnl\ncr\r', '\x00\x01\x1f\x7f', '\x80\x9f\xa0\xad\xa1', 'caf\u00e9', '\u4e2d\u6587',
          '\u2000\u200a\u200b\u200f\u2028\u2029', '\uffff', '\U0001ffff', '\U0001f600', '\u2010'):
    print(repr(s), repr([s]))
    print(s == eval(repr(s)))

for b in (b'abc', b"it's", b'say "hi"', b'both \' and "', b'', b'\x00\x7f\x80\xff', b'\t\n\r\\',
          'caf\u00e9'.encode()):
    print(repr(b), str(b), b == eval(repr(b)))
print(str(b'ab'), [b'x', 'y'], (b'',))
print('a\u00e9\n', b'a', 'x')

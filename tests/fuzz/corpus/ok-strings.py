s = 'single' "double" '''triple
quoted''' """also
triple"""
b = b'bytes\x00\xff' b"more"
r = r'\n raw' + r"\d+"
e = '\a\b\f\n\r\t\v\0\1\12\123\x41\u00e9\U0001F600\\\'\"'
u = 'caf\xc3\xa9 \u20ac ünïcödé'
c = 'a' 'b' "c"
n = "line\
continued"
l = 'a very long string literal that is certainly longer than the interning limit'
br = rb'\x' + br'\y'

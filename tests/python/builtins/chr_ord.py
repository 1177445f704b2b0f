# chr and ord over the whole code-point range.
print(chr(65), chr(0x10FFFF) == '\U0010FFFF', len(chr(0x10FFFF)), len(chr(0x10FFFF).encode()))
print(chr(233), chr(0x20AC), ord('é'), ord('€'), ord('\U0001F40D'), ord(b'A'), ord(b'\xff'))
letter = 'A'
print(chr(65) is letter, chr(0) == '\x00')
for c in [0, 127, 128, 2047, 2048, 65535, 65536]:
    print(c, ord(chr(c)) == c, len(chr(c).encode()))
for bad in [0x110000, -1]:
    try:
        chr(bad)
    except ValueError:
        print('ValueError for', bad)
for bad in ['ab', '', b'', b'ab']:
    try:
        ord(bad)
    except TypeError:
        print('TypeError for', repr(bad))

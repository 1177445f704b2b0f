# Where zlib here differs from CPython on purpose: the result is a
# bytearray, errors are ValueError with the inflater's negative status as
# the one argument, wbits 16 and above always means gzip, and the default
# wbits is 0 (a zlib header, whatever its window).
import zlib

hello_zlib = b"x\x9c\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00t\x87\t\x1d"
hello_raw = b"\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00"
hello_gzip = (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00"
              b"\x96em\xfd\x19\x00\x00\x00")

def show(*args, **kw):
    try:
        r = zlib.decompress(*args, **kw)
        print(type(r).__name__, r)
    except ValueError as e:
        print("ValueError", e.args, type(e.args[0]).__name__, e.args[0] < 0)

show(hello_zlib)
show(b"x\x9c\x03\x00\x00\x00\x00\x01")
show(hello_gzip, 16)
show(hello_gzip, 47)
show(hello_gzip)            # a gzip member is no zlib stream
show(hello_zlib, 31)
show(hello_raw)
show(b"")
show(b"", -15)
show(hello_zlib[:-1])       # the checksum cut short
show(hello_zlib[:10])       # the data cut short
bad = bytearray(hello_zlib)
bad[-1] ^= 1                # the checksum changed
show(bad)
bad = bytearray(hello_gzip)
bad[-5] ^= 1                # the size changed
show(bad, 31)
show(b"\x78\xbb" + hello_zlib[2:])  # needs a preset dictionary
show(b"\x07", -15)          # block type 3
for args in [(hello_zlib, "15"), (5,)]:
    try:
        zlib.decompress(*args)
    except TypeError as e:
        print("TypeError", e)

# The result may be changed: it is a bytearray over the inflated bytes.
r = zlib.decompress(hello_zlib)
r[0:5] = b"HELLO"
print(r, len(r))

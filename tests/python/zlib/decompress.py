# zlib.decompress of streams made by CPython's zlib, as CPython decodes them:
# the three wrappers, small windows, stored blocks, outputs far larger than
# their input, and data after the end of the stream.
import zlib

hello_zlib = b"x\x9c\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00t\x87\t\x1d"
hello_raw = b"\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00"
hello_gzip = (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9\xd7Q\xc8@\xa2\x14\xca\xf3\x8brR\x00"
              b"\x96em\xfd\x19\x00\x00\x00")
empty_zlib = b"x\x9c\x03\x00\x00\x00\x00\x01"
# 100000 zero bytes at level 9
zeros = (b"x\xda\xed\xc11\x01\x00\x00\x00\xc2\xa0\xf5Om\r\x0f\xa0" + b"\x00" * 96 + b"\x80W\x03\x86\xaf\x00\x01")
# "abcabcabc" * 50 with a 512-byte window
window9 = b"\x18\xd3KLJN\x1cEC\x19\x01\x00\xc7U\xacE"
# a raw stored block
stored = b"\x01\x07\x00\xf8\xffstored!"

print(bytes(zlib.decompress(hello_zlib)), bytes(zlib.decompress(hello_zlib, 15)))
print(bytes(zlib.decompress(hello_raw, -15)), bytes(zlib.decompress(hello_raw, -9)))
print(bytes(zlib.decompress(hello_gzip, 31)), bytes(zlib.decompress(hello_gzip, 25)))
print(bytes(zlib.decompress(empty_zlib)), len(zlib.decompress(empty_zlib)))
out = zlib.decompress(zeros)
print(len(zeros), len(out), bytes(out) == bytes(100000))
print(bytes(zlib.decompress(window9, 9))[:12], len(zlib.decompress(window9, 15)))
print(bytes(zlib.decompress(stored, -15)))

# Any buffer holds the data; bufsize is accepted.
print(bytes(zlib.decompress(bytearray(hello_zlib))), bytes(zlib.decompress(memoryview(hello_raw), -15)))
print(bytes(zlib.decompress(hello_zlib, 15, 1)), bytes(zlib.decompress(hello_zlib, wbits=15)))

# Bytes after the end of the stream are not looked at; of several gzip
# members only the first is decoded.
print(bytes(zlib.decompress(hello_zlib + b"trailing")), bytes(zlib.decompress(hello_raw + b"\xff\xff", -15)))
print(bytes(zlib.decompress(hello_gzip + hello_gzip, 31)))

# binascii as CPython has it: hexadecimal, Base64 and CRC-32.
import binascii

data = bytes(range(256))
for d in [b"", b"\x00", b"\x01\xab", b"hello world", data, bytearray(b"\xff\xfe"), memoryview(b"mv")]:
    h = binascii.hexlify(d)
    print(h[:40], len(h), binascii.unhexlify(h) == bytes(d))
print(binascii.hexlify(b"\x01\xab\xff", ":"), binascii.hexlify(b"\x01\xab\xff", b"-"), binascii.hexlify(b"\x07", " "))
print(binascii.unhexlify(b"DEADbeef"), binascii.unhexlify("00ff"), binascii.unhexlify(b""))

# Base64: every padding length, with and without the newline.
for d in [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar", b"\xff\xfe\xfd", data]:
    e = binascii.b2a_base64(d)
    print(e[:44], binascii.b2a_base64(d, newline=False)[-8:], binascii.a2b_base64(e) == d)

# Characters outside the alphabet are skipped.
print(binascii.a2b_base64(b"Zm9v\nYmFy\n"), binascii.a2b_base64(b"Zm 9v\tYm!Fy"), binascii.a2b_base64("Zm9vYg=="))
print(binascii.a2b_base64(b"Zg=="), binascii.a2b_base64(b"Zm8="), binascii.a2b_base64(b"Zm9v===="))

# CRC-32, continued from an earlier result.
print(binascii.crc32(b""), binascii.crc32(b"123456789"), binascii.crc32(b"hello"))
c = binascii.crc32(b"hello ")
print(binascii.crc32(b"world", c) == binascii.crc32(b"hello world"))
print(binascii.crc32(data), binascii.crc32(data, 0xffffffff), binascii.crc32(bytearray(b"abc"), 12345))
print(binascii.crc32(b"a", 2**32 + 5) == binascii.crc32(b"a", 5))

# Errors that both raise as ValueError (binascii.Error is one).
for f, arg in [(binascii.unhexlify, b"zz"), (binascii.unhexlify, b"abc"), (binascii.a2b_base64, b"Zm9vY"),
               (binascii.a2b_base64, b"Z")]:
    try:
        f(arg)
        print("no error")
    except ValueError:
        print("ValueError")
for f, arg in [(binascii.b2a_base64, "text"), (binascii.crc32, "text"), (binascii.hexlify, 5)]:
    try:
        f(arg)
        print("no error")
    except TypeError:
        print("TypeError")

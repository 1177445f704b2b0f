# Where binascii here differs from CPython on purpose: unhexlify skips white
# space between digit pairs, a separator longer than one character gives its
# first one, errors are plain ValueError with this system's messages, and
# str data is refused only by b2a_base64 and crc32.
import binascii

def show(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)

show(binascii.unhexlify, b"01 ab\n ff")
show(binascii.unhexlify, b"0 1")
show(binascii.unhexlify, b"abc")
show(binascii.unhexlify, b"zz")
show(binascii.hexlify, b"\x01\xab\xff", ":-")
show(binascii.hexlify, b"\x01\xab", "")
show(binascii.hexlify, "text")
show(binascii.hexlify, b"")
show(binascii.a2b_base64, b"Zm9vY")
show(binascii.a2b_base64, b"Z===")
show(binascii.a2b_base64, b"Zg")
show(binascii.a2b_base64, b"Zg=")
show(binascii.a2b_base64, b"Zg==Zm9v")     # the padding ends the data
show(binascii.a2b_base64, b"Zm8=Zm9v")
show(binascii.a2b_base64, b"Zg=\n=")       # white space between the two '='
show(binascii.a2b_base64, b"=Zm9v")        # padding before any data only marks it
show(binascii.b2a_base64, "text")
show(binascii.crc32, "text")
show(binascii.crc32, b"a", -1)
show(binascii.b2a_base64, b"x", newline=0)

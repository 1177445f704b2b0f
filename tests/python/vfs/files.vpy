# open() over the drive: text and binary files, positions, append, the mode
# errors and the error numbers of failed opens and writes.
with open("/hello.txt", "w") as f:
    print(f.write("hi there\nline2\n"))
    print(type(f).__name__, str(f).startswith("<io.TextIOWrapper 0x"))
f = open("hello.txt")
print(f.readline(), f.readlines(), f.read())
f.close()
f.close()  # a second close does nothing
with open("/b.bin", "wb") as f:
    print(type(f).__name__, f.write(b"\x00\x01\x02" * 1000))
with open("/b.bin", "rb") as f:
    print(f.seek(2994), f.read(), f.tell())
    print(f.seek(-2, 2), f.read(), f.seek(-3, 1), f.read(1))
    buf = bytearray(4)
    print(f.seek(1), f.readinto(buf), buf)
with open("/hello.txt", "a") as f:
    f.write("more\n")
    print(f.tell())
print(open("/hello.txt").read())
with open("/hello.txt", "r+") as f:
    f.write("HI")
    f.seek(0)
    print(repr(f.read()))
for line in open("/hello.txt"):
    print("line", repr(line))
with open("/u.txt", "wt") as f:
    f.write("caf\u00e9 \u20ac\n")
print(open("/u.txt").read(), open("/u.txt", "rb").read())
for m in ("rw", "r+b+", "q", "", "rbt", "ww", "r++"):
    try:
        open("/x", m)
    except ValueError as e:
        print(repr(m), "ValueError", e)
for path, mode in (("/hello.txt", "x"), ("/nope.txt", "r"), ("/nodir/f", "w"), ("/lib", "r")):
    try:
        open(path, mode)
    except OSError as e:
        print(path, mode, e.errno, e)
with open("/new.txt", "x") as f:
    f.write("x")
print(open("new.txt").read())
# A full volume: the write that does not fit raises ENOSPC.
chunk = b"z" * 4096
n = 0
try:
    with open("/big.bin", "wb") as f:
        while True:
            f.write(chunk)
            n += 1
except OSError as e:
    print("full after", n > 20, e.errno, e)
import os
os.remove("/big.bin")
with open("/after.bin", "wb") as f:
    print(f.write(chunk))

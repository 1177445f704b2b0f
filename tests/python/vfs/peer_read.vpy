# Files put on the drive by mtools (the runner copies them in first) read
# back through open(), and modules on the drive are imported from it.
import os
print(sorted(os.listdir("/data")))
print(repr(open("/data/notes.txt").read()))
data = open("/data/blob.bin", "rb").read()
print(len(data), data[:4], data[-4:], sum(data) % 65521)
with open("/data/blob.bin", "rb") as f:
    f.seek(4097)
    print(f.read(3), f.tell())
print(open("/data/A Long File Name.text").read())
print(os.stat("/data/blob.bin")[6])
import drivemod
print(drivemod.VALUE, drivemod.__file__)
import drivepkg.sub
print(drivepkg.sub.NAME)
try:
    import notthere
except ImportError as e:
    print("ImportError", e)

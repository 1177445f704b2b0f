# storage over a Python block device (a RAM disk): mounting inside the drive,
# the path rules, the two writers and a failing device.
import os, storage
class RAMDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.fail = False
    def readblocks(self, n, buf):
        if self.fail:
            return False
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
dev = RAMDev(128)
storage.VfsFat.mkfs(dev)
v = storage.VfsFat(dev)
try:
    storage.mount(v, "/sd")
except RuntimeError as e:
    print("RuntimeError", e)
os.mkdir("/sd")
storage.mount(v, "/sd")
print(storage.getmount("/sd") is v, v.readonly, repr(v.label))
with open("/sd/x.txt", "w") as f:
    f.write("on sd")
print(os.listdir("/sd"), open("/sd/x.txt").read(), os.stat("/sd")[0])
print("x.txt" in os.listdir("/"))
os.chdir("/sd")
print(os.getcwd(), os.listdir(), open("x.txt").read())
os.chdir("/")
try:
    os.rename("/sd/x.txt", "/y.txt")
except OSError as e:
    print("rename across", e.errno)
try:
    storage.mount(v, "/sd")
except OSError as e:
    print("mount again", e.errno)
try:
    storage.mount(3, "/sd")
except TypeError as e:
    print("TypeError", e)
for p in ("/sd/", "/nothere"):
    try:
        storage.umount(p)
    except OSError as e:
        print("umount", p, e.errno)
try:
    storage.remount("/lib")
except OSError as e:
    print("remount", e.errno)
storage.remount("/sd", readonly=True)
print(v.readonly)
try:
    open("/sd/z", "w")
except OSError as e:
    print("ro", e)
try:
    os.mkdir("/sd/d")
except OSError as e:
    print("ro", e)
storage.remount("/sd", False)
os.mkdir("/sd/d")
v.label = "SDCARD"
print(v.label)
dev.fail = True
try:
    open("/sd/x.txt").read()
    os.listdir("/sd/d")
except OSError as e:
    print("failing device", e.errno)
dev.fail = False
storage.umount("/sd")
try:
    os.listdir("/sd")
except OSError as e:
    print(e)
print(os.listdir("/sd"))
storage.remount("/", readonly=False)
print(storage.getmount("/").readonly)

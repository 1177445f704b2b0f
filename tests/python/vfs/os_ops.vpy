# The os module over a fresh drive: the default files, listings, the current
# directory, stat, renames and removals with their error numbers.
import os
print(os.getcwd(), sorted(os.listdir()), os.listdir("/") == os.listdir())
print(os.listdir("/lib/") == os.listdir("/lib"), os.listdir("lib"))
print(open("/code.py").read(), end="")
print(os.stat("/"))
st = os.stat("/code.py")
print(st[0], st[6], st[7] == st[8] == st[9] == 946684800)
print(os.stat("/lib")[0], os.unlink is os.remove, os.sep)
for f, a in ((os.mkdir, "/"), (os.mkdir, "/lib"), (os.remove, "/lib"), (os.rmdir, "/code.py"),
             (os.remove, "/nope"), (os.rmdir, "/"), (os.remove, "/"), (os.stat, "/nope"), (os.listdir, "/nope")):
    try:
        f(a)
    except OSError as e:
        print(a, e.errno)
os.mkdir("/a")
os.mkdir("/a/b")
os.chdir("lib")
print(os.getcwd())
os.chdir("..")
print(os.getcwd())
os.chdir("/a/b/..")
print(os.getcwd(), os.listdir())
os.chdir("b")
print(os.getcwd())
with open("rel.txt", "w") as f:
    f.write("relative")
print(os.listdir("/a/b"), open("/a/b/rel.txt").read())
os.chdir("/")
os.chdir("..")
print(os.getcwd())
with open("x1", "w") as f:
    f.write("one")
with open("x2", "w") as f:
    f.write("two")
os.rename("x1", "x2")
print(open("x2").read(), "x1" in os.listdir())
try:
    os.rename("x2", "a")
except OSError as e:
    print("rename onto a directory", e.errno)
os.rename("/a", "/c")
print(sorted(os.listdir("/c")), "a" in os.listdir())
try:
    os.rmdir("/c")
except OSError as e:
    print("rmdir of a non-empty directory", e.errno)
os.remove("/c/b/rel.txt")
os.rmdir("/c/b/")
os.rmdir("/c")
print("c" in os.listdir())
sv = os.statvfs("/")
print(sv[0], sv[1] == sv[0], sv[2], sv[3] == sv[4], sv[3] <= sv[2], sv[5:])
print(len(os.urandom(5)), type(os.urandom(3)), os.urandom(0))
u = os.uname()
print(u.sysname == u.nodename, u.machine, u.release)
os.sync()
try:
    os.chdir("/nodir")
except OSError as e:
    print(e.errno, os.getcwd())

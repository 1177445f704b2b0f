# supervisor.set_next_code_file: argument types, the existence checks and the
# calls that are accepted (the stored record is checked from C++).
import os, storage, supervisor

set_next = supervisor.set_next_code_file


def attempt(*args, **kwargs):
    try:
        print(set_next(*args, **kwargs))
    except Exception as e:
        print(type(e).__name__, e)


# Wrong types, for either argument, name the argument and the type given.
attempt(5)
attempt(["code.py"])
attempt(None, working_directory=3.5)
attempt(None, working_directory=bytearray(b"/"))
# Only the file name may be given by position.
attempt(None, None)
attempt(None, sticky_on_reload=True, nonsense=1)

# Without a drive only the tree root exists.
attempt("missing.py")
attempt(b"missing.py")
attempt(None, working_directory="/nowhere")
attempt(None)
attempt("")
attempt(None, working_directory="/", sticky_on_success=True)


class RAMDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


disk = RAMDisk(128)
storage.VfsFat.mkfs(disk)
storage.mount(storage.VfsFat(disk), "/")
os.mkdir("/apps")
with open("/apps/blink.py", "w") as f:
    f.write("print('blink')\n")
with open("/code.py", "w") as f:
    f.write("print('code')\n")

attempt("code.py")
attempt(b"/apps/blink.py", reload_on_success=True, sticky_on_error=1)
attempt("blink.py", working_directory="/apps")  # the name is looked up where the program is now
attempt("/apps/blink.py", working_directory="/apps", sticky_on_reload=True)
attempt("/apps/blink.py", working_directory=b"/apps")
attempt("/apps/blink.py", working_directory="/apps/none")
attempt("/apps/blink.py", working_directory="")
attempt("/apps")  # a directory exists as a path too
os.chdir("/apps")
attempt("blink.py", working_directory="/apps")
attempt("code.py")
attempt(None)

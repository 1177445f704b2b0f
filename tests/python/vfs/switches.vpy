# Who may write the drive, switched from Python: remount with and without
# concurrent-write protection and the USB drive switch (no USB host ever
# connects here, so the switch is always allowed), then the errors of
# remount and erase_filesystem that leave the drive alone.
import os, storage
drive = storage.getmount("/")

def python_writes():
    try:
        with open("/w.txt", "w") as f:
            f.write("w")
        return "writes"
    except OSError as e:
        return "errno %d" % e.errno

steps = [
    ("boot state", None),
    ("remount ro", lambda: storage.remount("/", readonly=True)),
    ("disable usb", storage.disable_usb_drive),
    ("enable usb", storage.enable_usb_drive),
    ("remount rw", lambda: storage.remount("/", False)),
    ("enable usb again", storage.enable_usb_drive),
    ("remount ro, no protection", lambda: storage.remount("/", True, disable_concurrent_write_protection=True)),
    ("disable usb again", storage.disable_usb_drive),
]
for name, step in steps:
    result = step() if step else None
    print(name, result, drive.readonly, python_writes())

for call in (lambda: storage.remount("/lib"), lambda: storage.remount("/code.py"),
             lambda: storage.remount("lib/"), lambda: storage.erase_filesystem(extended=True),
             lambda: storage.erase_filesystem(True), lambda: storage.disable_usb_drive(1)):
    try:
        call()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e if isinstance(e, (OSError, NotImplementedError)) else "")
print(sorted(os.listdir("/")))

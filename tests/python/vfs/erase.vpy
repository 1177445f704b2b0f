# storage.erase_filesystem() on a drive the program filled: the program ends
# with the board's reset, and the image holds a new drive (checked with
# mtools and fsck.fat afterwards).
import os, storage
os.mkdir("/data")
for name in ("/data/a.txt", "/junk.bin", "/code.py", "/lib/mod.py", "/settings.toml"):
    with open(name, "w") as f:
        f.write(name * 300)
storage.getmount("/").label = "FULL"
print(sorted(os.listdir("/")), storage.getmount("/").label)
storage.erase_filesystem()
print("erase_filesystem returned")

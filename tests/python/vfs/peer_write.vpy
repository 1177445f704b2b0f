# Files written through open() (the runner reads them back with mtools).
import os
os.mkdir("/out")
with open("/out/text.txt", "w") as f:
    for i in range(200):
        f.write("line %d\n" % i)
with open("/out/bin.dat", "wb") as f:
    f.write(bytes(range(256)) * 40)
with open("/out/A Longer Name.txt", "w") as f:
    f.write("long name\n")
with open("/out/gone.txt", "w") as f:
    f.write("removed again")
os.remove("/out/gone.txt")
with open("/out/text.txt", "a") as f:
    f.write("appended\n")
print(sorted(os.listdir("/out")))

# microcontroller.cpu: its properties, read-only, and a new uid each time.
import microcontroller as mc

cpu = mc.cpu
print(type(cpu.frequency).__name__, cpu.frequency)
print(cpu.temperature, cpu.voltage)
print(cpu.reset_reason, cpu.reset_reason is mc.ResetReason.UNKNOWN)

uid = cpu.uid
print(type(uid).__name__, len(uid))
print(uid == cpu.uid, uid is cpu.uid)
uid[0] ^= 0xFF  # a caller's copy: changing it leaves the next one alone
print(uid != cpu.uid, cpu.uid[0] == uid[0] ^ 0xFF)

for name in ("frequency", "reset_reason", "temperature", "uid", "voltage"):
    try:
        setattr(cpu, name, 1)
        print("stored", name)
    except AttributeError:
        print("read-only", name)

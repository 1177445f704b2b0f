# supervisor.set_usb_identification: the ranges and lengths it accepts (the
# stored values are checked from C++).
import supervisor

set_id = supervisor.set_usb_identification


def attempt(**kwargs):
    try:
        print(set_id(**kwargs))
    except Exception as e:
        print(type(e).__name__, e)


attempt()
for vid in (-1, 0, 0x1234, 0xFFFF, 0x10000, -2):
    attempt(vid=vid)
for pid in (0, 65535, 65536, -100):
    attempt(pid=pid)
for n in (0, 1, 126, 127, 300):
    attempt(manufacturer="m" * n)
for n in (126, 127):
    attempt(product=b"p" * n)
attempt(manufacturer=bytearray(b"Maker"), product="caf\u00e9")
attempt(manufacturer="\u00e9" * 63)  # 126 bytes
attempt(manufacturer="\u00e9" * 64)  # 128 bytes: counted in bytes, not characters
attempt(manufacturer=5)
attempt(vid="1")
attempt(vid=0x10000, manufacturer="m" * 127)  # the IDs are checked first
print(set_id("Maker", "Gadget", 0x1209, 0x0001))

# delay_us, the interrupt pair and on_next_reset as Python sees them. (A reset
# restarts the process, so reset() and an unbalanced enable are left to the
# board's own tests.)
import microcontroller as mc

# A negative delay has already passed and returns at once.
for us in (0, 1, 250, -1, -1000000000, True):
    print(us, mc.delay_us(us))
for bad in (1.5, "10", None, [1]):
    try:
        mc.delay_us(bad)
        print("accepted", bad)
    except TypeError:
        print("TypeError", type(bad).__name__)
try:
    mc.delay_us(1 << 40)
except OverflowError:
    print("OverflowError")

# Nested masking; each call returns None. Balanced, so the program goes on.
print(mc.disable_interrupts(), mc.disable_interrupts(), mc.enable_interrupts(), mc.enable_interrupts())
for depth in (1, 3):
    for _ in range(depth):
        mc.disable_interrupts()
    for _ in range(depth):
        mc.enable_interrupts()
print("balanced")
# A delay inside a masked section (a timing-critical sequence) still ends.
mc.disable_interrupts()
mc.delay_us(1500)
mc.enable_interrupts()
print("delayed while masked")

# Anything but a RunMode member is refused.
for bad in (5, None, "NORMAL", mc.ResetReason.UNKNOWN, mc.RunMode, 1.0):
    try:
        mc.on_next_reset(bad)
        print("accepted", bad)
    except ValueError as e:
        print("ValueError", e)
for mode in (mc.RunMode.NORMAL, mc.RunMode.UF2):
    print(mode, mc.on_next_reset(mode))
try:
    mc.on_next_reset()
except TypeError:
    print("TypeError no argument")

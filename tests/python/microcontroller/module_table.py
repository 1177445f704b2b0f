# The microcontroller module's table, its enumerations and the empty pin module.
import microcontroller as mc

print(list(mc.__dict__.keys()))
print(mc.__name__, mc.nvm, mc.watchdog)
print(type(mc.cpu) is mc.Processor, type(mc.Pin).__name__)

# Members in table order, each printed as module.Type.NAME and found by identity.
RESET_REASONS = ["POWER_ON", "BROWNOUT", "SOFTWARE", "DEEP_SLEEP_ALARM", "RESET_PIN", "WATCHDOG", "UNKNOWN",
                 "RESCUE_DEBUG"]
RUN_MODES = ["UF2", "NORMAL", "SAFE_MODE", "BOOTLOADER"]
for enum, names in ((mc.ResetReason, RESET_REASONS), (mc.RunMode, RUN_MODES)):
    members = [getattr(enum, n) for n in names]
    print([str(m) for m in members])
    print(all(type(m) is enum for m in members), len(set(id(m) for m in members)) == len(names))
    print(members[1] is getattr(enum, names[1]), members[0] == members[1])
print(repr(mc.RunMode.NORMAL))
for cls in (mc.ResetReason, mc.RunMode, mc.Pin, mc.Processor):
    try:
        cls()
        print("created", cls)
    except TypeError as e:
        print("TypeError", e)

# microcontroller.pin is a module with nothing in it.
print(type(mc.pin).__name__, mc.pin.__dict__ == {}, hasattr(mc.pin, "P0_0"))

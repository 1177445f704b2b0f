# supervisor.RunReason and supervisor.SafeModeReason: constant members that
# print as module.Type.NAME, compare by identity and cannot be made anew.
import supervisor

RunReason = supervisor.RunReason
SafeModeReason = supervisor.SafeModeReason

safe_names = ("NONE", "BROWNOUT", "FLASH_WRITE_FAIL", "GC_ALLOC_OUTSIDE_VM", "HARD_FAULT", "INTERRUPT_ERROR",
              "NLR_JUMP_FAIL", "NO_LUMARO", "NO_HEAP", "PROGRAMMATIC", "SDK_FATAL_ERROR", "STACK_OVERFLOW",
              "USB_BOOT_DEVICE_NOT_INTERFACE_ZERO", "USB_TOO_MANY_ENDPOINTS", "USB_TOO_MANY_INTERFACE_NAMES", "USER",
              "WATCHDOG")
# The members in table order, each a member of its own type.
print(list(RunReason.__dict__))
print(list(SafeModeReason.__dict__) == list(safe_names))

for m in (RunReason.STARTUP, RunReason.AUTO_RELOAD, RunReason.SUPERVISOR_RELOAD, RunReason.REPL_RELOAD):
    print(m, repr(m), type(m).__name__, type(m) is RunReason)

for name in safe_names:
    m = getattr(SafeModeReason, name)
    print(m, m is getattr(SafeModeReason, name), isinstance(m, SafeModeReason))
# The two reasons only the supervisor sees have no member.
for name in ("MANUAL", "SAFEMODE_PY_ERROR"):
    print(name, hasattr(SafeModeReason, name))

# Identity: the property hands out the very member, every time.
r = supervisor.runtime.run_reason
print(r is RunReason.STARTUP, r is supervisor.runtime.run_reason, r == RunReason.STARTUP,
      r == RunReason.REPL_RELOAD, r is SafeModeReason.NONE)
print(str(r), "%s" % supervisor.runtime.safe_mode_reason)
print({RunReason.STARTUP: 1, RunReason.AUTO_RELOAD: 2}[r])

for make in (lambda: RunReason(), lambda: SafeModeReason()):
    try:
        make()
    except TypeError:
        print("TypeError")
try:
    RunReason.NOT_A_REASON
except AttributeError:
    print("AttributeError")

# supervisor.runtime: the supervisor's state through properties.
import supervisor

rt = supervisor.runtime
print(type(rt).__name__, rt is supervisor.runtime)
print(list(type(rt).__dict__))  # the properties in table order
print(rt.run_reason, rt.safe_mode_reason)
print(rt.usb_connected, rt.serial_connected, type(rt.serial_bytes_available).__name__)
print(rt.display, rt.ble_workflow)

# Auto-reload takes the truth of what it is given.
for value in (True, 0, "yes", [], 1, False):
    rt.autoreload = value
    print(repr(value), rt.autoreload)

# Brightness: 0-255, kept between reads.
print(rt.rgb_status_brightness)
for value in (0, 255, 17, True):
    rt.rgb_status_brightness = value
    print(value, rt.rgb_status_brightness)
for value in (256, -1, 1000):
    try:
        rt.rgb_status_brightness = value
    except ValueError as e:
        print(value, "ValueError", e)
print(rt.rgb_status_brightness)  # a rejected value leaves the level alone
for value in ("5", 5.0, None):
    try:
        rt.rgb_status_brightness = value
    except TypeError:
        print(repr(value), "TypeError")

# No BLE on this board: writing the switch raises, with no message.
for value in (False, True):
    try:
        rt.ble_workflow = value
    except NotImplementedError as e:
        print("NotImplementedError", repr(e.args))
print(rt.ble_workflow)

# The read-only ones refuse writes.
for name in ("usb_connected", "serial_connected", "serial_bytes_available", "run_reason", "safe_mode_reason",
             "display"):
    try:
        setattr(rt, name, 1)
    except AttributeError:
        print(name, "read-only")
print(rt.run_reason, rt.display)

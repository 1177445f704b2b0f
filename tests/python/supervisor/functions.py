# The module table and the functions that need no drive.
import supervisor

print(supervisor.__name__)
# The module table, in its order.
print(list(supervisor.__dict__))

print(supervisor.get_previous_traceback())

for args in ((0, 0), (320, 240)):
    try:
        supervisor.reset_terminal(*args)
    except NotImplementedError as e:
        print("reset_terminal", repr(e.args))
try:
    supervisor.reset_terminal(1)
except TypeError:
    print("reset_terminal needs two")

# Without a drive every setting is missing: the default comes back.
print(supervisor.get_setting("LUMARO_HEAP_START_SIZE"))
print(supervisor.get_setting("X", 5), supervisor.get_setting("X", default="d"), supervisor.get_setting(key="X"))
try:
    supervisor.get_setting()
except TypeError:
    print("get_setting needs a key")

# The status bar: console shown by default; the board has no display.
bar = supervisor.status_bar
print(type(bar).__name__, bar is supervisor.status_bar, bar.console)
bar.console = True  # unchanged: nothing is written
bar.console = 1
print(bar.console)
try:
    bar.display
except NotImplementedError as e:
    print("display read", repr(e.args))
try:
    bar.display = False
except NotImplementedError as e:
    print("display write", repr(e.args))

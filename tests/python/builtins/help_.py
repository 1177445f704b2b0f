# help(): the welcome text and a module's attribute table. The module list
# (help('modules')) grows with the firmware and is checked by the unit tests.
import errno

print(help() is None)
help(errno)

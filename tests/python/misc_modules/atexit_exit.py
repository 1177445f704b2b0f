# The callbacks also run when the program ends with SystemExit.
import atexit
import sys

atexit.register(print, 'callback after exit')
print('before exit')
sys.exit(3)
print('not reached')

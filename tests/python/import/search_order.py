# This system's search order: built-ins that files may or may not replace,
# an empty sys.path, and its own import messages and module texts.
import sys

sys.path = ['shadow'] + sys.path
import errno
print(errno.where, errno)
import sys as sys2
print(sys2 is sys, hasattr(sys2, 'where'))

# With an empty sys.path only built-ins are found, even if a file-based
# module of the same name is loaded already.
saved = sys.path
sys.path = []
import errno
print(hasattr(errno, 'where'), errno.ENOENT)
try:
    import modhelper
except ImportError as e:
    print(e)
sys.path = saved

import modhelper
import pkg
import nspkg.deeper
print(modhelper, modhelper.__file__)
print(pkg.__path__, pkg.__file__, nspkg.deeper.__path__, nspkg.deeper)
print('__file__' in dir(nspkg.deeper), nspkg.__path__)

for name in ['no_such_module', 'pkg.no_such_module', 'modhelper.sub']:
    try:
        __import__(name)
    except ImportError as e:
        print(e)
try:
    from modhelper import no_such_name
except ImportError as e:
    print(e)
try:
    from . import modhelper
except ImportError as e:
    print(e)

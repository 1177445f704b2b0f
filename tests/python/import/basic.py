# Plain imports, packages, namespace packages and from-imports.
import sys

import modhelper
print(modhelper.value, modhelper.double(4), modhelper.loads)
import modhelper as again
print(again is modhelper, modhelper.loads, 'modhelper' in sys.modules)
from modhelper import value, double
print(value, double(5))

import pkg.sub
print(pkg.sub.thing, pkg.sub.seen, pkg.from_init)
import pkg
from pkg import sub, sib
from pkg.sub import thing
print(sub is pkg.sub, sib.v, thing)
import pkg.relinit
print(pkg.relinit.pair)
print([m in sys.modules for m in ['pkg', 'pkg.sub', 'pkg.sib', 'pkg.relinit', 'pkg.other']])

import nspkg.deeper.leaf
print(nspkg.deeper.leaf.v, 'nspkg' in sys.modules, 'nspkg.deeper' in sys.modules)
from nspkg.deeper import leaf
print(leaf is nspkg.deeper.leaf)

for name in ['no_such_module', 'pkg.no_such_module', 'modhelper.sub']:
    try:
        __import__(name)
    except ImportError:
        print('ImportError for', name)
try:
    from modhelper import no_such_name
except ImportError:
    print('ImportError for a missing name')

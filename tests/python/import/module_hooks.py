# Module-level __getattr__, failing imports and names added to builtins.
import sys

import with_getattr
print(with_getattr.real, with_getattr.dynamic)
from with_getattr import dynamic
print(dynamic)
try:
    with_getattr.other
except AttributeError:
    print('AttributeError from the hook')
print(hasattr(with_getattr, 'other'), getattr(with_getattr, 'other', 'default'))

for attempt in [1, 2]:
    try:
        import raises_on_import
    except ValueError as e:
        print('attempt', attempt, e, 'raises_on_import' in sys.modules)

import builtins
import reads_builtin
builtins.added_builtin = 'everywhere'
print(added_builtin, reads_builtin.get(), builtins.added_builtin, hasattr(builtins, 'added_builtin'))
saved_len = len
builtins.len = lambda x: -1
print(builtins.len('abc'), len('abc'))
builtins.len = saved_len
print(builtins.len('abc'), len('abc'))
del builtins.added_builtin
try:
    reads_builtin.get()
except NameError:
    print('NameError after del')

# The sys module of this system.
import sys
import usys

print(usys is sys, sys)
print(sys.version_info == (3, 4, 0), sys.version_info, type(sys.version))
impl = sys.implementation
print(impl.name, impl._ovy, impl.version[3] == '', len(impl.version), impl[0], len(impl))
print(type(impl.version), type(impl._machine), type(impl._build))
print(sys.byteorder, sys.maxsize, sys.maxsize == 2 ** 31 - 1, sys.maxsize + 1)
print(type(sys.path), type(sys.argv), type(sys.modules), 'sys' in sys.modules)
print(sys.stdin, sys.stdout, sys.stderr)
print(sys.stdout.write('written\n'))

# sys.path is the one attribute that can be replaced.
old = sys.path
sys.path = ['x']
print(sys.path)
sys.path = old
try:
    sys.argv = []
except AttributeError as e:
    print('AttributeError', e)

for args in [(), (3,), ('text',), (None,)]:
    try:
        sys.exit(*args)
    except SystemExit as e:
        print('SystemExit', e.args)

# The version text starts with the language version.
print(sys.version[:7])

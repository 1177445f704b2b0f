# locale, codeop and rainbowio.
import codeop
import locale
import rainbowio

print(locale.getlocale(), locale.__name__)

# compile_command: None while the statement needs more lines.
for source in ('if x:', 'for i in y:', '(1,', '[', '"""abc', 'x = \\', '@decorator', 'def f():\n  return 1'):
    print(repr(source), codeop.compile_command(source))
ns = {}
exec(codeop.compile_command('x = 1'), ns)
print(ns['x'])
exec(codeop.compile_command('1 + 1'))  # 'single': an expression's value is printed
exec(codeop.compile_command('if 1:\n  print("compound")\n'))
exec(codeop.compile_command('y = 2', 'file.py', 'exec'))
print(y)
for args in ((5,), (b'x = 1',), ('x = ',), ('x = 1', 'f', 'bogus')):
    try:
        codeop.compile_command(*args)
    except Exception as e:
        print(type(e).__name__, e)

# The colour wheel: red at 0, green at 85, blue at 170, and round again.
for pos in (0, 85, 170, 256, 255, 42.5, 84.9, 128, 212.5, 511, -1, 1000, 1e30, float('nan'), float('inf'), True):
    print(pos, '%06x' % rainbowio.colorwheel(pos))
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0), rainbowio.colorwheel(300) == rainbowio.colorwheel(44))
try:
    rainbowio.colorwheel('red')
except TypeError as e:
    print('TypeError', e)

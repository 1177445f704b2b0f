# eval, exec and compile with and without namespaces.
x = 10
print(eval('1 + 1'), eval('x * 2'), eval(b'x + 1'))
d = {}
exec('y = 1', d)
print(d['y'])
exec('x = 5')
print(x)
g = {'a': 3}
loc = {}
exec('b = a + 1', g, loc)
print(loc['b'], 'b' in g)
print(eval('a', {'a': 7}), eval('a', None, {'a': 8}))
print(eval(compile('1+1', 'f', 'eval')))
code = compile('z = 40 + 2', 'f', 'exec')
ns = {}
print(exec(code, ns), ns['z'])
print(eval(compile('x', 'f', 'eval'), {'x': 'from dict'}))
exec(compile('w = 1', 'f', 'single'))
print(w)
print(eval('x'))
try:
    eval('1', 5)
except TypeError:
    print('TypeError: globals must be a dict')
try:
    compile('x', 'f', 'bad')
except ValueError:
    print('ValueError: bad mode')
try:
    exec('raise KeyError(3)', {})
except KeyError as e:
    print('KeyError', e)
# The namespaces come back after the code raises.
try:
    exec(compile('1/0', 'f', 'exec'), {})
except ZeroDivisionError:
    print('ZeroDivisionError', globals() is locals(), x)

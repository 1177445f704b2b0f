# warnings: the line printed for each warning, the category checks and the
# filter actions.
import warnings


class MyWarning(Warning):
    pass


def attempt(f, *args, **kwargs):
    try:
        return f(*args, **kwargs)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


warnings.warn('x')
warnings.warn('y', FutureWarning)
warnings.warn(category=MyWarning, message='z')
warnings.warn('x')
for category in (int, ValueError, Warning(), 'Warning', None):
    print(attempt(warnings.warn, 'w', category))
print(attempt(warnings.warn, 5), attempt(warnings.warn))
for action in ('bogus', 'Error', 'default', 'once', ''):
    print(repr(action), attempt(warnings.simplefilter, action))
warnings.simplefilter('ignore')
warnings.warn('hidden')
warnings.simplefilter('always')
warnings.warn('shown', MyWarning)
warnings.simplefilter('error')
for category in (Warning, FutureWarning, MyWarning):
    try:
        warnings.warn('boom', category)
    except Warning as e:
        print('raised', type(e).__name__, e.args)
print(attempt(warnings.warn, 'w', int))

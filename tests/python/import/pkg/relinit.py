# `from . import x` at the package's top level names the package itself.
if __name__ == 'pkg.relinit':
    from . import sib
    from . import sub
    pair = (sib.v, sub.thing)

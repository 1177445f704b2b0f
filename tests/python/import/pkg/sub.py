# Relative imports; run on its own this file is no package module, so they
# are made only when it is imported as pkg.sub.
thing = 'thing from sub'
if __name__ == 'pkg.sub':
    from . import sib
    from .sib import v
    seen = (sib.v, v)

# A package: this runs once, on the first import of pkg or of anything in it.
print('pkg init')
from_init = 'set in __init__'

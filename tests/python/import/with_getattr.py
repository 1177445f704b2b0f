# A module answering unknown attributes through a module-level __getattr__.
real = 'real'


def __getattr__(name):
    if name == 'dynamic':
        return ('made for', name)
    raise AttributeError(name)

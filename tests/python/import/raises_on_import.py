# A module whose code fails half way when imported.
before = 1
if __name__ != '__main__':
    raise ValueError('failed while importing')

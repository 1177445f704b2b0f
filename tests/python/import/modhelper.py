# A plain module for the import tests.
value = 1
loads = []


def double(x):
    return 2 * x


loads.append('loaded')

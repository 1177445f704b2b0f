l = []
try:
    while True:
        l.append([0] * 100)
except MemoryError:
    l = None
x = 'ab' * 10 ** 7

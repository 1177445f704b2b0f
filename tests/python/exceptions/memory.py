# Running out of heap raises MemoryError, which a program can catch and
# recover from, more than once.
def exhaust():
    hoard = []
    try:
        while True:
            hoard.append([0, 1, 2, 3, 4, 5, 6, 7])
    except MemoryError as e:
        n = len(hoard)
        # Emptied in place rather than dropped: the collector scans the C
        # stack conservatively, and a stale word there naming the list would
        # otherwise keep every item alive.
        hoard.clear()
        return type(e), n > 1000


for attempt in range(3):
    print(exhaust())


def grow():
    x = [0]
    while True:
        x = x * 2


try:
    grow()
except MemoryError:
    print("MemoryError")
# The heap works again after the exception.
print(sum([i for i in range(100)]))

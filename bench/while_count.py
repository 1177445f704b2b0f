# A while-loop counter: dispatch, local load/store, compare and jump.
def run():
    i = 0
    n = 0
    while i < 3000000:
        n = n + (i & 7)
        i += 1
    return n

print(run())

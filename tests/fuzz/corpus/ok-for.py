for i in range(10):
    pass
for i, j in [(1, 2)]:
    continue
for [a, *b] in ():
    break
else:
    pass
for x in range(3):
    for y in range(3):
        if y:
            break
    else:
        continue
for i in range(0, 10, 2): pass
for i in range(5, 0, -1): pass
for i in reversed([1]): pass

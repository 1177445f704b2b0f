x = 5
if x > 3:
    y = 1
elif x > 1:
    y = 2
elif x:
    pass
else:
    y = 3
while x:
    x -= 1
    if x == 2:
        continue
    if x == 1:
        break
else:
    z = 0
while True:
    break
while 0:
    pass
if 1: a = 1
else: a = 2

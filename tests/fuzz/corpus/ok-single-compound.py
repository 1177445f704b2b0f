#!single
for i in range(3):
    i


#!eval
[x * 2 for x in range(3)] + [lambda: 1, {1: 2}, f"{x}"] if y else z

if (n := 10) > 5:
    pass
while (line := input()):
    print(line)
data = [y for x in range(5) if (y := x * 2)]
print(f"{[z := 3]}")

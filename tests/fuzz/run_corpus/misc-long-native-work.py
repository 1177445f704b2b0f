# Long native work between check points: bounded by time.
print(sum(range(10 ** 9)))

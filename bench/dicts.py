# Dict insert, lookup and update with small-int and string keys.
def run():
    d = {}
    for i in range(20000):
        d[i] = i * 2
    names = {}
    keys = ["k" + str(i % 500) for i in range(500)]
    total = 0
    for _ in range(200):
        for k in keys:
            names[k] = names.get(k, 0) + 1
        for i in range(0, 20000, 7):
            total += d[i]
    return total + len(names) + names["k7"]

print(run())

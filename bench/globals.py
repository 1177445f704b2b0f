# Global name lookup and stores from a function.
counter = 0
step = 3

def run():
    global counter
    for _ in range(2000000):
        counter = counter + step
    return counter

print(run())

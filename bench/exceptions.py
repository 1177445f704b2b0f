# Exceptions as control flow: raise and catch in loops, custom classes,
# finally blocks and EAFP dictionary access.
class Retry(Exception):
    pass

class Fatal(Retry):
    def __init__(self, code):
        super().__init__('fatal', code)
        self.code = code

def attempt(i):
    if i % 7 == 0:
        raise Fatal(i)
    if i % 3 == 0:
        raise Retry(i)
    return i

def run(n):
    counts = {}
    total = 0
    for i in range(n):
        try:
            total += attempt(i)
        except Fatal as e:
            total += e.code
        except Retry:
            total -= 1
        finally:
            total += 1
        key = i % 50
        try:
            counts[key] += 1
        except KeyError:
            counts[key] = 1
    return total, len(counts)

print(run(200000))

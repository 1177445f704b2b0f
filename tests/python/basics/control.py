# Loops with break/continue/else, try/except/else/finally, with.
out = []
for i in range(10):
    if i % 2:
        continue
    if i > 6:
        break
    out.append(i)
else:
    out.append("no")
print(out)

n = 0
while n < 3:
    n += 1
else:
    print("while-else", n)

def tf(x):
    try:
        if x == 0:
            raise ValueError("zero")
        r = 10 // x
    except ValueError as e:
        return "caught " + str(e)
    except ZeroDivisionError:
        return "never"
    else:
        return "else " + str(r)
    finally:
        print("finally", x)

print(tf(0))
print(tf(5))

def loop_finally():
    for i in range(3):
        try:
            if i == 1:
                continue
            if i == 2:
                break
        finally:
            print("f", i)
    return "done"
print(loop_finally())

def ret_in_finally():
    try:
        return 1
    finally:
        print("cleanup")
print(ret_in_finally())

try:
    try:
        raise ValueError("inner")
    except ValueError:
        raise TypeError("outer")
except TypeError as e:
    print(type(e).__name__, e)

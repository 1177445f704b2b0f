# Lists: methods, growth through the operators, indexing and slicing.
l = [1, 2, 3]
l.append(4)
l.extend((5, 6))
l.extend(l)
print(l, len(l))
l.insert(-100, 'front')
l.insert(100, 'back')
l.insert(-1, 'before back')
print(l)
print(l.pop(), l.pop(0), l.pop(-2), l)
print(l.count(1), l.count(7), l.index(3), l.index(3, 4), l.index(3, -5))
l.remove(6)
print(l)
l.reverse()
print(l)
c = l.copy()
c.clear()
print(c, l)

for bad in (lambda: [].pop(), lambda: l.index(99), lambda: l.remove(99), lambda: l[100],
            lambda: l['x'], lambda: l.index(3, 0, 1)):
    try:
        bad()
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__)

a = [1, 2]
b = a
b += (3, 4)
print(a, a is b)
print([1, 2] + [3], [0] * 3, [1, 2] * -1, 2 * [7], [] * 5)
m = [5]
m *= 2
print(m)

s = list(range(10))
print(s[2:5], s[::2], s[::-1], s[-3:], s[:-7], s[5:2], s[1:8:3], s[8:1:-3])
s[2:5] = [20, 30, 40, 50]
print(s)
s[1:2] = ()
print(s)
del s[3:6]
print(s)
del s[0]
print(s)
s[0:0] = s
print(s)
print([1, 2] < [1, 2, 3], [1, 3] > [1, 2, 9], [] == [], [1] == [1.0], [1] == (1,), [1, 2] != [1, 2])
print(list(), list((1, 2)), list('ab'), list({'k': 1}), list(range(3)))
print(bool([]), bool([0]))

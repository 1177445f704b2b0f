# messages of range, slice and the iterator constructors
def check(f):
    try:
        print(f())
    except ValueError as e:
        print('ValueError:', e)
    except TypeError as e:
        print('TypeError:', e)
    except IndexError as e:
        print('IndexError:', e)
    except NotImplementedError as e:
        print('NotImplementedError:', e)

check(lambda: range(1, 2, 0))
check(lambda: range())
check(lambda: range(1, 2, 3, 4))
check(lambda: range(3)[3])
check(lambda: range(3)[-4])
check(lambda: range(3)['a'])
check(lambda: slice(1, 2, 0).indices(3))
check(lambda: slice())
check(lambda: hash(slice(1)))
check(lambda: map(abs))
check(lambda: reversed())
check(lambda: reversed([], []))
check(lambda: filter(None))
check(lambda: enumerate())
check(lambda: zip(1))
check(lambda: len(zip()))

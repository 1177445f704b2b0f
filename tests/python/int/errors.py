# The exceptions of the int operations, with this system's messages.
def check(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


check(lambda: 1 << -1)
check(lambda: 1 << 2**40)
check(lambda: (2**70) >> -1)
check(lambda: 2**70 // 0)
check(lambda: 2**70 % 0)
check(lambda: divmod(2**70, 0))
check(lambda: 2**70 / 0)
check(lambda: pow(2, 3, 0))
check(lambda: pow(2, 3.0, 5))
check(lambda: int('12', 1))
check(lambda: int(''))
check(lambda: int('010', 0))
check(lambda: (256).to_bytes(1, 'big'))
check(lambda: (-1).to_bytes(1, 'big'))
check(lambda: (2**70).to_bytes(8, 'little'))
check(lambda: int.from_bytes(b'\x01', 'middle'))
check(lambda: int.from_bytes(b'\x01', 'big', signed=True))
check(lambda: int(float('inf')))
check(lambda: int(float('nan')))
check(lambda: int(None))
check(lambda: 2**70 + None)

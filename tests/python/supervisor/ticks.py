# supervisor.ticks_ms(): milliseconds since start-up plus 0x1FFF0000, modulo
# 2^29, so right after start-up it is a little above 536805376.
import supervisor

t0 = supervisor.ticks_ms()
print(type(t0).__name__)
# The program starts within seconds of the interpreter, far from the wrap.
print(0x1FFF0000 <= t0 < 0x1FFF0000 + 30000)
last = t0
steps = 0
while True:
    t = supervisor.ticks_ms()
    if not (0 <= t < 2 ** 29) or t < last:
        print("out of order", last, t)
        break
    if t - t0 >= 20:
        break
    last = t
    steps += 1
print("counted up", steps > 0)

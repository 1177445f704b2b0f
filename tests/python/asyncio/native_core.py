# The built-in _asyncio and select modules, used directly, and the parts of
# the asyncio package where this system differs from CPython on purpose.
import sys

sys.path.append("../../../lib")
import _asyncio
import select
from _asyncio import Task, TaskQueue, ticks, ticks_add, ticks_diff

TOP = (1 << 29) - 1


def raises(f, *args):
    try:
        f(*args)
    except Exception as e:
        print("  ", type(e).__name__, e)
        return
    print("   no exception")


# ---- TaskQueue ----------------------------------------------------------------

q = TaskQueue()
print("empty peek:", q.peek())
raises(q.pop)


def keys_popped(keys, remove=()):
    q = TaskQueue()
    tasks = {}
    for k in keys:
        tasks[k] = Task(None)
        q.push(tasks[k], k)
    for k in remove:
        q.remove(tasks[k])
    out = []
    while q.peek() is not None:
        out.append(q.pop().ph_key)
    return out


print(keys_popped([5, 3, 9]))
print(keys_popped([5, TOP, 3, TOP - 10]))  # just below 2^29 is "before" small ticks
print(keys_popped([8, 1, 6, 3, 9, 2, 7, 4, 5], remove=[6, 1, 9]))
print(keys_popped([4, 2, 7], remove=[2]))  # the root

# A task can sit in one queue at a time.
q = TaskQueue()
t = Task(None)
q.push(t, 1)
raises(q.push, t, 2)
q.push(Task(None), 0)
raises(q.push, t, 2)
raises(q.push, t, "soon")
raises(q.push, 5)
q.remove(Task(None))  # not queued: ignored
print("after ignored remove:", q.pop().ph_key, q.pop().ph_key, q.peek())

# push() clears data and stamps the key; without a key it is now.
t = Task(None)
t.data = "old"
q.push(t)
print("data:", t.data, "key is now:", abs(ticks_diff(t.ph_key, ticks())) < 100)

# ---- Task ---------------------------------------------------------------------

t = Task("coro")
print("new:", t.coro, t.data, t.state, t.ph_key, t.done())
raises(setattr, t, "coro", 1)
raises(setattr, t, "ph_key", 1)
it = t.__await__()
print("awaited:", it is t, type(t.state).__name__)
t.state = None
print("finished:", t.done(), t.cancel())
t.data = ValueError("kept")
it = iter(t)
print("state after await of finished:", t.state, t.done())
raises(next, it)
t.data = StopIteration(99)
try:
    next(it)
except StopIteration as e:
    print("   return value comes back as StopIteration:", e.value)
t.state = "callback"
raises(t.__await__)

# ---- ticks --------------------------------------------------------------------

print("diff across the wrap:", ticks_diff(3, TOP), ticks_diff(TOP, 3), ticks_add(TOP, 5), ticks_add(2, -5))
print("in range:", 0 <= ticks() <= TOP)

# ---- select -------------------------------------------------------------------

p = select.poll()
print("nothing registered:", p.poll(0))
t0 = ticks()
print("waits for its timeout:", p.poll(40), ticks_diff(ticks(), t0) >= 40)
raises(p.register, 5)
raises(p.register, object())
try:
    p.modify(sys.stdin, select.POLLIN)
except OSError as e:
    print("modify of an unregistered object: errno", e.errno)
p.unregister(sys.stdin)  # never registered: ignored
print("constants:", select.POLLIN, select.POLLOUT, select.POLLERR, select.POLLHUP)

# The console's input has ended (the test runs it from /dev/null): a read
# would return at once, so it polls readable.
p.register(sys.stdin, select.POLLIN)
print("stdin:", [(s is sys.stdin, ev) for s, ev in p.poll(0)])
p.modify(sys.stdin, 0)
print("nothing asked:", p.poll(0))
p.modify(sys.stdin, select.POLLIN)
pairs = [(s is sys.stdin, ev) for s, ev in p.ipoll(0, 1)]
print("one-shot ipoll:", pairs, "then:", list(p.ipoll(0)))
p.register(sys.stdin)
r1 = [x for x in p.ipoll(0)]
r2 = [x for x in p.ipoll(0)]
print("the same tuple each time:", r1[0] is r2[0])

print("select:", select.select([sys.stdin], [], [], 0) == ([sys.stdin], [], []))
t0 = ticks()
print("select timeout:", select.select([], [], [], 0.03), ticks_diff(ticks(), t0) >= 30)

# ---- the asyncio package -----------------------------------------------------

import asyncio


async def child():
    await asyncio.sleep_ms(20)
    return "child"


async def main():
    t0 = ticks()
    await asyncio.sleep_ms(30)
    print("sleep_ms(30) took at least 30:", ticks_diff(ticks(), t0) >= 30)
    print("wait_for_ms:", await asyncio.wait_for_ms(child(), 200))
    try:
        await asyncio.wait_for_ms(asyncio.sleep_ms(500), 10)
    except asyncio.TimeoutError:
        print("wait_for_ms timed out")

    # A task may not cancel itself.
    raises(asyncio.current_task().cancel)

    # Streams: the console at its end gives an empty line at once.
    s = asyncio.StreamReader(sys.stdin)
    print("readline at end:", repr(await s.readline()), repr(await s.read()))
    w = asyncio.StreamWriter(sys.stdout)
    w.write("written through ")
    w.write("the writer\n")
    await w.drain()

    # An exception nobody awaited goes to the loop's exception handler, once
    # the task has had a turn without anyone asking for it.
    async def fails():
        raise ValueError("lost")

    def handler(loop, context):
        e = context["exception"]
        print("handler:", context["message"], type(e).__name__, e, context["future"] is t)

    loop = asyncio.get_event_loop()
    loop.set_exception_handler(handler)
    t = asyncio.create_task(fails())
    await asyncio.sleep(0.01)
    t2 = asyncio.create_task(fails())
    await asyncio.sleep(0)
    try:
        await t2
    except ValueError:
        print("taken in time: not reported")
    await asyncio.sleep(0.01)
    loop.set_exception_handler(None)
    print("main goes on")


asyncio.run(main())

# Event, Lock and Queue: who runs when, and in what order, as tasks hand
# control to each other through them.
import sys

sys.path.append("../../../lib")
import asyncio

log = []


def show(what):
    print(what, log)
    log.clear()


async def event_waiter(ev, name):
    log.append(name + " waits")
    r = await ev.wait()
    log.append(name + " woken " + str(r))


async def test_event():
    ev = asyncio.Event()
    print("set at first:", ev.is_set())
    tasks = [asyncio.create_task(event_waiter(ev, n)) for n in ("w1", "w2", "w3")]
    await asyncio.sleep(0.01)
    log.append("setting")
    ev.set()
    log.append("set done")  # nobody runs before the setter yields
    await asyncio.gather(*tasks)
    show("event:")

    # Waiting on a set event does not yield; after clear() it waits again.
    await ev.wait()
    log.append("no wait")
    ev.clear()
    t = asyncio.create_task(event_waiter(ev, "w4"))
    await asyncio.sleep(0.01)
    log.append("still waiting " + str(not t.done()))
    ev.set()
    await t
    show("clear:")


async def locker(lock, name, hold):
    log.append(name + " wants")
    async with lock:
        log.append(name + " has")
        await asyncio.sleep(hold)
        log.append(name + " drops")


async def test_lock():
    lock = asyncio.Lock()
    tasks = [asyncio.create_task(locker(lock, n, 0.01)) for n in ("l1", "l2", "l3")]
    await asyncio.sleep(0)
    print("locked while held:", lock.locked())
    await asyncio.gather(*tasks)
    print("locked after:", lock.locked())
    show("lock:")

    try:
        lock.release()
    except RuntimeError as e:
        print("release unlocked:", e)

    # A waiter that is cancelled leaves the line; the next one gets the lock.
    await lock.acquire()
    t1 = asyncio.create_task(locker(lock, "c1", 0))
    t2 = asyncio.create_task(locker(lock, "c2", 0))
    await asyncio.sleep(0.01)
    t1.cancel()
    await asyncio.sleep(0.01)
    log.append("releasing")
    lock.release()
    await t2
    print("c1 cancelled:", t1.done())
    show("lock cancel:")


async def producer(q, items):
    for it in items:
        log.append("put " + str(it))
        await q.put(it)
    log.append("producer done")


async def consumer(q, name, n):
    got = []
    for i in range(n):
        item = await q.get()
        log.append(name + " got " + str(item))
        got.append(item)
        q.task_done()
    return got


async def test_queue():
    # With room for 2, the producer waits for the consumer.
    q = asyncio.Queue(2)
    c = asyncio.create_task(consumer(q, "c", 5))
    p = asyncio.create_task(producer(q, range(5)))
    await asyncio.gather(p, c)
    print("consumed:", c.done(), q.empty(), q.qsize())
    show("bounded queue:")

    # Two consumers wait on an empty queue and are served in turn.
    q = asyncio.Queue()
    c1 = asyncio.create_task(consumer(q, "c1", 2))
    c2 = asyncio.create_task(consumer(q, "c2", 2))
    await asyncio.sleep(0.01)
    for i in range(4):
        q.put_nowait(i * 10)
    print("queued:", q.qsize(), q.full())
    print(await c1, await c2)
    show("two consumers:")

    # The non-waiting forms.
    q = asyncio.Queue(1)
    try:
        q.get_nowait()
    except asyncio.QueueEmpty:
        print("get_nowait on empty: QueueEmpty")
    q.put_nowait("x")
    try:
        q.put_nowait("y")
    except asyncio.QueueFull:
        print("put_nowait on full: QueueFull", q.full())

    # join() waits until every item has been marked done.
    q = asyncio.Queue()
    for i in range(3):
        q.put_nowait(i)

    async def worker():
        while True:
            item = await q.get()
            await asyncio.sleep(0.005)
            log.append("done " + str(item))
            q.task_done()

    w = asyncio.create_task(worker())
    await q.join()
    log.append("joined")
    w.cancel()
    show("join:")


async def main():
    await test_event()
    await test_lock()
    await test_queue()


asyncio.run(main())

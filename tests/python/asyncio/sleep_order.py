# Tasks and sleeping: tasks start in the order they were created, wake in
# the order of their deadlines, sleep(0) lets every other ready task run
# once, and results come back through await and run().
import sys

sys.path.append("../../../lib")
import asyncio

log = []


async def sleeper(name, delay):
    log.append(name + " start")
    await asyncio.sleep(delay)
    log.append(name + " wake")
    return name * 2


async def spinner(name, rounds):
    for i in range(rounds):
        log.append(name + str(i))
        await asyncio.sleep(0)
    return rounds


async def main():
    # Deadlines 160, 40, 100 ms, created in that order.
    tasks = [asyncio.create_task(sleeper(n, d)) for n, d in (("slow", 0.16), ("fast", 0.04), ("mid", 0.1))]
    log.append("created")
    results = []
    for t in tasks:
        results.append(await t)
    print(log)
    print(results)

    # sleep(0) hands over to the other ready tasks, round robin.
    log.clear()
    a = asyncio.create_task(spinner("a", 3))
    b = asyncio.create_task(spinner("b", 2))
    c = asyncio.create_task(spinner("c", 3))
    print(await a, await b, await c)
    print(log)

    # A task that finished before anyone awaited it still hands over its
    # result, and awaiting it twice gives the result twice.
    t = asyncio.create_task(sleeper("early", 0))
    await asyncio.sleep(0.06)
    print(t.done(), await t, await t)

    # sleep() passes its result through.
    print(await asyncio.sleep(0.02, "slept"))

    # The main task waits while another task is still sleeping.
    log.clear()
    waiter = asyncio.create_task(sleeper("late", 0.08))
    await asyncio.sleep(0.02)
    log.append("main awake")
    await waiter
    print(log)
    return "main done"


print(asyncio.run(main()))


async def fails():
    await asyncio.sleep(0)
    raise ValueError("from main")


# An exception ending the main task comes out of run().
try:
    asyncio.run(fails())
except ValueError as e:
    print("run raised", type(e).__name__, e)


# run() can be called again after a finished run.
async def short():
    await asyncio.sleep(0.02)
    return 7


print(asyncio.run(short()))

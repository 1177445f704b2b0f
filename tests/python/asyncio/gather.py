# gather: results in argument order whatever order the work finishes in,
# coroutines and tasks mixed, the first exception raised (or collected with
# return_exceptions), and cancelling a gather cancels what it gathers.
import sys

sys.path.append("../../../lib")
import asyncio

log = []


async def job(name, delay, fail=False):
    log.append("start " + name)
    await asyncio.sleep(delay)
    if fail:
        log.append("fail " + name)
        raise ValueError(name)
    log.append("end " + name)
    return name


async def guarded(name, delay):
    try:
        await asyncio.sleep(delay)
        log.append("end " + name)
    except asyncio.CancelledError:
        log.append("cancelled " + name)
        raise
    finally:
        log.append("cleanup " + name)


def show(what, value):
    print(what, value)
    print("  log:", log)
    log.clear()


async def main():
    show("order", await asyncio.gather(job("a", 0.18), job("b", 0.06), job("c", 0.12)))
    show("empty", await asyncio.gather())

    # A task passed in (even one that has finished) and a coroutine.
    done_task = asyncio.create_task(job("t", 0))
    await asyncio.sleep(0.02)
    show("mixed", await asyncio.gather(done_task, job("u", 0.02)))

    # A task given to gather can be awaited elsewhere as well.
    shared = asyncio.create_task(job("s", 0.12))

    async def gather_shared():
        return await asyncio.gather(shared, job("v", 0.04))

    g = asyncio.create_task(gather_shared())
    await asyncio.sleep(0)
    show("shared", [await shared, await g])

    # The first failure is raised at once; the rest go on running.
    try:
        await asyncio.gather(job("x", 0.04, fail=True), job("y", 0.12))
    except ValueError as e:
        show("raised", e)
    await asyncio.sleep(0.16)
    show("after raise", "y went on")

    # return_exceptions puts each exception in place of its result.
    res = await asyncio.gather(job("p", 0.12, fail=True), job("q", 0.04), return_exceptions=True)
    show("collected", [type(r).__name__ + ":" + str(r) for r in res])

    # Gathers nest.
    inner = asyncio.gather(job("i1", 0.12), job("i2", 0.06))
    show("nested", await asyncio.gather(inner, job("o", 0.18)))

    # Cancelling the task that gathers cancels the gathered ones; each runs
    # its clean-up before the gathering task sees CancelledError.
    async def gatherer():
        try:
            await asyncio.gather(guarded("g1", 1), guarded("g2", 1))
        except asyncio.CancelledError:
            log.append("gatherer cancelled")
            raise

    g = asyncio.create_task(gatherer())
    await asyncio.sleep(0.04)
    print("cancel returns", g.cancel())
    try:
        await g
    except asyncio.CancelledError:
        show("gather cancelled", g.done())


asyncio.run(main())

# wait_for: the result when the work is quick enough; otherwise the work is
# cancelled, finishes its clean-up, and TimeoutError is raised. Cancelling
# the task that waits cancels the work too, and that stays a CancelledError.
import sys

sys.path.append("../../../lib")
import asyncio

log = []


async def work(name, delay, result):
    try:
        await asyncio.sleep(delay)
        log.append(name + " finished")
        return result
    except asyncio.CancelledError:
        log.append(name + " cancelled")
        raise
    finally:
        log.append(name + " cleanup")


async def stubborn(delay):
    # Takes the cancellation but returns a value anyway.
    try:
        await asyncio.sleep(delay)
    except asyncio.CancelledError:
        log.append("stubborn caught it")
    return "kept going"


def show(*what):
    print(*what)
    print("  log:", log)
    log.clear()


async def main():
    show("in time:", await asyncio.wait_for(work("a", 0.01, 1), 0.2))
    show("no limit:", await asyncio.wait_for(work("b", 0.01, 2), None))

    try:
        await asyncio.wait_for(work("c", 1, 3), 0.03)
    except asyncio.TimeoutError as e:
        show("timed out:", type(e).__name__, isinstance(e, TimeoutError))

    # A task given to wait_for is the one cancelled on timeout.
    t = asyncio.create_task(work("d", 1, 4))
    try:
        await asyncio.wait_for(t, 0.02)
    except TimeoutError:
        show("task timed out:", t.done())

    # Work that swallows the cancellation decides the outcome.
    show("swallowed:", await asyncio.wait_for(stubborn(1), 0.02))

    # Exceptions of the work pass through unchanged.
    async def broken():
        await asyncio.sleep(0.01)
        raise ValueError("v")

    try:
        await asyncio.wait_for(broken(), 0.5)
    except ValueError as e:
        show("passed through:", type(e).__name__, e)

    # Cancelling the waiting task: the work is cancelled and the waiter
    # sees CancelledError, not TimeoutError.
    async def waiter():
        try:
            await asyncio.wait_for(work("e", 1, 5), 0.5)
        except asyncio.CancelledError:
            log.append("waiter cancelled")
            raise
        except TimeoutError:
            log.append("waiter timed out")

    w = asyncio.create_task(waiter())
    await asyncio.sleep(0.02)
    w.cancel()
    try:
        await w
    except asyncio.CancelledError:
        show("outer cancel:", w.done())

    # Nested limits: the inner, shorter one fires first.
    async def nested():
        try:
            return await asyncio.wait_for(work("f", 1, 6), 0.02)
        except TimeoutError:
            return "inner fired"

    show("nested:", await asyncio.wait_for(nested(), 0.5))


asyncio.run(main())

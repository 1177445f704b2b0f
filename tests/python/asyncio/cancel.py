# Cancellation: a cancelled task gets CancelledError where it waits (a
# sleep, an event, another task), can clean up or even carry on, and whoever
# awaits it sees how it ended.
import sys

sys.path.append("../../../lib")
import asyncio

log = []


def show(what):
    print(what, log)
    log.clear()


async def sleeper(name, delay):
    try:
        await asyncio.sleep(delay)
        log.append(name + " woke")
    except asyncio.CancelledError:
        log.append(name + " cancelled")
        raise
    finally:
        log.append(name + " finally")


async def main():
    # While sleeping: cancel() says True, the task ends cancelled.
    t = asyncio.create_task(sleeper("s", 1))
    await asyncio.sleep(0.01)
    print("cancel:", t.cancel(), "done before it ran:", t.done())
    try:
        await t
    except asyncio.CancelledError:
        log.append("await raised CancelledError")
    print("done:", t.done(), "cancel again:", t.cancel())
    show("sleeping:")

    # Before it ever ran: the coroutine never starts.
    t = asyncio.create_task(sleeper("never", 1))
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        log.append("cancelled before start")
    show("unstarted:")

    # A finished task cannot be cancelled.
    t = asyncio.create_task(sleeper("quick", 0))
    await asyncio.sleep(0.01)
    print("finished task cancel:", t.cancel())
    show("finished:")

    # Waiting for an event.
    ev = asyncio.Event()

    async def event_waiter():
        try:
            await ev.wait()
        except asyncio.CancelledError:
            log.append("event wait cancelled")
            raise

    t = asyncio.create_task(event_waiter())
    await asyncio.sleep(0.01)
    t.cancel()
    await asyncio.sleep(0.01)
    ev.set()  # the cancelled task is no longer among the waiters
    await asyncio.sleep(0.01)
    print("event waiter done:", t.done())
    show("event:")

    # Cancelling a task that awaits another task cancels the awaited one.
    inner = asyncio.create_task(sleeper("inner", 1))

    async def outer():
        try:
            await inner
        except asyncio.CancelledError:
            log.append("outer sees CancelledError")
            raise

    o = asyncio.create_task(outer())
    await asyncio.sleep(0.01)
    o.cancel()
    try:
        await o
    except asyncio.CancelledError:
        pass
    print("inner done:", inner.done(), "outer done:", o.done())
    show("chain:")

    # A task may catch the cancellation and go on; its result counts.
    async def resilient():
        try:
            await asyncio.sleep(1)
        except asyncio.CancelledError:
            log.append("caught")
        await asyncio.sleep(0.01)
        log.append("carried on")
        return "survived"

    t = asyncio.create_task(resilient())
    await asyncio.sleep(0.01)
    t.cancel()
    print("result:", await t)
    show("resilient:")

    # CancelledError is not an Exception: "except Exception" lets it pass.
    async def broad():
        try:
            await asyncio.sleep(1)
        except Exception:
            log.append("wrongly caught")

    t = asyncio.create_task(broad())
    await asyncio.sleep(0.01)
    t.cancel()
    try:
        await t
    except asyncio.CancelledError:
        log.append("passed through except Exception")
    print(issubclass(asyncio.CancelledError, Exception), issubclass(asyncio.CancelledError, BaseException))
    show("broad:")

    # Tasks left running when the main task returns are cancelled, and their
    # clean-up runs before run() returns.
    asyncio.create_task(sleeper("leftover", 10))
    await asyncio.sleep(0.01)
    return "main returns"


print(asyncio.run(main()))
show("after run:")

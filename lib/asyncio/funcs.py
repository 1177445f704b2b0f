# asyncio.funcs: waiting for several awaitables, and waiting with a time limit.

from . import core
from .core import CancelledError, Task


def _as_task(aw):
    return aw if isinstance(aw, Task) else core.create_task(aw)


def gather(*aws, return_exceptions=False):
    # The results of all awaitables, in the order given. Coroutines start as
    # tasks right away; awaiting the result waits for them all. Without
    # return_exceptions the first exception raised is raised there (the other
    # tasks go on); with it, exceptions take their place among the results.
    return core._Gather(aws, return_exceptions).wait()


async def _cancel_after(task, ms, fired):
    await core.sleep_ms(ms)
    if task.cancel():
        fired[0] = True


async def wait_for_ms(aw, timeout_ms):
    # aw's result, or TimeoutError once timeout_ms milliseconds have passed,
    # after aw (made a task if it is not one) has been cancelled and has
    # finished its clean-up.
    if timeout_ms is None:
        return await aw
    task = _as_task(aw)
    fired = [False]
    timer = core.create_task(_cancel_after(task, timeout_ms, fired))
    try:
        return await task
    except CancelledError:
        if fired[0]:
            raise TimeoutError from None
        raise
    finally:
        timer.cancel()


async def wait_for(aw, timeout):
    # As wait_for_ms, with the time limit in seconds.
    if timeout is None:
        return await aw
    return await wait_for_ms(aw, int(timeout * 1000 + 0.5) if timeout > 0 else 0)

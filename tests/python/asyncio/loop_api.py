# The loop object: tasks created on it before it runs, run_until_complete,
# run_forever ended by stop(), and current_task().
import sys

sys.path.append("../../../lib")
import asyncio

log = []


async def ticker(name, n):
    for i in range(n):
        log.append(name + str(i))
        await asyncio.sleep(0.02)
    return name + " done"


async def main():
    me = asyncio.current_task()
    t = asyncio.create_task(ticker("b", 2))
    r = await ticker("a", 2)
    return [r, await t, asyncio.current_task() is me, me is not t]


loop = asyncio.new_event_loop()
first = loop.create_task(ticker("early", 1))
print(loop.run_until_complete(main()))
print(first.done(), log)
log.clear()


async def stopper():
    await asyncio.sleep(0.1)
    log.append("stopping")
    loop.stop()


async def slow_ticker():
    for i in range(10):
        log.append("f" + str(i))
        await asyncio.sleep(0.2)


f = loop.create_task(slow_ticker())
loop.create_task(stopper())
loop.run_forever()
print("stopped", log, f.done())

# The task left behind is still there; cancelled, it ends on the next run.
f.cancel()
try:
    loop.run_until_complete(f)
except asyncio.CancelledError:
    print("left-over task cancelled", f.done())
loop.close()

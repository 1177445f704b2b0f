# asyncio.event: Event, a flag that tasks can wait for.

from . import core


class Event:
    def __init__(self):
        self._set = False
        self._waiting = core.TaskQueue()

    def is_set(self):
        return self._set

    def set(self):
        # Every waiting task becomes ready, in the order they started waiting.
        self._set = True
        while self._waiting.peek() is not None:
            core._task_queue.push(self._waiting.pop())

    def clear(self):
        self._set = False

    async def wait(self):
        if not self._set:
            t = core.cur_task
            self._waiting.push(t)
            t.data = self._waiting
            await core._suspend
        return True

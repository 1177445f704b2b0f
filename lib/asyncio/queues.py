# asyncio.queues: Queue, a first-in first-out channel between tasks.

from . import core
from .core import CancelledError
from .event import Event


class QueueEmpty(Exception):
    pass


class QueueFull(Exception):
    pass


class Queue:
    def __init__(self, maxsize=0):
        self.maxsize = maxsize
        self._items = []
        self._getters = core.TaskQueue()
        self._putters = core.TaskQueue()
        self._unfinished = 0
        self._finished = Event()
        self._finished.set()

    def qsize(self):
        return len(self._items)

    def empty(self):
        return not self._items

    def full(self):
        return 0 < self.maxsize <= len(self._items)

    def _wake_next(self, waiting):
        if waiting.peek() is not None:
            core._task_queue.push(waiting.pop())

    async def _wait(self, waiting):
        t = core.cur_task
        waiting.push(t)
        t.data = waiting
        await core._suspend

    def put_nowait(self, item):
        if self.full():
            raise QueueFull
        self._items.append(item)
        self._unfinished += 1
        self._finished.clear()
        self._wake_next(self._getters)

    def get_nowait(self):
        if not self._items:
            raise QueueEmpty
        item = self._items.pop(0)
        self._wake_next(self._putters)
        return item

    async def put(self, item):
        while self.full():
            try:
                await self._wait(self._putters)
            except CancelledError:
                # A wake-up meant for this task goes to the next one.
                if not self.full():
                    self._wake_next(self._putters)
                raise
        self.put_nowait(item)

    async def get(self):
        while self.empty():
            try:
                await self._wait(self._getters)
            except CancelledError:
                if not self.empty():
                    self._wake_next(self._getters)
                raise
        return self.get_nowait()

    def task_done(self):
        if self._unfinished <= 0:
            raise ValueError("task_done() called too many times")
        self._unfinished -= 1
        if self._unfinished == 0:
            self._finished.set()

    async def join(self):
        if self._unfinished:
            await self._finished.wait()

# asyncio.lock: Lock, mutual exclusion between tasks.
#
# Waiting tasks get the lock in the order they asked for it: release() wakes
# the first one and, until it has run, nobody else may take the lock.

from . import core
from .core import CancelledError


class Lock:
    def __init__(self):
        self._locked = False
        self._waiting = core.TaskQueue()
        self._woken = None  # woken by release(), not yet running

    def locked(self):
        return self._locked

    async def acquire(self):
        if self._locked or self._woken is not None or self._waiting.peek() is not None:
            t = core.cur_task
            self._waiting.push(t)
            t.data = self._waiting
            try:
                await core._suspend
            except CancelledError:
                if self._woken is t:
                    # Woken but cancelled before taking the lock: pass it on.
                    self._woken = None
                    self._wake_next()
                raise
            self._woken = None
        self._locked = True
        return True

    def release(self):
        if not self._locked:
            raise RuntimeError("Lock is not acquired.")
        self._locked = False
        self._wake_next()

    def _wake_next(self):
        if not self._locked and self._woken is None and self._waiting.peek() is not None:
            self._woken = self._waiting.pop()
            core._task_queue.push(self._woken)

    async def __aenter__(self):
        return await self.acquire()

    async def __aexit__(self, exc_type, exc, tb):
        self.release()

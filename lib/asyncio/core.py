# asyncio.core: the event loop, tasks, sleeping and waiting for streams.
#
# The loop keeps every task that can run, or will be able to at a known
# time, in one TaskQueue (_task_queue) ordered by wake-up tick; tasks due at
# the same tick run in the order they were queued. A suspended task that is
# not in that queue says in its `data` what it waits for: another Task, or an
# object with a remove(task) method (a queue of waiters, the stream poller,
# a gather), so that Task.cancel() can take it out and wake it with
# CancelledError. Ticks are milliseconds in the 29-bit wrapping space of
# _asyncio.ticks().
#
# A task's coroutine hands control back by yielding None from the innermost
# awaitable (_suspend below, or a Task being awaited); whoever suspends a task
# first arranges for it to be queued again.

from _asyncio import Task, TaskQueue, ticks, ticks_add, ticks_diff
import select


class CancelledError(BaseException):
    pass


# The built-in class, as asyncio.TimeoutError is in current Python.
TimeoutError = TimeoutError

_task_queue = TaskQueue()
cur_task = None
_all_tasks = set()
_stop_requested = False
_exception_handler = None


class _Suspend:
    # Awaiting it gives control back to the loop once.
    def __await__(self):
        yield

    __iter__ = __await__


_suspend = _Suspend()


# ---- streams ---------------------------------------------------------------------


class _IOQueue:
    # The tasks that wait for streams, by stream: entry [stream, reader, writer].
    def __init__(self):
        self.poller = select.poll()
        self.entries = {}

    def _update(self, key, entry):
        mask = 0
        if entry[1] is not None:
            mask |= select.POLLIN
        if entry[2] is not None:
            mask |= select.POLLOUT
        if mask:
            self.poller.modify(entry[0], mask)
        else:
            self.poller.unregister(entry[0])
            del self.entries[key]

    def enqueue(self, s, writing):
        key = id(s)
        entry = self.entries.get(key)
        if entry is None:
            self.poller.register(s, 0)
            entry = [s, None, None]
            self.entries[key] = entry
        slot = 2 if writing else 1
        if entry[slot] is not None:
            raise RuntimeError("stream already has a waiting task")
        entry[slot] = cur_task
        self._update(key, entry)
        cur_task.data = self

    # Called by Task.cancel() for a task that waits here.
    def remove(self, task):
        for key, entry in list(self.entries.items()):
            if entry[1] is task or entry[2] is task:
                if entry[1] is task:
                    entry[1] = None
                if entry[2] is task:
                    entry[2] = None
                self._update(key, entry)
                return

    def waiting(self):
        return len(self.entries) != 0

    # Waits up to dt ms (-1: for ever) for a stream, running background work,
    # and queues the tasks whose streams are ready.
    def wait(self, dt):
        for s, ev in self.poller.ipoll(dt):
            key = id(s)
            entry = self.entries.get(key)
            if entry is None:
                continue
            if ev & ~select.POLLOUT and entry[1] is not None:
                _task_queue.push(entry[1])
                entry[1] = None
            if ev & ~select.POLLIN and entry[2] is not None:
                _task_queue.push(entry[2])
                entry[2] = None
            self._update(key, entry)


_io = _IOQueue()


async def _wait_io(s, writing):
    # Suspends the current task until stream s is readable (or writable).
    _io.enqueue(s, writing)
    await _suspend


# ---- tasks -----------------------------------------------------------------------


def create_task(coro):
    if not hasattr(coro, "send"):
        raise TypeError("coroutine expected")
    t = Task(coro, globals())
    _task_queue.push(t)
    _all_tasks.add(t)
    return t


def current_task():
    if cur_task is None:
        raise RuntimeError("no running event loop")
    return cur_task


def all_tasks():
    return set(_all_tasks)


async def sleep_ms(ms, result=None):
    if ms < 0:
        ms = 0
    _task_queue.push(cur_task, ticks_add(ticks(), int(ms)))
    await _suspend
    return result


async def sleep(delay, result=None):
    if delay <= 0:
        # A plain yield: the other tasks that can run go first.
        _task_queue.push(cur_task)
        await _suspend
        return result
    return await sleep_ms(int(delay * 1000 + 0.5), result)


def _report(t, er):
    context = {"message": "Task exception wasn't retrieved", "exception": er, "future": t}
    if _exception_handler is not None:
        _exception_handler(_loop, context)
        return
    print(context["message"])
    import traceback

    traceback.print_exception(er)


# A task ended with `er` (StopIteration holding the return value, or the
# exception that ended it): hand the result to whoever waits for it. The main
# task's exception leaves through run() instead of being reported.
def _finish(t, er, is_main):
    _all_tasks.discard(t)
    state = t.state
    waited = True
    if state is True:
        t.state = None
        waited = False
    elif type(state) is TaskQueue:
        while state.peek() is not None:
            _task_queue.push(state.pop())
        t.state = False
    else:
        state(t, er)
        t.state = False
    if not waited and not is_main and not isinstance(er, (CancelledError, StopIteration)):
        # Nobody has asked for the exception yet: report it on a later turn
        # unless someone awaits the task first.
        _task_queue.push(t)
    t.data = er


def _run(main_task):
    global cur_task, _stop_requested
    while True:
        # Wait for the first due task, serving the streams meanwhile.
        t = _task_queue.peek()
        if t is None:
            if not _io.waiting() and (main_task is None or _stop_requested):
                return None
            _io.wait(-1)
            continue
        dt = ticks_diff(t.ph_key, ticks())
        if dt > 0:
            _io.wait(dt)
            continue
        if _io.waiting():
            _io.wait(0)
        t = _task_queue.pop()
        if t.done():
            # Queued again by _finish: an exception nobody has taken.
            if t.state is None:
                er = t.data
                t.data = None
                _report(t, er)
            continue
        exc = t.data
        t.data = None
        cur_task = t
        try:
            if exc is None:
                t.coro.send(None)
            else:
                t.coro.throw(exc)
        except (CancelledError, Exception) as er:
            cur_task = None
            _finish(t, er, t is main_task)
            if t is main_task:
                if isinstance(er, StopIteration):
                    return er.value
                raise er
        cur_task = None
        if _stop_requested and main_task is None:
            _stop_requested = False
            return None


def _cancel_remaining():
    # As at the end of a program: every task still alive is cancelled and
    # runs until it has finished its clean-up.
    global cur_task
    cur_task = None
    for t in list(_all_tasks):
        t.cancel()
    _run(None)


def _reset():
    global _task_queue, cur_task, _io, _all_tasks, _stop_requested
    _task_queue = TaskQueue()
    cur_task = None
    _io = _IOQueue()
    _all_tasks = set()
    _stop_requested = False


def run(coro):
    # Runs coro as the main task of a fresh loop and returns its result.
    if cur_task is not None:
        raise RuntimeError("run() cannot be called from a running event loop")
    _reset()
    main_task = create_task(coro)
    try:
        return _run(main_task)
    finally:
        _cancel_remaining()
        _reset()


class _Gather:
    # Collects the ends of a set of tasks: the loop calls it (as their state)
    # when each one finishes, and it wakes the gathering task when all have
    # finished, or at the first failure unless return_exceptions. A coroutine
    # becomes a task that only this gather knows; a Task given by the caller
    # is watched through a helper task, so that others may still await it.
    def __init__(self, aws, return_exceptions):
        self.return_exceptions = return_exceptions
        self.targets = []  # what cancelling the gather cancels
        self.sources = []  # the tasks whose ends give the results
        self.remaining = 0
        self.error = None
        self.waiter = None
        for aw in aws:
            if isinstance(aw, Task):
                t = aw
                if t.done():
                    if t.state is None:
                        t.state = False  # its exception has been taken
                    if self.error is None and not return_exceptions and not _succeeded(t.data):
                        self.error = t.data
                    src = t
                else:
                    src = create_task(_await(t))
            else:
                t = src = create_task(aw)
            if not src.done():
                src.state = self
                self.remaining += 1
            self.targets.append(t)
            self.sources.append(src)

    def __call__(self, t, er):
        self.remaining -= 1
        if self.error is None and not self.return_exceptions and not isinstance(er, StopIteration):
            self.error = er
            self._wake()
        elif self.remaining == 0:
            self._wake()

    def _wake(self):
        if self.waiter is not None:
            _task_queue.push(self.waiter)
            self.waiter = None

    # Called by Task.cancel() for the gathering task.
    def remove(self, task):
        if self.waiter is task:
            self.waiter = None

    async def _suspend_until_woken(self):
        self.waiter = cur_task
        cur_task.data = self
        await _suspend

    async def wait(self):
        if self.error is None and self.remaining:
            try:
                await self._suspend_until_woken()
            except CancelledError:
                # Cancelling the gathering cancels everything it gathers;
                # it ends once they all have.
                for t in self.targets:
                    t.cancel()
                self.return_exceptions = True
                while self.remaining:
                    await self._suspend_until_woken()
                raise
        if self.error is not None:
            raise self.error
        out = []
        for t in self.sources:
            er = t.data
            out.append(er.value if isinstance(er, StopIteration) else er)
        return out


def _succeeded(er):
    return er is None or isinstance(er, StopIteration)


async def _await(t):
    return await t


# ---- a loop object, for programs written against the loop interface --------------


class Loop:
    def create_task(self, coro):
        return create_task(coro)

    def run_until_complete(self, aw):
        t = aw if isinstance(aw, Task) else create_task(aw)
        return _run(t)

    def run_forever(self):
        global _stop_requested
        _stop_requested = False
        _run(None)

    def stop(self):
        global _stop_requested
        _stop_requested = True

    def close(self):
        _reset()

    # handler(loop, context) is called for an exception that ended a task
    # nobody awaited; context has "message", "exception" and "future".
    def set_exception_handler(self, handler):
        global _exception_handler
        _exception_handler = handler

    def get_exception_handler(self):
        return _exception_handler


_loop = Loop()


def get_event_loop():
    return _loop


def new_event_loop():
    _reset()
    return _loop

# asyncio: cooperative multitasking for Lumaro.
#
# Install this folder as /lib/asyncio on the drive. The loop's hot paths (the
# task queue, awaiting and cancelling tasks) are the built-in module _asyncio;
# this package is the loop around them. The names follow Python's asyncio:
# run, create_task, sleep, gather, wait_for, Event, Lock, Queue and streams,
# plus sleep_ms and wait_for_ms for millisecond times.

from .core import (
    CancelledError,
    Loop,
    Task,
    TimeoutError,
    all_tasks,
    create_task,
    current_task,
    get_event_loop,
    new_event_loop,
    run,
    sleep,
    sleep_ms,
)
from .funcs import gather, wait_for, wait_for_ms
from .event import Event
from .lock import Lock
from .queues import Queue, QueueEmpty, QueueFull
from .stream import Stream, StreamReader, StreamWriter

// extmod/modasyncio.h: the native core of the asyncio event loop.
//
// The loop itself is Python code (the asyncio package on the drive); this
// module gives it the two structures that must be fast: Task, a coroutine
// with its scheduling state, and TaskQueue, a pairing heap of tasks ordered by
// wake-up tick. Ticks are milliseconds in a 29-bit wrapping space, the same
// clock as supervisor.ticks_ms(): a task sorts before another when its tick is
// earlier, that is when the difference of the two taken modulo 2^29 has bit 28
// set.
//
// A task's `state` tells who waits for it: True (running, nobody waits), a
// TaskQueue (running, the tasks queued there wait), None (finished, nobody
// waited), False (finished and waited for), or any other object, a callback
// the loop calls when the task finishes. `data` is scratch space for the loop:
// the value or exception to deliver at the next step, or what the task waits
// on (another Task, or an object with a remove(task) method such as the queue
// it sits in). The first Task(coro, globals) call hands over the loop's module
// dict, from which cur_task, _task_queue and CancelledError are read by name.
#pragma once

#include "extmod/pairheap.h"
#include "py/obj.h"

struct ov_obj_task_t {
    ov_pairheap_t pairheap;
    ov_obj_t coro;
    ov_obj_t data;
    ov_obj_t state;
    ov_obj_t ph_key;  // small int: the wake-up tick
};
static_assert(ov_record<ov_obj_task_t> && offsetof(ov_obj_task_t, pairheap) == 0);

struct ov_obj_task_queue_t {
    ov_obj_base_t base;
    ov_obj_task_t *heap;  // the root task, or null when empty
};
static_assert(ov_record<ov_obj_task_queue_t>);

extern const ov_obj_type_t ov_type_task;
extern const ov_obj_type_t ov_type_task_queue;
extern const ov_obj_module_t ov_module__asyncio;

inline constexpr ov_int_t OV_ASYNCIO_TICKS_PERIOD = ov_int_t(1) << 29;
inline constexpr ov_int_t OV_ASYNCIO_TICKS_MAX = OV_ASYNCIO_TICKS_PERIOD - 1;
inline constexpr ov_int_t OV_ASYNCIO_TICKS_HALF = OV_ASYNCIO_TICKS_PERIOD / 2;
// The millisecond clock at power-up: 65.5 s later the 29-bit ticks wrap, so
// that programs meet the wrap early rather than after six days.
inline constexpr uint32_t OV_ASYNCIO_TICKS_START = 0x1FFF0000;

// The current tick: (milliseconds since power-up + 0x1FFF0000) mod 2^29.
ov_int_t ov_asyncio_ticks();
// a - b in the wrapping space, in [-2^28, 2^28).
constexpr ov_int_t ov_asyncio_ticks_diff(ov_int_t a, ov_int_t b) {
    return ov_int_t((uint32_t(a) - uint32_t(b) + uint32_t(OV_ASYNCIO_TICKS_HALF)) & uint32_t(OV_ASYNCIO_TICKS_MAX)) -
           OV_ASYNCIO_TICKS_HALF;
}
constexpr ov_int_t ov_asyncio_ticks_add(ov_int_t t, ov_int_t delta) {
    return ov_int_t((uint32_t(t) + uint32_t(delta)) & uint32_t(OV_ASYNCIO_TICKS_MAX));
}
static_assert(ov_asyncio_ticks_diff(5, OV_ASYNCIO_TICKS_MAX) == 6 && ov_asyncio_ticks_diff(3, 5) == -2);
static_assert(ov_asyncio_ticks_add(OV_ASYNCIO_TICKS_MAX, 2) == 1);

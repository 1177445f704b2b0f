// ports/host/interrupts_host.h: the host's stand-in for the board's interrupt
// controller and real-time counter.
//
// The counter reads the monotonic clock since the process started, in seconds
// and 4096ths of a second, as the board's counter does. Interrupts run on one
// thread of their own (started when something needs them: the terminal's
// receive handler, the periodic tick, the system tick's users), each handler
// holding the interrupt lock, which ov_hal_disable_irq takes on the main
// thread: a handler never runs inside a masked section. The handlers: the
// 1 kHz system tick (counted every millisecond while a busy-wait measures
// with it, otherwise caught up whenever the thread wakes, so an idle process
// stays idle), the counter's periodic tick (supervisor_tick) and the receive
// handler of a watched descriptor.
//
// The main thread sleeps in port_idle_until_interrupt on a wake pipe that
// port_wake_main_task writes, so a sleep ends at the counter's alarm (kept by
// the sleep itself), at any handler that wakes the main loop, or when a
// watched input becomes readable.
#pragma once

#include <cstdint>

// Seconds and 4096ths of a second since start-up.
void host_rtc_read(uint32_t *seconds, uint32_t *subseconds);
// Tests: move the counter forward by ns, as if that much time had passed
// at once (a sleep waiting for an alarm ends if it has come).
void host_rtc_advance(int64_t ns);

// Start the interrupt thread if it is not running (idempotent).
void host_interrupts_start();
// Stop it and forget the watched descriptor (tests; the board never stops).
void host_interrupts_stop();
bool host_interrupts_running();

// While fd >= 0, the interrupt thread calls handler (in interrupt context)
// whenever fd is readable; handler reads what it can. -1 stops watching.
void host_interrupts_watch(int fd, void (*handler)());
// Pause watching (the handler has nowhere to put more input) or resume.
void host_interrupts_watch_enable(bool enabled);
// The main thread's sleep also ends when fd (>= 0) becomes readable: input
// that no interrupt watches (a pipe). -1: none.
void host_idle_watch(int fd);

// The interrupt lock behind ov_hal_disable_irq (main thread only).
void host_irq_lock();
void host_irq_unlock();

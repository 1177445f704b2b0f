// supervisor/tick.h: the supervisor's time base.
//
// A tick is 1/1024 s and a sub-tick 1/32 of a tick (1/32768 s); the port's
// counter gives both (port_get_raw_ticks). The millisecond clock is derived
// from the ticks, so it never drifts against them. The periodic tick
// interrupt runs only while someone needs it: users are counted, with
// interrupts masked, and the first user starts it, the last one stops it.
#pragma once

#include <cstdint>

inline constexpr uint32_t SUPERVISOR_TICKS_PER_SECOND = 1024;
inline constexpr uint32_t SUPERVISOR_SUBTICKS_PER_TICK = 32;

// Milliseconds since power-up: ticks × 1000 / 1024.
uint64_t supervisor_ticks_ms64();
// Its low 32 bits (wraps after about 49 days).
uint32_t supervisor_ticks_ms32();
// Sub-ticks since power-up (ticks × 32 + the fraction of the current tick).
uint64_t supervisor_raw_subticks();

void supervisor_enable_tick();
void supervisor_disable_tick();
// Users of the periodic tick right now.
uint32_t supervisor_tick_enable_count();

// The periodic tick's handler, called by the port from interrupt context
// every tick while the tick is enabled: it counts and wakes the main loop,
// whose waits then look at the time again.
void supervisor_tick();
// Periodic ticks handled since power-up.
uint32_t supervisor_tick_count();

// ov_hal_delay_ms (declared in py/ovhal.h) is defined here: it waits while
// running background work and ends early once an exception is pending.

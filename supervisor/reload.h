// supervisor/reload.h: run reasons, reload requests and auto-reload.
//
// A reload request stops running Python code through the pending exception:
// the interpreter's preallocated reload exception is scheduled, raised at the
// next check point, and the run ends with a reload result. Auto-reload turns
// file changes into such a request, then holds the next run back until the
// writes have been quiet for LUMARO_AUTORELOAD_DELAY_MS. Its state lives in
// the supervisor, so a pending trigger survives the interpreter's teardown.
// Everything but reload_initiate runs on the main thread only.
#pragma once

#include <cstdint>

#ifndef LUMARO_AUTORELOAD_DELAY_MS
#define LUMARO_AUTORELOAD_DELAY_MS (750)
#endif
inline constexpr uint32_t autoreload_delay_ms = LUMARO_AUTORELOAD_DELAY_MS;

// Why the current run started (one byte, kept across runs).
enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};
void supervisor_set_run_reason(supervisor_run_reason_t reason);
supervisor_run_reason_t supervisor_get_run_reason();

// What holds reloads back (bits of one mask).
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Set the run reason, schedule the reload exception (running code stops at
// its next check) and wake the main loop. Callable from interrupt handlers.
void reload_initiate(supervisor_run_reason_t run_reason);

// On, forgetting any pending trigger / off.
void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t suspend_reason_mask);
void autoreload_resume(uint32_t suspend_reason_mask);
uint32_t autoreload_suspended();
// Files changed: when enabled and not suspended, note the time; the first
// trigger of a burst also requests the reload. Later ones only move the
// time forward.
void autoreload_trigger();
// A trigger is waiting for the reload.
bool autoreload_pending();
// Nothing suspends reloads and the latest trigger is more than the delay old
// (the 32-bit millisecond clock may wrap in between).
bool autoreload_ready();
// Forget the pending trigger (the reload is happening now).
void autoreload_reset();

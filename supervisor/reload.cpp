// Run reasons, reload requests and the auto-reload delay.
#include "supervisor/reload.h"

#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/tick.h"

// Decides when changed files may restart the program. One timestamp is both the pending flag and
// the start of the quiet period: the first trigger requests the reload at once, later ones restart
// the wait that autoreload_ready measures. The suspend mask blocks new triggers as well as
// readiness.
static volatile supervisor_run_reason_t run_reason = RUN_REASON_STARTUP;
static bool autoreload_enabled;
static uint32_t autoreload_suspend_mask;
// Millisecond time of the latest trigger; 0 while none is pending.
static uint32_t last_autoreload_trigger;

void supervisor_set_run_reason(supervisor_run_reason_t reason) { run_reason = reason; }

supervisor_run_reason_t supervisor_get_run_reason() { return run_reason; }

// The reason is stored before the exception is scheduled and the main task woken, so code reacting
// to either already reads the new reason.
void reload_initiate(supervisor_run_reason_t reason) {
    supervisor_set_run_reason(reason);
    ov_sched_exception(ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception)));
    port_wake_main_task();
}

void autoreload_enable() {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable() { autoreload_enabled = false; }

bool autoreload_is_enabled() { return autoreload_enabled; }

// Holders are independent bits: with REPL (0x1) and USB (0x4) set the mask is 0x5, and resuming
// REPL leaves 0x4, still suspended.
void autoreload_suspend(uint32_t suspend_reason_mask) { autoreload_suspend_mask |= suspend_reason_mask; }

void autoreload_resume(uint32_t suspend_reason_mask) { autoreload_suspend_mask &= ~suspend_reason_mask; }

uint32_t autoreload_suspended() { return autoreload_suspend_mask; }

void autoreload_trigger() {
    if (!autoreload_enabled || autoreload_suspend_mask != 0) {
        return;
    }
    bool was_pending = last_autoreload_trigger != 0;
    uint32_t now = supervisor_ticks_ms32();
    // Zero means nothing is pending, so a clock reading of 0 is stored as 1.
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_pending() { return last_autoreload_trigger != 0; }

// With a trigger at 0xFFFFFF00 and the clock at 0x00000200 the difference is 0x300, or 768 ms,
// which is past the default delay of 750.
bool autoreload_ready() {
    if (last_autoreload_trigger == 0 || autoreload_suspend_mask != 0) {
        return false;
    }
    // Unsigned difference: right across a wrap of the clock too.
    return supervisor_ticks_ms32() - last_autoreload_trigger > autoreload_delay_ms;
}

void autoreload_reset() { last_autoreload_trigger = 0; }

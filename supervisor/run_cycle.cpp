// The run loop's memory sizes and what follows a run (see run_cycle.h).
#include "supervisor/run_cycle.h"

#include "supervisor/status_led.h"

#include "shared/runtime/pyexec.h"
#include "supervisor/port_heap.h"
#include "supervisor/run_state.h"
#include "supervisor/settings.h"

// Settles what memory an interpreter gets and what happens once its run ends. A size comes from
// the settings file or the fallback, and the block from the port heap, with a second try at the
// fallback size. The run's return code is then turned into flags for the run loop, and the waiting
// LED pattern is computed from elapsed time alone, so no state is kept here between calls.
size_t supervisor_vm_size_setting(const char *key, size_t fallback, size_t minimum, safe_mode_t safe_mode) {
    if (safe_mode != SAFE_MODE_NONE) {
        return fallback;
    }
    ov_int_t value;
    // The test for above zero comes before the unsigned conversion, which would turn a negative
    // value into a huge one that passes the minimum.
    if (settings_get_int(key, &value) == SETTINGS_OK && value > 0 && size_t(value) >= minimum) {
        return size_t(value);
    }
    return fallback;
}

void *supervisor_vm_allocate(size_t *size, size_t fallback) {
    void *block = port_malloc(*size, false);
    // A failed request that already had the fallback size is not repeated.
    if (block == nullptr && *size != fallback) {
        *size = fallback;
        block = port_malloc(fallback, false);
    }
    return block;
}

run_decision_t supervisor_run_decision(int return_code, supervisor_run_reason_t run_reason, uint8_t options) {
    run_decision_t d = {false, false, SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET};
    if (return_code & PYEXEC_RELOAD) {
        d.situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
        // An auto-reload waits in the loop until the write burst is over.
        d.reload_now = run_reason != RUN_REASON_AUTO_RELOAD;
    } else if (return_code == PYEXEC_NORMAL_EXIT) {
        d.situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
        d.reload_now = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
    } else {
        d.situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
        d.reload_now = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0 && !(return_code & PYEXEC_DEEP_SLEEP);
    }
    // Tested last because it overrides the reload choice made above; the situation bits stay as
    // they were set.
    if (return_code & PYEXEC_FORCED_EXIT) {
        // sys.exit(): straight to the REPL.
        d.skip_wait = true;
        d.reload_now = false;
    } else {
        d.skip_wait = d.reload_now;
    }
    return d;
}

// If, for example, BLINK_TIME_MS were 100 and OFF_ON_RATIO 3, a flash would start every 400 ms.
// With 3 blinks, 950 ms is inside the 1200 ms of flashing at phase 150, so the LED is dark and the
// next change is 250 ms away. Zero blinks go straight to the dark stretch.
blink_step_t supervisor_blink_step(uint64_t elapsed, uint32_t blinks) {
    constexpr uint64_t blink_period = BLINK_TIME_MS * (1 + OFF_ON_RATIO);
    uint64_t period = blinks * blink_period;
    if (elapsed < period) {
        uint64_t phase = elapsed % blink_period;
        if (phase < BLINK_TIME_MS) {
            return {true, false, BLINK_TIME_MS - phase};
        }
        return {false, false, blink_period - phase};
    }
    if (elapsed <= period + LED_SLEEP_TIME_MS) {
        return {false, false, period + LED_SLEEP_TIME_MS - elapsed};
    }
    return {false, true, 0};
}

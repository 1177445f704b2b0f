// The supervisor's clock, its periodic-tick bookkeeping and the delay that
// keeps background work going.
#include "supervisor/tick.h"

#include "py/ovhal.h"
#include "py/ovstate.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"

static volatile uint32_t tick_enable_count;
static volatile uint32_t tick_count;

uint64_t supervisor_raw_subticks() {
    uint8_t fraction = 0;
    uint64_t ticks = port_get_raw_ticks(&fraction);
    // Ticks and fraction join into one count: 3 ticks and a fraction of 5 give 101 sub-ticks.
    return ticks * SUPERVISOR_SUBTICKS_PER_TICK + fraction;
}

// Multiplying first keeps the milliseconds: 512 ticks give 500, where dividing first would give 0.
uint64_t supervisor_ticks_ms64() { return port_get_raw_ticks(nullptr) * 1000 / SUPERVISOR_TICKS_PER_SECOND; }

uint32_t supervisor_ticks_ms32() { return uint32_t(supervisor_ticks_ms64()); }

uint32_t ov_hal_ticks_ms() { return supervisor_ticks_ms32(); }

void supervisor_enable_tick() {
    // Interrupts stay masked so that the count and the port's tick change as one step.
    ov_hal_disable_irq();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count = tick_enable_count + 1;
    ov_hal_enable_irq();
}

void supervisor_disable_tick() {
    ov_hal_disable_irq();
    // A disable without a matching enable is ignored; the unsigned count would otherwise wrap to a
    // huge number of users.
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
        if (tick_enable_count == 0) {
            port_disable_tick();
        }
    }
    ov_hal_enable_irq();
}

uint32_t supervisor_tick_enable_count() { return tick_enable_count; }

void supervisor_tick() {
    tick_count = tick_count + 1;
    port_wake_main_task();
}

uint32_t supervisor_tick_count() { return tick_count; }

void ov_hal_delay_ms(uint32_t ms) {
    constexpr uint64_t subticks_per_second = uint64_t(SUPERVISOR_TICKS_PER_SECOND) * SUPERVISOR_SUBTICKS_PER_TICK;
    // Rounded down to whole sub-ticks: 10 ms become 327, which is 10 ticks and 7 sub-ticks.
    uint64_t end = supervisor_raw_subticks() + uint64_t(ms) * subticks_per_second / 1000;
    uint64_t now = supervisor_raw_subticks();
    while (now < end && OV_STATE_THREAD(ov_pending_exception) == OV_OBJ_NULL) {
        background_callback_run_all();
        // Background work may itself leave an exception pending, so this is tested again before
        // going idle.
        if (OV_STATE_THREAD(ov_pending_exception) != OV_OBJ_NULL) {
            break;
        }
        uint64_t remaining = end - now;
        // The port's wake-up counts whole ticks, so a rest shorter than one tick is spent looping
        // over background work and the clock.
        if (remaining >= SUPERVISOR_SUBTICKS_PER_TICK) {
            uint64_t ticks = remaining / SUPERVISOR_SUBTICKS_PER_TICK;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : uint32_t(ticks));
            port_idle_until_interrupt();
        }
        now = supervisor_raw_subticks();
    }
}

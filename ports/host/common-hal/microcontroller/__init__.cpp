// Interrupt masking with its nesting count, the delay and the resets.
#include "common-hal/microcontroller/__init__.h"

#include <atomic>
#include <chrono>

#include "py/ovhal.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"

constinit volatile uint32_t nesting_count = 0;
constinit bool next_reset_to_bootloader = false;

void common_hal_mcu_delay_us(uint32_t us) {
    if (nesting_count == 0) {
        sdk_delay_us(us);
        return;
    }
    // Masked, the simulated system tick that the platform delay counts
    // whole milliseconds with cannot run: the wait is measured on the clock.
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void ov_hal_delay_us(uint32_t us) { common_hal_mcu_delay_us(us); }

void common_hal_mcu_disable_interrupts() {
    // The mask is one state, not a count: only the outermost call takes it.
    if (nesting_count == 0) {
        ov_hal_disable_irq();
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
    if (nesting_count > 0) {
        return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ov_hal_enable_irq();
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    switch (runmode) {
        case RUNMODE_SAFE_MODE:
            safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
            break;
        case RUNMODE_BOOTLOADER:
            next_reset_to_bootloader = true;
            break;
        case RUNMODE_UF2:
        case RUNMODE_NORMAL:
            break;
    }
}

void common_hal_mcu_reset() {
    if (next_reset_to_bootloader) {
        reset_to_bootloader();
    }
    reset_cpu();
}

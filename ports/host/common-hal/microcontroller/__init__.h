// ports/host/common-hal/microcontroller/__init__.h: interrupts, the busy-wait
// delay and the processor reset.
//
// nesting_count and next_reset_to_bootloader live outside the interpreter
// heap: they keep their values across program runs until a hardware reset.
#pragma once

#include <cstdint>

enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

// The depth of common_hal_mcu_disable_interrupts calls not yet enabled again.
extern volatile uint32_t nesting_count;
// Set by on_next_reset(RUNMODE_BOOTLOADER): the next reset enters the bootloader.
extern bool next_reset_to_bootloader;

// Busy-waits `us` microseconds through the platform delay.
void common_hal_mcu_delay_us(uint32_t us);
// Masks interrupts (a memory barrier follows) and counts one level deeper.
void common_hal_mcu_disable_interrupts();
// One level back out; the outermost unmasks interrupts again. With no level
// left to leave the board resets into safe mode (SAFE_MODE_INTERRUPT_ERROR).
void common_hal_mcu_enable_interrupts();
// RUNMODE_SAFE_MODE: the next boot runs in safe mode SAFE_MODE_PROGRAMMATIC;
// RUNMODE_BOOTLOADER: the next reset enters the bootloader; the others
// change nothing.
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// The bootloader when asked for, otherwise a system reset. Never returns.
[[noreturn]] void common_hal_mcu_reset();

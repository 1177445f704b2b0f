// supervisor/safe_mode.h: why the board refuses to run user code, and how the
// reason crosses a reset.
//
// A fault outside Python does not return an error: reset_into_safe_mode stores
// the reason in the port's saved word and resets. The word holds the guard
// 0xAD0000AF in the bits of 0xFF0000FF and the reason in bits 8 to 15; the
// next boot's check (wait_for_safe_mode_reset) takes the reason and clears it,
// so exactly one boot sees it. The same check opens a one-second window after
// power-up in which a second reset means "the user wants safe mode".
#pragma once

#include <cstdint>

enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_LUMARO = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
};

inline constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xad0000af;
inline constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xff0000ff;

// The saved word that asks the next boot for `reason`.
constexpr uint32_t safe_mode_saved_word(safe_mode_t reason) {
    return SAFE_MODE_DATA_GUARD | (uint32_t(reason) << 8);
}
static_assert(safe_mode_saved_word(SAFE_MODE_USER) == 0xad0011af);

// The project's issue tracker, named in the crash explanation.
#ifndef LUMARO_ISSUES_URL
#define LUMARO_ISSUES_URL "https://lumaro.brenwick.org/issues"
#endif

// The reason of this boot; it stays for the whole boot.
safe_mode_t get_safe_mode();
void set_safe_mode(safe_mode_t reason);

// The boot-time check, run early when the port reported no problem: a reason
// left by reset_into_safe_mode is taken (and cleared from the saved word);
// otherwise, unless the reset cause rules it out, the status LED blinks
// yellow for one second during which a reset (or the boot button) means
// SAFE_MODE_USER. Returns the reason to use; also makes it current when one
// was saved.
safe_mode_t wait_for_safe_mode_reset();

// Saved word := guard with `reason` (SAFE_MODE_NONE: a normal next boot).
void safe_mode_on_next_reset(safe_mode_t reason);

// Reset so that the next boot runs in safe mode `reason`. A fault while the
// board already runs in a fault safe mode (anything but none or brown-out)
// halts instead, so that a broken safe mode cannot loop through resets.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);

// The explanation on the console: nothing for SAFE_MODE_NONE, otherwise
// "You are in safe mode because:", the reason's text (crash reasons within
// the crash report asking for an issue) and "Press reset to exit safe mode.".
void print_safe_mode_message(safe_mode_t reason);

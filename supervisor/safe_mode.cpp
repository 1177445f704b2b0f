// Safe mode: the boot-time decision, the reset that carries a reason to the
// next boot, and what the user is told.
#include "supervisor/safe_mode.h"

#include "py/errtext.h"
#include "py/ovprint.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"
#include "supervisor/status_led.h"
#include "supervisor/tick.h"

// Carries a safe-mode reason across a reset and explains it to the user. The reason travels in the
// port's saved word, because RAM state such as _safe_mode describes only the current boot. At boot
// the word is examined first, then the reset cause, and only then is the one-second window opened,
// which works by arming the same word for the next boot. The printing half depends on nothing but
// the reason it is given.
static safe_mode_t _safe_mode;

safe_mode_t get_safe_mode() { return _safe_mode; }

void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }

void safe_mode_on_next_reset(safe_mode_t reason) { port_set_saved_word(safe_mode_saved_word(reason)); }

// Fault here means everything except none and brown-out, so modes such as SAFE_MODE_USER and
// SAFE_MODE_PROGRAMMATIC count too: a hard fault while in either of them halts the board.
static bool is_fault_mode(safe_mode_t reason) { return reason != SAFE_MODE_NONE && reason != SAFE_MODE_BROWNOUT; }

void reset_into_safe_mode(safe_mode_t reason) {
    if (is_fault_mode(_safe_mode) && is_fault_mode(reason)) {
        // Faulting again inside safe mode: resetting would only loop.
        port_halt();
    }
    // The word has to be written first, since nothing after reset_cpu runs.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

safe_mode_t wait_for_safe_mode_reset() {
    uint32_t reset_state = port_get_saved_word();
    // For a word of 0xAD0011AF the masked bits are 0xAD0000AF, the guard, and bits 8 to 15 are
    // 0x11, which is 17, SAFE_MODE_USER. A word without the guard is not taken as a reason, and a
    // guarded word with reason 0 goes on to the checks below.
    safe_mode_t reason = safe_mode_t((reset_state >> 8) & 0xff);
    if ((reset_state & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        // Taken once: the reset after this boot is a normal one again.
        port_set_saved_word(reset_state & ~uint32_t(0xff00));
        set_safe_mode(reason);
        return reason;
    }
    // These causes return before the word is armed, so such boots have neither the blinking nor
    // the one-second wait.
    switch (port_get_reset_reason()) {
        case RESET_REASON_BROWNOUT:
        case RESET_REASON_DEEP_SLEEP_ALARM:
        case RESET_REASON_WATCHDOG:
        case RESET_REASON_RESCUE_DEBUG:
            return SAFE_MODE_NONE;
        default:
            break;
    }
    // A reset within the next second boots into safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    bool button_pressed = false;
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= 1000) {
            break;
        }
        // Lit for the first 125 ms of every 250: at 300 ms the phase is 50, so the LED is on.
        bool on = elapsed % 250 < 125;
        new_status_color(on ? SAFE_MODE : BLACK);
        if (port_boot_button_pressed()) {
            button_pressed = true;
            break;
        }
        // Sleep to the next change of the blink (or a button press).
        uint64_t to_edge = 125 - elapsed % 125;
        port_interrupt_after_ticks(uint32_t(to_edge * SUPERVISOR_TICKS_PER_SECOND / 1000));
        port_idle_until_interrupt();
    }
    new_status_color(BLACK);
    status_led_deinit();
    if (button_pressed) {
        return SAFE_MODE_USER;
    }
    // The window passed without a reset, so the word is put back as it was found. Left armed, it
    // would make the next reset, however late, boot into safe mode.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

// The first switch holds the reasons that are not crashes, and reaching the second marks a crash.
// A new reason must therefore be added to the right one: if it is in neither, it is reported as a
// crash with the unknown text.
static ov_rom_error_text_t explanation(safe_mode_t reason, bool *crash) {
    *crash = false;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            return OV_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
        case SAFE_MODE_NO_LUMARO:
            return OV_ERROR_TEXT("LUMARO drive could not be found or created.");
        case SAFE_MODE_PROGRAMMATIC:
            return OV_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
        case SAFE_MODE_SAFEMODE_PY_ERROR:
            return OV_ERROR_TEXT("Error in safemode.py.");
        case SAFE_MODE_STACK_OVERFLOW:
            return OV_ERROR_TEXT("Stack overflow. Increase stack size.");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            return OV_ERROR_TEXT("Boot device must be first (interface #0).");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            return OV_ERROR_TEXT("USB devices need more endpoints than are available.");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            return OV_ERROR_TEXT("USB devices specify too many interface names.");
        case SAFE_MODE_USER:
            return OV_ERROR_TEXT("You pressed the reset button during boot.");
        case SAFE_MODE_WATCHDOG:
            return OV_ERROR_TEXT("Internal watchdog timer expired.");
        default:
            break;
    }
    *crash = true;
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return OV_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return OV_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return OV_ERROR_TEXT("Hard fault: memory access or instruction error.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return OV_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return OV_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_HEAP:
            return OV_ERROR_TEXT("Unable to allocate to the heap.");
        case SAFE_MODE_SDK_FATAL_ERROR:
            return OV_ERROR_TEXT("Third-party firmware fatal error.");
        default:
            return OV_ERROR_TEXT("Unknown reason.");
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(OV_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    bool crash;
    // This call sets crash on every path, so it must come before the test below.
    ov_rom_error_text_t text = explanation(reason, &crash);
    if (crash) {
        serial_write_compressed(OV_ERROR_TEXT("Lumaro core code crashed hard. Whoops!\r\n"));
        serial_write_compressed(text);
        serial_write_compressed(OV_ERROR_TEXT("\r\nPlease file an issue with your program at "));
        serial_write(LUMARO_ISSUES_URL ".");
    } else {
        serial_write_compressed(text);
    }
    serial_write_compressed(OV_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}

// ports/host/port_host.h: the simulated board's resets, saved word, boot
// button and status LED.
//
// Saved word: the board keeps it in RAM that start-up code does not clear. On
// the host a reset replaces the process image with a fresh run of the same
// program and arguments (execv of /proc/self/exe), so everything in memory
// starts over, as RAM does; the saved word alone is handed to the new image
// in the environment variable LUMARO_SAVED_WORD (eight hex digits), which the
// new image reads (and removes) at its first access to the word. A process
// started without it is a power-up: the word reads 0.
//
// A reset may come from a signal handler (the reset button, a fault), so the
// new image is started with async-signal-safe calls only; the command line
// is read at port_init. port_init also puts the fault handlers in place
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL restart into safe mode, on an alternate
// stack; a signal a sanitizer already handles stays the sanitizer's) and
// takes the process's main stack as the board's C stack: from the top of its
// mapping down to at most 2 MiB.
//
// Tests replace the reset by a hook (which must not return, for example a
// longjmp back into the test) and can press the boot button and watch the LED.
#pragma once

#include <cstdint>

enum class port_host_reset_kind : uint8_t {
    reset,       // reset_cpu
    bootloader,  // reset_to_bootloader
    halt,        // port_halt
};

// With a hook set, resets and halts call it instead; it must not return.
// Null restores the real behaviour.
void port_host_set_reset_hook(void (*hook)(port_host_reset_kind kind));
// The saved word comes from the environment at its first use; this forgets
// that use, so the next access reads the environment again (tests).
void port_host_reload_saved_word();

void port_host_set_boot_button(bool pressed);

struct port_host_led_state_t {
    bool claimed;
    bool on;
    uint32_t switches;  // times the LED changed between on and off while claimed
};
port_host_led_state_t port_host_status_led();
// Called on every claim, switch and release (null: nothing).
void port_host_set_led_observer(void (*observer)(bool claimed, bool on));

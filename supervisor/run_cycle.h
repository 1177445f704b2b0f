// supervisor/run_cycle.h: the choices of the run loop (supervisor/main.cpp)
// that depend only on their inputs: the memory for an interpreter, and what
// follows a run of the user's program.
//
// Each interpreter gets a Python stack and a first heap area from the port
// heap, sized by the settings file where it says so. After code.py (or the configured file) has run, its return code, the run
// reason and the next-code configuration's options decide whether the board
// runs code again at once, waits for a key or a reload, or goes straight to
// the REPL; and how the run ended (the "situation") decides, after the wait,
// whether the configuration is kept for the next run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/reload.h"
#include "supervisor/safe_mode.h"

// The size setting `key` (an integer of "/settings.toml") when not in safe
// mode and it is present, valid and at least `minimum` (above 0 in any case);
// otherwise `fallback`.
size_t supervisor_vm_size_setting(const char *key, size_t fallback, size_t minimum, safe_mode_t safe_mode);
// A first heap area smaller than this cannot hold its tables and a block.
inline constexpr size_t SUPERVISOR_VM_HEAP_MIN = 64;
// A port-heap block of *size bytes, else one of `fallback` bytes (*size then
// says so); null when neither can be had.
[[nodiscard]] void *supervisor_vm_allocate(size_t *size, size_t fallback);

struct run_decision_t {
    // Run code again (true) rather than enter the REPL, without waiting.
    bool reload_now;
    // Leave out the wait (and its prompt) entirely.
    bool skip_wait;
    // How the run ended, as the STICKY_ON_* option that keeps a configuration
    // through such an end, plus NEWLY_SET (a configuration made during the
    // run always survives it).
    uint8_t situation;
};

// return_code: the run's PYEXEC_* code; options: the configuration's options
// when one was used (0 otherwise).
run_decision_t supervisor_run_decision(int return_code, supervisor_run_reason_t run_reason, uint8_t options);

// After the wait: a configuration is kept only if one of its options matches
// the situation (a reload noticed during the wait adds STICKY_ON_RELOAD).
constexpr bool supervisor_next_code_kept(uint8_t options, uint8_t situation) { return (options & situation) != 0; }

// The status LED while the board waits: `blinks` flashes of BLINK_TIME_MS,
// one every BLINK_TIME_MS * (1 + OFF_ON_RATIO), then LED_SLEEP_TIME_MS dark,
// then the pattern again. For `elapsed` ms since the pattern's start: whether
// the LED is lit, how long to sleep until the next change, and whether the
// pattern starts over now (then nothing else applies).
struct blink_step_t {
    bool led_on;
    bool restart;
    uint64_t sleep_ms;
};
blink_step_t supervisor_blink_step(uint64_t elapsed, uint32_t blinks);

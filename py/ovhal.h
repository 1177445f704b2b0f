// py/ovhal.h: what the interpreter needs from the port: the console streams
// and the millisecond clock. The supervisor's console implements these.
#pragma once

#include <cstddef>
#include <cstdint>

// Console output, bytes as they are (also captured while boot.py runs).
void ov_hal_stdout_tx_strn(const char *str, size_t len);
// Like ov_hal_stdout_tx_strn, with every "\n" not directly preceded by "\r"
// within the same call sent as "\r\n".
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void ov_hal_stdout_tx_str(const char *str);
// The next console byte (0..255). While waiting it runs background work and
// raises a pending exception (a scheduled KeyboardInterrupt leaves from
// here). Only the host's input can end: then -1, at once and on every call.
int ov_hal_stdin_rx_chr();
// The poll bits (stream poll request) among poll_flags that the console
// input meets now: readable when a byte is waiting. Never blocks.
uintptr_t ov_hal_stdio_poll(uintptr_t poll_flags);
uint32_t ov_hal_ticks_ms();
// Wait ms milliseconds while background work runs; returns early once an
// exception is pending (CTRL-C, a reload request), which the caller's next
// check then raises.
void ov_hal_delay_ms(uint32_t ms);
// Busy-wait `us` microseconds (microcontroller.delay_us); nothing else runs.
void ov_hal_delay_us(uint32_t us);
// The byte that raises KeyboardInterrupt when it arrives on the console
// (-1: none; 3 while code runs). Received, it is not stored as input.
void ov_hal_set_interrupt_char(int c);
// An exception is pending for the interpreter (it has not been raised yet).
bool ov_hal_is_interrupted();

// Interrupt masking around the few reads and writes that interrupt handlers
// share with the main thread. Calls nest; only the outermost enable unmasks.
void ov_hal_disable_irq();
void ov_hal_enable_irq();

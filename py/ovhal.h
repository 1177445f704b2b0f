// py/ovhal.h: what the interpreter needs from the port: the console streams
// and the millisecond clock. The supervisor's console implements these.
#pragma once

#include <cstddef>
#include <cstdint>

void ov_hal_stdout_tx_strn(const char *str, size_t len);
// Like ov_hal_stdout_tx_strn, with every "\n" sent as "\r\n".
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void ov_hal_stdout_tx_str(const char *str);
int ov_hal_stdin_rx_chr();
// The poll bits (stream poll request) among poll_flags that the console
// input meets now: readable when a byte is waiting. Never blocks.
uintptr_t ov_hal_stdio_poll(uintptr_t poll_flags);
uint32_t ov_hal_ticks_ms();

// Interrupt masking around the few reads and writes that interrupt handlers
// share with the main thread. Calls nest; only the outermost enable unmasks.
void ov_hal_disable_irq();
void ov_hal_enable_irq();

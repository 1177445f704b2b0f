// supervisor/serial.h: the console, the byte channel of the REPL, print() and
// every supervisor message.
//
// Three back ends are multiplexed: the USB serial interface marked as console
// (CDC instance 0), a board hook and a port hook (supervisor/port.h). Writes
// go to every back end as long as the USB console is part of the USB
// composition: to USB only while the host has the port open, to both hooks
// always. Reads take the board hook first, then the port hook, then USB.
// The port hook always counts as connected, so the console does too.
//
// On the host the port hook is the process's terminal (raw mode while the
// console runs, restored on every exit) or, when standard input is not a
// terminal, the pipe as it is. The USB console exists (enabled by default)
// but no host ever opens it unless a test plays the host.
//
// Start-up: serial_early_init once per boot before anything is printed,
// serial_init after USB has started. Host programs call serial_early_init at
// start as the board's main does; otherwise the first console read, or arming
// the interrupt character, runs it (output alone does not).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/errtext.h"
#include "py/misc.h"

void serial_early_init();
void serial_init();
bool serial_connected();
uint32_t serial_bytes_available();
// One byte from the first back end that has one; 0xFF when none has.
char serial_read();
// Every back end has ended for good and nothing is left to read (only the
// host's standard input can end).
bool serial_input_ended();
// Write length bytes (see the rules above); always returns length.
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// serial_write_compressed (a stored message, decoded) is in py/ovprint.h.
// While disabled, console writes are dropped; both return the previous state.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Boot-output capture: while set (boot.py runs), console output through
// ov_hal_stdout_tx_strn is also appended here, at most 512 bytes in all; what
// does not fit ends the capture with "[truncated due to length]\n".
extern vstr_t *boot_output;
inline constexpr size_t SERIAL_BOOT_OUTPUT_MAX = 512;

// ---- USB console callbacks, called by the USB stack on the main thread ------------

// The console CDC reports CTRL-C specially: equal to the interrupt character
// it drops the unread input and schedules KeyboardInterrupt, otherwise it
// stays in the input. Wakes the main loop either way.
void tud_cdc_rx_wanted_cb(uint8_t itf, char wanted_char);
// A break on interface 0 while an interrupt character is set: KeyboardInterrupt.
void tud_cdc_send_break_cb(uint8_t itf, uint16_t duration_ms);
// DTR raised: a forced status-bar update. DTR dropped at 1200 baud: the
// bootloader (the host's reset request).
void tud_cdc_line_state_cb(uint8_t itf, bool dtr, bool rts);
void tud_cdc_rx_cb(uint8_t itf);

// ports/host/serial_host.h: the host's port serial hook, the process's terminal.
//
// At the console's start the hook looks at its input descriptor (standard
// input unless a test chose another):
// - a terminal this process has in the foreground: the terminal goes into raw
//   mode (no echo, no line editing, no signal keys, no output processing), so
//   every key arrives as its byte and output leaves byte for byte. The
//   interrupt thread reads it into a 1024-byte receive buffer as a receive
//   interrupt would; the interrupt character arriving there drops the buffered
//   input and schedules KeyboardInterrupt, so CTRL-C stops a busy loop within
//   the next check point. The mode is restored on every way out: normal exit,
//   fatal and terminating signals (the signal then takes its usual course),
//   a stop signal (raw mode comes back on continue) and a simulated reset.
// - anything else (a pipe, a file, /dev/null, a background job's terminal):
//   the bytes are read as they are, one at a time when the console asks, so
//   nothing is read ahead. The interrupt character in such input takes
//   effect when it is read.
// Input ends when a read reports end of file or the terminal hangs up; the
// hook then reports port_serial_input_ended once the buffer is empty.
#pragma once

// Tests: use in_fd / out_fd instead of standard input and output and start
// the hook again (a terminal in raw mode is restored first).
void serial_host_use_fds(int in_fd, int out_fd);
// Restore a terminal, stop reading it, forget the buffered input and go back
// to standard input and output; the next console read starts the hook again.
void serial_host_stop();
// The terminal is in raw mode now.
bool serial_host_raw_active();
// Put a raw terminal back as it was, right before a simulated reset
// replaces the process (the new image sets raw mode again when its console starts).
void serial_host_before_reset();

// ports/host/board_args.h: the simulated board's command line.
//
//   lumaro [--drive FILE] [--reset-at-boot]
//
// The board's main calls port_host_board_args first. The drive's flash
// region is kept in FILE (default "lumaro_drive.img" in the current
// directory); a missing or empty file is blank flash, which the first boot
// formats with the default files. The console is the terminal (or standard
// input and output as they are).
//
// The reset button: SIGUSR1 presses it (a warm reset: the program starts
// again in the same process, keeping the saved word). --reset-at-boot presses
// it once after power-up, when the status LED first lights in the boot
// window, which boots into safe mode as a user pressing reset there does.
// Power-up is a start without the saved word handed over by a reset.
//
// For the fault tests, LUMARO_TEST_FAULT in the environment arms SIGUSR2 to
// cause a fault on the main thread, wherever it is: "ill" (an illegal
// instruction), "segv" (a write to address 0), "assert" (a failed
// assertion), "nlr" (a non-local exit without a handler), "stack" (the
// stack's guard word overwritten, as an overrun does; the next check finds
// it). Nothing on the drive or in Python reaches it.
#pragma once

// Takes the options; prints the usage to standard error and ends the
// program on a bad one, and when the drive file cannot be opened.
void port_host_board_args(int argc, char **argv);

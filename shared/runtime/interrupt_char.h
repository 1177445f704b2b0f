// shared/runtime/interrupt_char.h: the console byte that stops running code.
//
// While code runs the REPL sets CTRL-C (3); otherwise it is -1 and CTRL-C is
// an ordinary byte (the line editor's "cancel"). The console's receive paths
// compare every arriving byte with it: a match drops the typed-ahead input and
// schedules the preallocated KeyboardInterrupt, which the interpreter raises
// at its next check point. Read from interrupt handlers, so it is volatile.
#pragma once

inline constexpr int CHAR_INTERRUPT_NONE = -1;

extern volatile int ov_interrupt_char;

// ov_hal_set_interrupt_char and ov_hal_is_interrupted (py/ovhal.h) are
// defined with it. Arming a character also starts the console if nothing has
// yet, so that its receive path is watching.

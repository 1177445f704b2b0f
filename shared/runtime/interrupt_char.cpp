// shared/runtime/interrupt_char.cpp: the interrupt character and the
// interpreter's "is an exception pending" test.
#include "shared/runtime/interrupt_char.h"

#include "py/ovhal.h"
#include "py/ovstate.h"
#include "supervisor/serial.h"

volatile int ov_interrupt_char = CHAR_INTERRUPT_NONE;

void ov_hal_set_interrupt_char(int c) {
    if (c >= 0) {
        serial_early_init();
    }
    ov_interrupt_char = c;
}

bool ov_hal_is_interrupted() { return OV_STATE_THREAD(ov_pending_exception) != OV_OBJ_NULL; }

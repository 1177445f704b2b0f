// Interrupt masking on the host. Nothing interrupts the interpreter here, so
// masking is only the nesting count, which still catches an unbalanced enable
// (on the board that is a fault that restarts into safe mode).
#include <cstdio>
#include <cstdlib>

#include "py/ovhal.h"

static volatile unsigned irq_nesting;

void ov_hal_disable_irq() { irq_nesting = irq_nesting + 1; }

void ov_hal_enable_irq() {
    if (irq_nesting == 0) {
        std::fputs("interrupts enabled without a matching disable\n", stderr);
        std::abort();
    }
    irq_nesting = irq_nesting - 1;
}

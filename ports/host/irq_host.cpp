// Interrupt masking on the host. The simulated interrupts run on their own
// thread (interrupts_host.cpp), each handler holding the interrupt lock; the
// outermost disable on the main thread takes that lock, so no handler runs in
// a masked section. Inside a handler masking only counts. The nesting count
// still catches an unbalanced enable (on the board that is a fault that
// restarts into safe mode).
#include <cstdio>
#include <cstdlib>

#include "interrupts_host.h"
#include "py/ovhal.h"
#include "supervisor/port.h"

static thread_local unsigned irq_nesting;

void ov_hal_disable_irq() {
    if (irq_nesting == 0 && !cpu_interrupt_active()) {
        host_irq_lock();
    }
    irq_nesting = irq_nesting + 1;
}

void ov_hal_enable_irq() {
    if (irq_nesting == 0) {
        std::fputs("interrupts enabled without a matching disable\n", stderr);
        std::abort();
    }
    irq_nesting = irq_nesting - 1;
    if (irq_nesting == 0 && !cpu_interrupt_active()) {
        host_irq_unlock();
    }
}

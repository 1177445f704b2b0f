// The USB device's entry points for the supervisor (see usb.h), over the host
// port's stand-in for the device stack.
#include "supervisor/shared/usb/usb.h"

#include "shared-module/storage/__init__.h"

#include "shared/readline/readline.h"
#include "usb_cdc_host.h"

static bool usb_started;

void usb_init() {
    usb_started = true;
    // CTRL-C is reported on its own, so it can stop a running program.
    tud_cdc_n_set_wanted_char(0, CHAR_CTRL_C);
}

void usb_set_defaults() {
    usb_cdc_set_console_enabled(true);
    storage_usb_set_defaults();
}

void usb_setup_with_vm() {}

void usb_background() {
    // The stand-in has no event queue: what the host does reaches the
    // console's callbacks at once. What waits is the console's output.
    if (usb_cdc_console_enabled()) {
        tud_cdc_n_write_flush(0);
    }
}

bool usb_connected() {
    // The stand-in's bus state: false until a test plays the USB host.
    return tud_connected();
}

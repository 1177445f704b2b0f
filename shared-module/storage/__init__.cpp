// The storage module below Python: the drive's USB switch and the erase.
#include "shared-module/storage/__init__.h"

#include "py/ovhal.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"
#include "usb_cdc_host.h"  // the device stack's bus state (the host port stands in for it)

namespace {

bool storage_usb_is_enabled = true;

bool set_usb_drive(bool enabled) {
    // The descriptors go out when the host first talks to the device.
    if (tud_connected()) {
        return false;
    }
    filesystem_set_internal_writable_by_usb(enabled);
    storage_usb_is_enabled = enabled;
    return true;
}

}  // namespace

void storage_usb_set_defaults() { storage_usb_is_enabled = true; }

bool storage_usb_enabled() { return storage_usb_is_enabled; }

bool shared_module_storage_enable_usb_drive() { return set_usb_drive(true); }

bool shared_module_storage_disable_usb_drive() { return set_usb_drive(false); }

void shared_module_storage_erase_filesystem() {
    // The host must not keep a view of the old drive across the erase.
    (void)tud_disconnect();
    ov_hal_delay_ms(1000);
    (void)filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}

// shared-module/storage/__init__.h: the storage module's state below Python.
//
// Whether the internal drive is offered to the USB host is decided once per
// boot: usb_set_defaults turns it on before boot.py runs, boot.py may switch
// it off, and the descriptors built when USB starts read it. The switch only
// works while the host has not connected yet, since after that the
// composition is fixed until the next hard reset.
#pragma once

// The drive is offered again (every boot, before boot.py).
void storage_usb_set_defaults();
// Whether the mass-storage interface goes into the descriptors.
bool storage_usb_enabled();

// Offer the drive to the host (writable by it) or keep it from the host
// (writable by Python). False, with nothing changed, once the host has
// connected.
[[nodiscard]] bool shared_module_storage_enable_usb_drive();
[[nodiscard]] bool shared_module_storage_disable_usb_drive();

// Detach from USB, wait a second, make the drive afresh with the bring-up's
// defaults and reset the board into a normal start.
[[noreturn]] void shared_module_storage_erase_filesystem();

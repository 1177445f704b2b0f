// supervisor/shared/usb/usb.h: the USB device as the supervisor's run loop
// sees it.
//
// The supervisor starts USB once at the end of boot (usb_init, after boot.py
// has chosen the composition), resets the composition to its defaults before
// boot.py (usb_set_defaults), prepares the Python-visible device objects
// before each run (usb_setup_with_vm) and keeps the device stack's task going
// whenever background work runs (usb_background).
//
// On the build host no USB host is ever attached: the device stack is the
// host port's stand-in for the console CDC (ports/host/usb_cdc_host.h), whose
// host side only tests play. The stand-in delivers the host's events at once,
// so there is no event queue to work off, and usb_connected() is false
// unless a test plays the USB host.
#pragma once

// Start the device: the console's CTRL-C becomes the CDC's wanted character.
void usb_init();
// The composition back to its defaults (the console CDC enabled).
void usb_set_defaults();
// Before each run: the device objects Python sees (none on the host yet).
void usb_setup_with_vm();
// The device stack's task, then the console CDC's transmit flush (when the
// console is part of the composition).
void usb_background();
// The host has configured the device and it is not suspended.
bool usb_connected();

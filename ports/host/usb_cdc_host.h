// ports/host/usb_cdc_host.h: the USB device stack's console CDC, as the host
// build stands in for it until the stack itself is built in.
//
// The device side offers the stack's CDC operations the console relies on
// (connected, bytes available, read, write that never blocks, flushes, line
// coding) for instance 0 only, with the stack's buffer sizes (1024-byte
// receive and transmit FIFOs). No host is attached unless a test plays one
// through the usb_cdc_host_* calls, which act as the stack's task would: on
// the main thread, calling the console's callbacks (supervisor/serial.h).
// CTRL-C is the wanted character from the start, as the USB start-up sets it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/usb/usb.h"

struct cdc_line_coding_t {
    uint32_t bit_rate;
    uint8_t stop_bits;
    uint8_t parity;
    uint8_t data_bits;
};

inline constexpr uint32_t USB_CDC_HOST_FIFO_SIZE = 1024;

// The console CDC is part of the USB composition (on by default).
bool usb_cdc_console_enabled();
void usb_cdc_set_console_enabled(bool enabled);

// ---- device side (the stack's operations) ----------------------------------------
bool tud_cdc_n_connected(uint8_t itf);
uint32_t tud_cdc_n_available(uint8_t itf);
uint32_t tud_cdc_n_read(uint8_t itf, void *buffer, uint32_t bufsize);
void tud_cdc_n_read_flush(uint8_t itf);
// Queues what fits in the transmit FIFO; returns the count queued.
uint32_t tud_cdc_n_write(uint8_t itf, const void *buffer, uint32_t bufsize);
uint32_t tud_cdc_n_write_available(uint8_t itf);
uint32_t tud_cdc_n_write_flush(uint8_t itf);
void tud_cdc_n_set_wanted_char(uint8_t itf, char wanted);
void tud_cdc_n_get_line_coding(uint8_t itf, cdc_line_coding_t *coding);
// Bus state: true once a host has talked to the device (any host-side call
// below), until the device detaches itself.
bool tud_connected();
// Detach from the bus: the host loses the device (its line state drops)
// until it talks to it again.
bool tud_disconnect();
// The stack's task with the console's transmit flush, which moves queued
// output to an attached host, is usb_background (supervisor/shared/usb/usb.h).

// ---- host side (tests) -----------------------------------------------------------
// Attach or detach a host: DTR and RTS as given, the bit rate of its line
// coding; the console's line-state callback runs.
void usb_cdc_host_set_line_state(bool dtr, bool rts, uint32_t bit_rate);
// Bytes typed on the host: into the receive FIFO (what does not fit is
// dropped), the wanted-character callback for each CTRL-C, then the
// data-received callback.
void usb_cdc_host_send(const char *data, size_t len);
// A break signal on interface itf.
void usb_cdc_host_send_break(uint8_t itf, uint16_t duration_ms);
// While stalled, the host takes no data: output stays in the transmit FIFO.
void usb_cdc_host_stall(bool stalled);
// Moves up to max bytes the host has received into buf (oldest first) and
// returns the count; what is not taken stays.
size_t usb_cdc_host_take_received(char *buf, size_t max);
// Back to the start state: no host, empty FIFOs, console enabled.
void usb_cdc_host_reset();

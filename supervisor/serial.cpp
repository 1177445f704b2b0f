// The console: the USB serial port, the board hook and the port hook behind
// one set of operations, and the USB callbacks that turn CTRL-C into a
// KeyboardInterrupt.
#include "supervisor/serial.h"

#include <cstring>

#include "py/ovhal.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/status_bar.h"
#include "usb_cdc_host.h"  // the device stack's CDC operations (the host port stands in for it)

vstr_t *boot_output;

static bool serial_early_init_done;
// Set once the first write after serial_init has given the host time to
// start listening.
static bool first_write_done;
static volatile bool console_write_disabled;
static volatile bool display_write_disabled;

// Reading the console starts it if the program has not: output alone does
// not, so a program that only prints leaves a terminal as it is.
static void ensure_started() {
    if (!serial_early_init_done) {
        serial_early_init();
    }
}

void serial_early_init() {
    if (serial_early_init_done) {
        return;
    }
    serial_early_init_done = true;
    board_serial_early_init();
    port_serial_early_init();
}

void serial_init() {
    ensure_started();
    first_write_done = false;
    board_serial_init();
    port_serial_init();
}

bool serial_connected() {
    if (usb_cdc_console_enabled() && tud_cdc_n_connected(0)) {
        return true;
    }
    return board_serial_connected() || port_serial_connected();
}

uint32_t serial_bytes_available() {
    ensure_started();
    uint32_t count = 0;
    if (usb_cdc_console_enabled()) {
        count += tud_cdc_n_available(0);
    }
    count += board_serial_bytes_available();
    count += port_serial_bytes_available();
    return count;
}

char serial_read() {
    ensure_started();
    if (board_serial_bytes_available() > 0) {
        return board_serial_read();
    }
    if (port_serial_bytes_available() > 0) {
        return port_serial_read();
    }
    if (usb_cdc_console_enabled() && tud_cdc_n_available(0) > 0) {
        char c;
        if (tud_cdc_n_read(0, &c, 1) == 1) {
            return c;
        }
    }
    return char(0xff);
}

bool serial_input_ended() {
    ensure_started();
    // A host that has the USB console open may still type.
    if (usb_cdc_console_enabled() && tud_cdc_n_connected(0)) {
        return false;
    }
    return port_serial_input_ended() && serial_bytes_available() == 0;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    if (console_write_disabled || !usb_cdc_console_enabled()) {
        return length;
    }
    if (tud_cdc_n_connected(0)) {
        if (!first_write_done && !cpu_interrupt_active()) {
            // A host that just opened the port may not be reading yet.
            first_write_done = true;
            ov_hal_delay_ms(50);
        }
        uint32_t done = 0;
        while (done < length) {
            done += tud_cdc_n_write(0, text + done, length - done);
            if (cpu_interrupt_active()) {
                break;  // never wait in an interrupt handler: the rest is dropped
            }
            if (done < length) {
                usb_background();
            }
        }
    }
    board_serial_write_substring(text, length);
    port_serial_write_substring(text, length);
    return length;
}

void serial_write(const char *text) { serial_write_substring(text, uint32_t(std::strlen(text))); }

bool serial_console_write_disable(bool disabled) {
    bool was = console_write_disabled;
    console_write_disabled = disabled;
    return was;
}

bool serial_display_write_disable(bool disabled) {
    bool was = display_write_disabled;
    display_write_disabled = disabled;
    return was;
}

// ---- USB console callbacks ----------------------------------------------------------

void tud_cdc_rx_wanted_cb(uint8_t itf, char wanted_char) {
    (void)itf;
    port_wake_main_task();
    if (ov_interrupt_char >= 0 && uint8_t(wanted_char) == ov_interrupt_char) {
        // Typed-ahead input belongs to the program being stopped.
        tud_cdc_n_read_flush(0);
        ov_sched_keyboard_interrupt();
    }
}

void tud_cdc_send_break_cb(uint8_t itf, uint16_t duration_ms) {
    if (itf == 0 && duration_ms != 0 && usb_cdc_console_enabled() && ov_interrupt_char != -1) {
        ov_sched_keyboard_interrupt();
        port_wake_main_task();
    }
}

void tud_cdc_line_state_cb(uint8_t itf, bool dtr, bool rts) {
    (void)itf;
    (void)rts;
    if (dtr) {
        supervisor_status_bar_request_update(true);
        return;
    }
    cdc_line_coding_t coding;
    tud_cdc_n_get_line_coding(0, &coding);
    if (coding.bit_rate == 1200) {
        reset_to_bootloader();
    }
}

void tud_cdc_rx_cb(uint8_t itf) {
    (void)itf;
    port_wake_main_task();
}

// The interpreter's console streams over the supervisor's console. Output is
// written at once (nothing is buffered), so it interleaves correctly with
// anything the supervisor prints; the cooked form sends "\r\n" line ends.
// While waiting for input the console keeps background work going and
// raises a pending exception, so CTRL-C and reloads reach a program blocked
// in input().
#include <cstring>

#include "py/errtext.h"
#include "py/misc.h"
#include "py/ovhal.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"

// Appends to the boot output, at most SERIAL_BOOT_OUTPUT_MAX bytes in all;
// the write that would pass the limit ends the capture with the truncation note.
static void capture_boot_output(const char *str, size_t len) {
    ov_rom_error_text_t note = OV_ERROR_TEXT("[truncated due to length]");
    size_t limit = SERIAL_BOOT_OUTPUT_MAX - decompress_length(note);
    vstr_t *out = boot_output;
    if (out->len + len <= limit) {
        vstr_add_strn(out, str, len);
        return;
    }
    if (out->len < limit) {
        vstr_add_strn(out, str, limit - out->len);
    }
    char buf[256];
    vstr_add_str(out, decompress(note, buf));
    vstr_add_byte(out, '\n');
    boot_output = nullptr;
}

void ov_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        capture_boot_output(str, len);
    }
    serial_write_substring(str, uint32_t(len));
}

void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *run = str;
    const char *end = str + len;
    for (const char *p = str; p < end; ++p) {
        // "\r\n" within one call is already a console line end
        if (*p == '\n' && (p == str || p[-1] != '\r')) {
            ov_hal_stdout_tx_strn(run, size_t(p - run));
            ov_hal_stdout_tx_strn("\r", 1);
            run = p;
        }
    }
    ov_hal_stdout_tx_strn(run, size_t(end - run));
}

void ov_hal_stdout_tx_str(const char *str) { ov_hal_stdout_tx_strn(str, strlen(str)); }

int ov_hal_stdin_rx_chr() {
    for (;;) {
        // Background work, then a pending exception (a scheduled KeyboardInterrupt) is raised.
        ov_event_handle_nowait();
        if (serial_bytes_available() > 0) {
            return uint8_t(serial_read());
        }
        if (serial_input_ended()) {
            return -1;
        }
        port_idle_until_interrupt();
    }
}

// Only the read bit (1, as in the stream layer) is answered; an input that
// has ended counts as readable, since a read then returns at once.
uintptr_t ov_hal_stdio_poll(uintptr_t poll_flags) {
    constexpr uintptr_t poll_rd = 0x0001;
    if ((poll_flags & poll_rd) == 0) {
        return 0;
    }
    return serial_bytes_available() > 0 || serial_input_ended() ? poll_rd : 0;
}

// The host's stand-in for the console CDC of the USB device stack: two FIFOs
// and a host side that tests drive. Everything runs on the main thread, as
// the stack's task does on the board.
#include "usb_cdc_host.h"

#include <cstring>

#include "supervisor/serial.h"

namespace {

// Bytes cross between the device calls and the host calls through one static state record. What
// the host sends fills rx, and tud_cdc_n_read drains it; what the device writes queues in tx until
// tud_cdc_n_write_flush moves it to the host log, where usb_cdc_host_take_received picks it up.
// That flush needs DTR set and no stall, so a test must raise DTR with usb_cdc_host_set_line_state
// before it can see output. Reads, writes and status queries treat another instance, or a disabled
// console, as unconnected and empty.
struct fifo_t {
    char data[USB_CDC_HOST_FIFO_SIZE] = {};
    uint32_t start = 0;
    uint32_t len = 0;
};

// The caller must check for room first: a put into a full FIFO would overwrite the oldest byte and
// push len past the size. With start 1020 and len 10 the byte goes to slot 1030 % 1024 = 6.
void fifo_put(fifo_t *f, char c) {
    f->data[(f->start + f->len) % USB_CDC_HOST_FIFO_SIZE] = c;
    ++f->len;
}

// Needs len > 0; on an empty FIFO the unsigned len would wrap around.
char fifo_get(fifo_t *f) {
    char c = f->data[f->start];
    f->start = (f->start + 1) % USB_CDC_HOST_FIFO_SIZE;
    --f->len;
    return c;
}

constexpr size_t host_log_size = 8192;

struct cdc_state_t {
    bool console_enabled = true;
    bool bus_connected = false;
    bool dtr = false;
    bool rts = false;
    bool stalled = false;
    char wanted = 3;
    cdc_line_coding_t coding = {115200, 0, 0, 8};
    fifo_t rx;
    fifo_t tx;
    char host_log[host_log_size] = {};  // what the host has received, not yet taken
    size_t host_log_len = 0;
};

// constinit requires a constant initial value, so the state is ready before any dynamic
// initializer runs.
constinit cdc_state_t cdc;

// Only instance 0, the console, exists here.
bool is_console(uint8_t itf) { return itf == 0 && cdc.console_enabled; }

}  // namespace

bool usb_cdc_console_enabled() { return cdc.console_enabled; }

void usb_cdc_set_console_enabled(bool enabled) { cdc.console_enabled = enabled; }

bool tud_cdc_n_connected(uint8_t itf) { return is_console(itf) && cdc.dtr; }

uint32_t tud_cdc_n_available(uint8_t itf) { return is_console(itf) ? cdc.rx.len : 0; }

uint32_t tud_cdc_n_read(uint8_t itf, void *buffer, uint32_t bufsize) {
    if (!is_console(itf)) {
        return 0;
    }
    char *out = static_cast<char *>(buffer);
    uint32_t n = 0;
    while (n < bufsize && cdc.rx.len > 0) {
        out[n++] = fifo_get(&cdc.rx);
    }
    return n;
}

void tud_cdc_n_read_flush(uint8_t itf) {
    if (is_console(itf)) {
        cdc.rx.start = cdc.rx.len = 0;
    }
}

uint32_t tud_cdc_n_write(uint8_t itf, const void *buffer, uint32_t bufsize) {
    if (!is_console(itf)) {
        return 0;
    }
    const char *in = static_cast<const char *>(buffer);
    uint32_t n = 0;
    while (n < bufsize && cdc.tx.len < USB_CDC_HOST_FIFO_SIZE) {
        fifo_put(&cdc.tx, in[n++]);
    }
    return n;
}

uint32_t tud_cdc_n_write_available(uint8_t itf) {
    return is_console(itf) ? USB_CDC_HOST_FIFO_SIZE - cdc.tx.len : 0;
}

uint32_t tud_cdc_n_write_flush(uint8_t itf) {
    // Without DTR or while stalled, nothing is lost: the output waits in tx for a later flush.
    if (!is_console(itf) || !cdc.dtr || cdc.stalled) {
        return 0;
    }
    uint32_t n = 0;
    while (cdc.tx.len > 0) {
        char c = fifo_get(&cdc.tx);
        // Bytes beyond a full log are dropped but still leave tx and count as sent, so a test that
        // takes nothing does not hold up the device.
        if (cdc.host_log_len < host_log_size) {
            cdc.host_log[cdc.host_log_len++] = c;
        }
        ++n;
    }
    return n;
}

void tud_cdc_n_set_wanted_char(uint8_t itf, char wanted) {
    if (itf == 0) {
        cdc.wanted = wanted;
    }
}

void tud_cdc_n_get_line_coding(uint8_t itf, cdc_line_coding_t *coding) {
    (void)itf;
    *coding = cdc.coding;
}

bool tud_connected() { return cdc.bus_connected; }

bool tud_disconnect() {
    // Only the bus and line state drop; bytes in both FIFOs and the line coding stay.
    cdc.bus_connected = false;
    cdc.dtr = false;
    cdc.rts = false;
    return true;
}

void usb_cdc_host_set_line_state(bool dtr, bool rts, uint32_t bit_rate) {
    // The state is stored before the callback runs, so a callback that asks tud_cdc_n_connected
    // sees the new DTR.
    cdc.bus_connected = true;
    cdc.dtr = dtr;
    cdc.rts = rts;
    cdc.coding.bit_rate = bit_rate;
    if (cdc.console_enabled) {
        tud_cdc_line_state_cb(0, dtr, rts);
    }
}

void usb_cdc_host_send(const char *data, size_t len) {
    cdc.bus_connected = true;
    if (!cdc.console_enabled) {
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        if (cdc.rx.len < USB_CDC_HOST_FIFO_SIZE) {
            fifo_put(&cdc.rx, data[i]);
        }
        // Tested even when the byte was dropped, so the wanted character still gets through a full
        // FIFO.
        if (data[i] == cdc.wanted) {
            tud_cdc_rx_wanted_cb(0, data[i]);
        }
    }
    tud_cdc_rx_cb(0);
}

void usb_cdc_host_send_break(uint8_t itf, uint16_t duration_ms) {
    cdc.bus_connected = true;
    tud_cdc_send_break_cb(itf, duration_ms);
}

void usb_cdc_host_stall(bool stalled) { cdc.stalled = stalled; }

size_t usb_cdc_host_take_received(char *buf, size_t max) {
    size_t n = cdc.host_log_len < max ? cdc.host_log_len : max;
    std::memcpy(buf, cdc.host_log, n);
    // The two ranges can overlap, hence memmove. With 10 bytes logged and max 4, the last 6 move
    // to the front.
    std::memmove(cdc.host_log, cdc.host_log + n, cdc.host_log_len - n);
    cdc.host_log_len -= n;
    return n;
}

void usb_cdc_host_reset() { cdc = cdc_state_t{}; }

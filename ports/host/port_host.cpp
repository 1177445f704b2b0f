// The simulated board's start-up, resets, saved word, boot button, board
// serial hook and status LED. See port_host.h.
#include "port_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "interrupts_host.h"
#include "serial_host.h"
#include "supervisor/port.h"

namespace {

void (*reset_hook)(port_host_reset_kind kind);
bool boot_button;

bool saved_word_loaded;
uint32_t saved_word;

void load_saved_word() {
    if (saved_word_loaded) {
        return;
    }
    saved_word_loaded = true;
    saved_word = 0;
    const char *text = getenv("LUMARO_SAVED_WORD");
    if (text != nullptr) {
        saved_word = uint32_t(strtoul(text, nullptr, 16));
        unsetenv("LUMARO_SAVED_WORD");
    }
}

// Runs the program again from the start with the saved word handed over.
[[noreturn]] void restart_process() {
    static char cmdline[8192];
    static char *argv[256];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    ssize_t len = 0;
    if (fd >= 0) {
        ssize_t n;
        while (len < ssize_t(sizeof(cmdline)) - 1 &&
               (n = read(fd, cmdline + len, sizeof(cmdline) - 1 - size_t(len))) > 0) {
            len += n;
        }
        close(fd);
    }
    cmdline[len] = 0;
    size_t argc = 0;
    for (ssize_t i = 0; i < len && argc < 255; i += ssize_t(strlen(cmdline + i)) + 1) {
        argv[argc++] = cmdline + i;
    }
    argv[argc] = nullptr;
    char word[16];
    snprintf(word, sizeof(word), "%08x", unsigned(port_get_saved_word()));
    setenv("LUMARO_SAVED_WORD", word, 1);
    serial_host_before_reset();
    fflush(nullptr);
    if (argc > 0) {
        execv("/proc/self/exe", argv);
    }
    fputs("orvane: the simulated reset could not restart the program\n", stderr);
    _exit(70);
}

void take_reset(port_host_reset_kind kind) {
    if (reset_hook != nullptr) {
        reset_hook(kind);
        abort();  // a hook that returned broke its contract
    }
}

port_host_led_state_t led;
void (*led_observer)(bool claimed, bool on);

void led_changed() {
    if (led_observer != nullptr) {
        led_observer(led.claimed, led.on);
    }
}

}  // namespace

void port_host_set_reset_hook(void (*hook)(port_host_reset_kind kind)) { reset_hook = hook; }

void port_host_reload_saved_word() { saved_word_loaded = false; }

void port_host_set_boot_button(bool pressed) { boot_button = pressed; }

port_host_led_state_t port_host_status_led() { return led; }

void port_host_set_led_observer(void (*observer)(bool claimed, bool on)) { led_observer = observer; }

// ---- the port interface ---------------------------------------------------------------

safe_mode_t port_init() {
    load_saved_word();
    host_interrupts_start();
    return SAFE_MODE_NONE;
}

void reset_port() {}

void reset_board() {}

void board_init() {}

void reset_cpu() {
    take_reset(port_host_reset_kind::reset);
    restart_process();
}

void reset_to_bootloader() {
    take_reset(port_host_reset_kind::bootloader);
    restart_process();  // the board's bootloader entry is the same hardware reset
}

void port_halt() {
    take_reset(port_host_reset_kind::halt);
    serial_host_before_reset();
    for (;;) {
        pause();
    }
}

bool port_boot_button_pressed() { return boot_button; }

mcu_reset_reason_t port_get_reset_reason() { return RESET_REASON_UNKNOWN; }

void port_set_saved_word(uint32_t word) {
    load_saved_word();
    saved_word = word;
}

uint32_t port_get_saved_word() {
    load_saved_word();
    return saved_word;
}

// ---- the board's serial hook: no hardware behind it ------------------------------------

void board_serial_early_init() {}

void board_serial_init() {}

bool board_serial_connected() { return false; }

uint32_t board_serial_bytes_available() { return 0; }

char board_serial_read() { return char(0xff); }

void board_serial_write_substring(const char *text, uint32_t length) {
    (void)text;
    (void)length;
}

// ---- status LED -------------------------------------------------------------------------

void port_status_led_claim(bool on) {
    led.claimed = true;
    led.on = on;
    led_changed();
}

void port_status_led_set(bool on) {
    if (!led.claimed) {
        return;
    }
    if (led.on != on) {
        ++led.switches;
    }
    led.on = on;
    led_changed();
}

void port_status_led_release() {
    led.claimed = false;
    led.on = false;
    led_changed();
}

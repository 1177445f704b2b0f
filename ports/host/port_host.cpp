// The simulated board's start-up, resets, saved word, boot button, board
// serial hook and status LED. See port_host.h.
#include "port_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "interrupts_host.h"
#include "peripherals/gpio.h"
#include "serial_host.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"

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

// ---- the simulated reset ---------------------------------------------------------
// A reset can come from a signal handler (the reset button, a fault), so
// the new process image is started with async-signal-safe calls only: the
// command line is read from /proc/self/cmdline into static buffers, and the
// environment handed over is the current one with the saved word's entry
// replaced.

char cmdline[8192];
char *restart_argv[256];
bool restart_prepared;
constexpr size_t max_env = 1024;
char *restart_envp[max_env + 2];
constexpr char saved_word_key[] = "LUMARO_SAVED_WORD=";
char saved_word_entry[sizeof(saved_word_key) + 8] = "LUMARO_SAVED_WORD=00000000";

void prepare_restart() {
    if (restart_prepared) {
        return;
    }
    restart_prepared = true;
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
        restart_argv[argc++] = cmdline + i;
    }
    restart_argv[argc] = nullptr;
}

// Runs the program again from the start with the saved word handed over.
[[noreturn]] void restart_process() {
    prepare_restart();
    static constexpr char hex[] = "0123456789abcdef";
    uint32_t word = port_get_saved_word();
    char *digits = saved_word_entry + sizeof(saved_word_key) - 1;
    for (int i = 0; i < 8; ++i) {
        digits[i] = hex[(word >> (28 - 4 * i)) & 0xf];
    }
    size_t n = 0;
    for (char **e = environ; *e != nullptr && n < max_env; ++e) {
        if (strncmp(*e, saved_word_key, sizeof(saved_word_key) - 1) != 0) {
            restart_envp[n++] = *e;
        }
    }
    restart_envp[n++] = saved_word_entry;
    restart_envp[n] = nullptr;
    serial_host_before_reset();
    if (restart_argv[0] != nullptr) {
        execve("/proc/self/exe", restart_argv, restart_envp);
    }
    static constexpr char failed[] = "lumaro: the simulated reset could not restart the program\n";
    (void)!write(STDERR_FILENO, failed, sizeof(failed) - 1);
    _exit(70);
}

// ---- faults ---------------------------------------------------------------------
// The board's memory-management, bus, usage and hard-fault handlers restart
// into safe mode; on the host the matching signals do. They run on an
// alternate stack, so a fault caused by an exhausted C stack is handled too.
// Under a sanitizer, whose handler is in place before main, a signal it
// handles keeps that handler: its report says more than a reset would.

alignas(16) uint8_t fault_stack[64 * 1024];

void on_fault(int sig) {
    (void)sig;
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}

void install_fault_handlers() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t alt = {};
        alt.ss_sp = fault_stack;
        alt.ss_size = sizeof(fault_stack);
        sigaltstack(&alt, nullptr);
    }
    static constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int sig : fault_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction sa = {};
        sa.sa_handler = on_fault;
        sa.sa_flags = SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// ---- the C stack ------------------------------------------------------------------
// The process's main stack, from the top of its mapping down to at most
// host_stack_bytes (the board's 25,600 bytes hold the board's frames; the
// host's are several times larger, and a sanitizer's larger still).

constexpr size_t host_stack_bytes = 2 * 1024 * 1024;
uint8_t *stack_top;
uint8_t *stack_limit;

void find_stack() {
    if (stack_top != nullptr) {
        return;
    }
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        (void)pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    if (addr == nullptr) {
        // Not known: from here, with a modest depth.
        stack_top = static_cast<uint8_t *>(__builtin_frame_address(0));
        stack_limit = stack_top - 256 * 1024;
        return;
    }
    stack_top = static_cast<uint8_t *>(addr) + size;
    // The lowest pages of the mapping stay out of reach: what grows the
    // stack there would meet the guard gap.
    size_t usable = size > 128 * 1024 ? size - 64 * 1024 : size / 2;
    size_t bytes = usable < host_stack_bytes ? usable : host_stack_bytes;
    stack_limit = stack_top - (bytes & ~size_t(15));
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
    prepare_restart();
    find_stack();
    // A reset from a signal handler leaves that signal blocked in the new
    // image, as the mask survives exec: the board starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    install_fault_handlers();
    host_interrupts_start();
    // A GPIO port that cannot be brought up leaves the board without pins.
    if (!port_gpio_init()) {
        return SAFE_MODE_PROGRAMMATIC;
    }
    return SAFE_MODE_NONE;
}

uint32_t *port_stack_get_top() {
    find_stack();
    return reinterpret_cast<uint32_t *>(stack_top);
}

uint32_t *port_stack_get_limit() {
    find_stack();
    return reinterpret_cast<uint32_t *>(stack_limit);
}

void port_boot_info() {}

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

// The host's port serial hook: the process's terminal in raw mode, or its
// standard input as it is. See serial_host.h.
#include "serial_host.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "interrupts_host.h"
#include "py/ovhal.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

namespace {

enum class hook_mode : uint8_t { idle, terminal, stream };

int in_fd = STDIN_FILENO;
int out_fd = STDOUT_FILENO;
hook_mode mode = hook_mode::idle;

// ---- raw mode and its restoration -----------------------------------------------------
// Read by signal handlers, so plain flags and records written before use.

termios saved_termios;
termios raw_termios;
int raw_fd = -1;
volatile sig_atomic_t raw_active;
volatile sig_atomic_t raw_wanted;  // the console runs on the terminal
bool handlers_installed;

constexpr int terminating_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int max_signal = 65;
struct sigaction previous_action[max_signal];

void restore_terminal() {
    if (raw_active == 0) {
        return;
    }
    raw_active = 0;
    // From a background process group tcsetattr would stop us with SIGTTOU.
    struct sigaction ignore = {};
    struct sigaction old_ttou;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &old_ttou);
    tcsetattr(raw_fd, TCSANOW, &saved_termios);
    sigaction(SIGTTOU, &old_ttou, nullptr);
}

void apply_raw() {
    if (raw_wanted != 0 && raw_active == 0 && tcsetattr(raw_fd, TCSANOW, &raw_termios) == 0) {
        raw_active = 1;
    }
}

bool is_fault(int sig) {
    for (int s : fault_signals) {
        if (s == sig) {
            return true;
        }
    }
    return false;
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    restore_terminal();
    // Then the signal takes the course it had before this handler.
    sigaction(sig, &previous_action[sig], nullptr);
    if (!is_fault(sig)) {
        raise(sig);  // delivered when this handler returns
    }
    // A fault happens again at the same instruction and meets that action.
    errno = saved_errno;
}

void on_stop_signal(int sig) {
    int saved_errno = errno;
    bool was_raw = raw_active != 0;
    restore_terminal();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stops here until continued
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigaction(sig, &sa, nullptr);
    if (was_raw) {
        apply_raw();
    }
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    // The shell sets its own terminal modes while a job is stopped.
    raw_active = 0;
    apply_raw();
    errno = saved_errno;
}

void restore_at_exit() { restore_terminal(); }

void install_handler(int sig, void (*handler)(int), bool replace_any) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0) {
        return;
    }
    bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    bool is_ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    // A signal ignored on purpose (nohup) stays ignored; a fault handler
    // already there (a sanitizer's) runs after ours.
    if (is_ignored || (!is_default && !replace_any)) {
        return;
    }
    previous_action[sig] = current;
    struct sigaction sa = {};
    sa.sa_handler = handler;
    // On the alternate stack where the program has one: a fault from an
    // exhausted stack still reaches the handler.
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void install_restore_handlers() {
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    std::atexit(restore_at_exit);
    for (int sig : terminating_signals) {
        install_handler(sig, on_fatal_signal, false);
    }
    for (int sig : fault_signals) {
        install_handler(sig, on_fatal_signal, true);
    }
    install_handler(SIGTSTP, on_stop_signal, false);
    install_handler(SIGCONT, on_continue, false);
}

// True when the terminal can be put into raw mode: it is a terminal and, if
// it is our controlling terminal, we are in its foreground process group.
bool foreground_terminal(int fd) {
    if (isatty(fd) == 0) {
        return false;
    }
    pid_t group = tcgetpgrp(fd);
    return group == -1 || group == getpgrp();
}

bool enter_raw(int fd) {
    if (tcgetattr(fd, &saved_termios) != 0) {
        return false;
    }
    raw_termios = saved_termios;
    cfmakeraw(&raw_termios);
    raw_termios.c_cc[VMIN] = 1;
    raw_termios.c_cc[VTIME] = 0;
    install_restore_handlers();
    raw_fd = fd;
    raw_wanted = 1;
    apply_raw();
    if (raw_active == 0) {
        raw_wanted = 0;
        return false;
    }
    return true;
}

// ---- the terminal's receive buffer ----------------------------------------------------
// Filled by the interrupt thread, emptied by the main thread with interrupts masked.

constexpr uint32_t rx_size = 1024;
uint8_t rx_buf[rx_size];
volatile uint32_t rx_start;
volatile uint32_t rx_len;
volatile bool rx_ended;

void receive_byte(uint8_t b) {
    int interrupt_char = ov_interrupt_char;
    if (interrupt_char >= 0 && b == interrupt_char) {
        // What was typed ahead belongs to the program being stopped.
        rx_start = 0;
        rx_len = 0;
        ov_sched_keyboard_interrupt();
        return;
    }
    rx_buf[(rx_start + rx_len) % rx_size] = b;
    rx_len = rx_len + 1;
}

// The receive interrupt: runs in interrupt context when the terminal has input.
void terminal_rx_handler() {
    uint32_t room = rx_size - rx_len;
    if (room == 0) {
        host_interrupts_watch_enable(false);  // resumed once the console has read some
        return;
    }
    uint8_t buf[256];
    ssize_t n = read(in_fd, buf, room < sizeof(buf) ? room : sizeof(buf));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        rx_ended = true;  // end of file, or the terminal hung up
        host_interrupts_watch(-1, nullptr);
    } else {
        for (ssize_t i = 0; i < n; ++i) {
            receive_byte(buf[i]);
        }
        if (rx_len == rx_size) {
            host_interrupts_watch_enable(false);
        }
    }
    port_wake_main_task();
}

// ---- standard input as it is ------------------------------------------------------

int lookahead = -1;
bool stream_ended;

// Read one byte if one is waiting, without ever waiting for it.
void stream_fill() {
    if (lookahead >= 0) {
        return;
    }
    pollfd p = {in_fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready <= 0) {
        stream_ended = ready < 0 && errno != EINTR;
        return;
    }
    uint8_t b;
    ssize_t n = read(in_fd, &b, 1);
    if (n == 1) {
        stream_ended = false;
        int interrupt_char = ov_interrupt_char;
        if (interrupt_char >= 0 && b == interrupt_char) {
            ov_sched_keyboard_interrupt();
        } else {
            lookahead = b;
        }
    } else {
        stream_ended = !(n < 0 && (errno == EINTR || errno == EAGAIN));
    }
}

void start() {
    if (mode != hook_mode::idle) {
        return;
    }
    rx_start = 0;
    rx_len = 0;
    rx_ended = false;
    lookahead = -1;
    stream_ended = false;
    if (foreground_terminal(in_fd) && enter_raw(in_fd)) {
        mode = hook_mode::terminal;
        host_idle_watch(-1);
        host_interrupts_watch(in_fd, terminal_rx_handler);
        host_interrupts_start();
    } else {
        mode = hook_mode::stream;
        host_idle_watch(in_fd);
    }
}

}  // namespace

void serial_host_use_fds(int new_in_fd, int new_out_fd) {
    serial_host_stop();
    in_fd = new_in_fd;
    out_fd = new_out_fd;
    start();
}

void serial_host_stop() {
    // Masked, so no receive handler is running; it is not called again after.
    ov_hal_disable_irq();
    if (mode == hook_mode::terminal) {
        host_interrupts_watch(-1, nullptr);
    }
    mode = hook_mode::idle;
    rx_start = 0;
    rx_len = 0;
    ov_hal_enable_irq();
    raw_wanted = 0;
    restore_terminal();
    host_idle_watch(-1);
    in_fd = STDIN_FILENO;
    out_fd = STDOUT_FILENO;
    lookahead = -1;
}

bool serial_host_raw_active() { return raw_active != 0; }

void port_serial_early_init() { start(); }

void port_serial_init() { start(); }

bool port_serial_connected() { return true; }

uint32_t port_serial_bytes_available() {
    start();
    switch (mode) {
        case hook_mode::terminal:
            return rx_len;
        case hook_mode::stream:
            stream_fill();
            return lookahead >= 0 ? 1 : 0;
        default:
            return 0;
    }
}

char port_serial_read() {
    start();
    if (mode == hook_mode::stream) {
        stream_fill();
        int c = lookahead;
        lookahead = -1;
        return char(c);
    }
    ov_hal_disable_irq();
    if (rx_len == 0) {
        ov_hal_enable_irq();
        return char(0xff);
    }
    bool was_full = rx_len == rx_size;
    uint8_t c = rx_buf[rx_start];
    rx_start = (rx_start + 1) % rx_size;
    rx_len = rx_len - 1;
    ov_hal_enable_irq();
    if (was_full && !rx_ended) {
        host_interrupts_watch_enable(true);
    }
    return char(c);
}

bool port_serial_input_ended() {
    start();
    switch (mode) {
        case hook_mode::terminal:
            return rx_ended && rx_len == 0;
        case hook_mode::stream:
            stream_fill();
            return lookahead < 0 && stream_ended;
        default:
            return false;
    }
}

void port_serial_discard_input() {
    ov_hal_disable_irq();
    rx_start = 0;
    rx_len = 0;
    ov_hal_enable_irq();
    lookahead = -1;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    while (length > 0) {
        ssize_t n = write(out_fd, text, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a closed console drops output, as on the board
        }
        text += n;
        length -= uint32_t(n);
    }
}

// Restores a raw terminal before the process image is replaced (a simulated reset).
void serial_host_before_reset() { restore_terminal(); }

// The host's interrupt controller, real-time counter and sleep. Interrupt
// handlers run on one thread, each under the interrupt lock; the main thread
// sleeps on a wake pipe. See interrupts_host.h.
#include "interrupts_host.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/tick.h"

volatile uint32_t system_ticks;

namespace {

constexpr int64_t ns_per_ms = 1000000;
constexpr int64_t ns_per_s = 1000000000;
constexpr int64_t tick_ns = ns_per_s / SUPERVISOR_TICKS_PER_SECOND;
// A sleep with no alarm still ends this often, so a wake-up that never comes
// costs a delay, not a hang.
constexpr int64_t idle_cap_ns = 100 * ns_per_ms;

pthread_mutex_t irq_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local bool is_interrupt_thread;

pthread_once_t pipes_once = PTHREAD_ONCE_INIT;
int control_pipe[2] = {-1, -1};  // pokes the interrupt thread: its settings changed
int wake_pipe[2] = {-1, -1};     // ends the main thread's sleep

pthread_t interrupt_thread;
std::atomic<bool> running{false};
std::atomic<bool> stop_requested{false};
std::atomic<int> watch_fd{-1};
std::atomic<void (*)()> watch_handler{nullptr};
std::atomic<bool> watch_enabled{true};
std::atomic<int> idle_fd{-1};
std::atomic<bool> periodic_tick{false};
std::atomic<int64_t> alarm_ns{-1};  // since start-up; -1: none
std::atomic<int64_t> start_ns{0};
// Waits measuring time by system_ticks; while there are none the system tick
// is counted when the thread wakes anyway (the count is the same, it only
// arrives in larger steps), which keeps an idle host process idle.
std::atomic<int> systick_watchers{0};
constexpr int64_t systick_idle_step_ns = 100 * ns_per_ms;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

int64_t since_start_ns() {
    int64_t start = start_ns.load();
    if (start == 0) {
        int64_t now = monotonic_ns();
        if (start_ns.compare_exchange_strong(start, now)) {
            start = now;
        }
    }
    return monotonic_ns() - start;
}

void make_pipes() {
    if (pipe2(control_pipe, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        _exit(71);  // no descriptors at start-up: nothing sensible can follow
    }
}

void ensure_pipes() { pthread_once(&pipes_once, make_pipes); }

void poke(int fd) {
    char b = 1;
    // A full pipe already holds a wake-up.
    while (write(fd, &b, 1) < 0 && errno == EINTR) {
    }
}

void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

timespec to_timespec(int64_t ns) {
    if (ns < 0) {
        ns = 0;
    }
    return timespec{time_t(ns / ns_per_s), long(ns % ns_per_s)};
}

void *interrupt_thread_main(void *) {
    // Signals belong to the main thread (the terminal's restore handlers,
    // the simulated board's reset button and fault requests).
    sigset_t async;
    sigemptyset(&async);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE, SIGWINCH, SIGUSR1, SIGUSR2}) {
        sigaddset(&async, s);
    }
    pthread_sigmask(SIG_BLOCK, &async, nullptr);
    is_interrupt_thread = true;

    int64_t next_systick = since_start_ns() + ns_per_ms;
    int64_t next_tick = (since_start_ns() / tick_ns + 1) * tick_ns;
    while (!stop_requested.load()) {
        int64_t now = since_start_ns();
        int64_t timeout = systick_watchers.load() > 0 ? next_systick - now : systick_idle_step_ns;
        bool ticking = periodic_tick.load();
        if (ticking && next_tick - now < timeout) {
            timeout = next_tick - now;
        }
        pollfd fds[2] = {{control_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
        int fd = watch_enabled.load() ? watch_fd.load() : -1;
        fds[1].fd = fd;
        timespec ts = to_timespec(timeout);
        int ready = ppoll(fds, 2, &ts, nullptr);

        pthread_mutex_lock(&irq_lock);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            drain(control_pipe[0]);
        }
        // The watch may have changed while waiting; it cannot change while the lock is held.
        bool still_watched = fd == watch_fd.load() && watch_enabled.load();
        if (ready > 0 && fd >= 0 && still_watched && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            void (*handler)() = watch_handler.load();
            if (handler != nullptr) {
                handler();
            }
        }
        now = since_start_ns();
        if (now >= next_systick) {
            int64_t n = (now - next_systick) / ns_per_ms + 1;
            system_ticks = system_ticks + uint32_t(n);
            next_systick += n * ns_per_ms;
        }
        // Read again under the lock: once port_disable_tick has returned (it
        // runs masked), no tick follows.
        if (periodic_tick.load()) {
            if (now >= next_tick) {
                supervisor_tick();
                next_tick = (now / tick_ns + 1) * tick_ns;
            }
        } else {
            next_tick = (now / tick_ns + 1) * tick_ns;
        }
        pthread_mutex_unlock(&irq_lock);
    }
    return nullptr;
}

}  // namespace

void host_rtc_read(uint32_t *seconds, uint32_t *subseconds) {
    int64_t ns = since_start_ns();
    *seconds = uint32_t(ns / ns_per_s);
    *subseconds = uint32_t((ns % ns_per_s) * 4096 / ns_per_s);
}

void host_rtc_advance(int64_t ns) {
    since_start_ns();
    start_ns -= ns;
    port_wake_main_task();
}

void host_interrupts_start() {
    ensure_pipes();
    since_start_ns();
    if (running.exchange(true)) {
        return;
    }
    stop_requested = false;
    if (pthread_create(&interrupt_thread, nullptr, interrupt_thread_main, nullptr) != 0) {
        running = false;
        _exit(71);
    }
}

void host_interrupts_stop() {
    if (!running.load()) {
        return;
    }
    stop_requested = true;
    poke(control_pipe[1]);
    pthread_join(interrupt_thread, nullptr);
    running = false;
    watch_fd = -1;
    watch_handler = nullptr;
    watch_enabled = true;
}

bool host_interrupts_running() { return running.load(); }

void host_interrupts_watch(int fd, void (*handler)()) {
    ensure_pipes();
    watch_handler = handler;
    watch_fd = fd;
    watch_enabled = true;
    poke(control_pipe[1]);
}

void host_interrupts_watch_enable(bool enabled) {
    if (watch_enabled.exchange(enabled) != enabled) {
        poke(control_pipe[1]);
    }
}

void host_idle_watch(int fd) { idle_fd = fd; }

void host_irq_lock() { pthread_mutex_lock(&irq_lock); }

void host_irq_unlock() { pthread_mutex_unlock(&irq_lock); }

bool cpu_interrupt_active() { return is_interrupt_thread; }

// ---- port time operations ------------------------------------------------------------

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint32_t seconds;
    uint32_t subseconds;
    host_rtc_read(&seconds, &subseconds);
    if (subticks != nullptr) {
        *subticks = uint8_t((subseconds % 4) * 8);
    }
    return uint64_t(seconds) * SUPERVISOR_TICKS_PER_SECOND + subseconds / 4;
}

void port_enable_tick() {
    periodic_tick = true;
    host_interrupts_start();
    poke(control_pipe[1]);
}

void port_disable_tick() { periodic_tick = false; }

void port_interrupt_after_ticks(uint32_t ticks) {
    // The alarm is the end of the next sleep; the main thread keeps it itself.
    alarm_ns = since_start_ns() + int64_t(ticks) * tick_ns;
}

void port_idle_until_interrupt() {
    if (background_callback_pending()) {
        return;
    }
    ensure_pipes();
    int64_t timeout = idle_cap_ns;
    int64_t alarm = alarm_ns.load();
    if (alarm >= 0) {
        int64_t left = alarm - since_start_ns();
        if (left < timeout) {
            timeout = left;
        }
    }
    if (timeout > 0) {
        pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {idle_fd.load(), POLLIN, 0}};
        timespec ts = to_timespec(timeout);
        ppoll(fds, 2, &ts, nullptr);
    }
    drain(wake_pipe[0]);
    if (alarm >= 0 && since_start_ns() >= alarm) {
        alarm_ns.compare_exchange_strong(alarm, -1);
    }
}

void port_wake_main_task() {
    ensure_pipes();
    poke(wake_pipe[1]);
}

void port_background_task() {}

// ---- the vendor library's system tick and delay -------------------------------------

void sdk_delay_us(uint32_t us) {
    host_interrupts_start();
    uint32_t whole_ms = us / 1000;
    if (whole_ms == 0) {
        int64_t end = since_start_ns() + int64_t(us) * 1000;
        while (since_start_ns() < end) {
        }
        return;
    }
    // Whole milliseconds by the system tick (one more, as the current one has
    // partly gone). The count may lag until the thread has seen the watcher:
    // its first step is the catch-up, so counting starts after it.
    ++systick_watchers;
    poke(control_pipe[1]);
    uint32_t seen = system_ticks;
    while (system_ticks == seen) {
    }
    uint32_t start = system_ticks;
    while (system_ticks - start <= whole_ms) {
    }
    --systick_watchers;
}

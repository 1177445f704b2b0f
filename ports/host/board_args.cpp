// The simulated board's command line, reset button and fault injector (see
// board_args.h).
#include "board_args.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "flash_host.h"
#include "port_host.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"

// The board's failed-assertion handler (supervisor/main.cpp).
extern "C" [[noreturn]] void __assert_func(const char *file, int line, const char *func, const char *expr);

namespace {

constexpr char default_drive[] = "lumaro_drive.img";

[[noreturn]] void usage() {
    fputs("usage: lumaro [--drive FILE] [--reset-at-boot]\n"
          "  --drive FILE     keep the board's drive in FILE (default lumaro_drive.img)\n"
          "  --reset-at-boot  press reset once in the first boot window (safe mode)\n"
          "  SIGUSR1 presses the reset button\n",
          stderr);
    exit(2);
}

void on_reset_button(int sig) {
    (void)sig;
    reset_cpu();
}

// The first light of the status LED after power-up is the boot window's
// blink: that is when the user presses reset.
void press_reset_in_boot_window(bool claimed, bool on) {
    if (claimed && on) {
        port_host_set_led_observer(nullptr);
        raise(SIGUSR1);
    }
}

enum class fault_kind : uint8_t { none, ill, segv, assertion, nlr, stack };

// What a stack overrun does to the guard word at the stack's limit. Out of a
// sanitizer's view: that far down it may see left-over red zones.
__attribute__((no_sanitize_address)) void overwrite_stack_guard() {
    *reinterpret_cast<volatile uint32_t *>(port_stack_get_limit()) = 0;
}
fault_kind armed_fault = fault_kind::none;

void on_fault_request(int sig) {
    (void)sig;
    switch (armed_fault) {
        case fault_kind::ill:
            __builtin_trap();
        case fault_kind::segv:
            *static_cast<volatile int *>(nullptr) = 1;
            break;
        case fault_kind::assertion:
            __assert_func(__FILE__, __LINE__, __func__, "fault requested");
        case fault_kind::stack:
            overwrite_stack_guard();
            break;
        case fault_kind::nlr:
            // Every handler forgotten: the jump finds none.
            OV_STATE_THREAD(nlr_top) = nullptr;
            nlr_jump(nullptr);
        case fault_kind::none:
            break;
    }
}

void arm_fault_injector() {
    const char *kind = getenv("LUMARO_TEST_FAULT");
    if (kind == nullptr) {
        return;
    }
    static constexpr struct {
        const char *name;
        fault_kind kind;
    } kinds[] = {{"ill", fault_kind::ill},
                 {"segv", fault_kind::segv},
                 {"assert", fault_kind::assertion},
                 {"nlr", fault_kind::nlr},
                 {"stack", fault_kind::stack}};
    for (const auto &k : kinds) {
        if (strcmp(kind, k.name) == 0) {
            armed_fault = k.kind;
        }
    }
    if (armed_fault == fault_kind::none) {
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_fault_request;
    sa.sa_flags = SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
}

}  // namespace

void port_host_board_args(int argc, char **argv) {
    const char *drive = default_drive;
    bool reset_at_boot = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--drive") == 0 && i + 1 < argc) {
            drive = argv[++i];
        } else if (strcmp(argv[i], "--reset-at-boot") == 0) {
            reset_at_boot = true;
        } else {
            usage();
        }
    }
    // Read before the port takes the word (and removes it from the environment).
    bool power_up = getenv("LUMARO_SAVED_WORD") == nullptr;
    if (!flash_host_open(drive)) {
        fprintf(stderr, "lumaro: cannot open the drive file %s\n", drive);
        exit(1);
    }
    supervisor_flash_init();

    struct sigaction sa = {};
    sa.sa_handler = on_reset_button;
    sa.sa_flags = SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    if (reset_at_boot && power_up) {
        port_host_set_led_observer(press_reset_in_boot_window);
    }
    arm_fault_injector();
}

// Unit tests of safe mode: the explanation of every reason, the saved word
// written before a reset and taken by the next boot (also across a real
// simulated reset, which restarts this test program), the halt for a fault
// inside a fault safe mode, and the one-second reset window with its LED.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "interrupts_host.h"
#include "ov_test_env.h"
#include "port_host.h"
#include "serial_host.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"
#include "supervisor/status_led.h"
#include "supervisor/tick.h"
#include "ov_test_reset.h"

namespace {

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, size_t(n));
    }
    return text;
}

class safe_mode : public testing::Test {
protected:
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    void SetUp() override {
        ov_test_vm_start();
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        serial_host_use_fds(in_pipe[0], out_pipe[1]);
        set_safe_mode(SAFE_MODE_NONE);
        port_set_saved_word(0);
        port_host_set_boot_button(false);
    }
    void TearDown() override {
        serial_host_stop();
        host_interrupts_stop();
        set_safe_mode(SAFE_MODE_NONE);
        port_set_saved_word(0);
        port_host_set_boot_button(false);
        port_host_set_led_observer(nullptr);
        for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1]}) {
            close(fd);
        }
        ov_test_vm_stop();
    }
    std::string output() { return drain(out_pipe[0]); }
};

TEST_F(safe_mode, every_reason_has_its_explanation) {
    const std::string crash = "Lumaro core code crashed hard. Whoops!\r\n";
    const std::string issue =
        std::string("\r\nPlease file an issue with your program at ") + LUMARO_ISSUES_URL + ".";
    const struct {
        int reason;
        std::string text;
    } cases[] = {
        {1, "Power dipped. Make sure you are providing enough power."},
        {2, crash + "Failed to write internal flash." + issue},
        {3, crash + "Heap allocation when VM not running." + issue},
        {4, crash + "Hard fault: memory access or instruction error." + issue},
        {5, crash + "Interrupt error." + issue},
        {6, crash + "Unknown reason." + issue},
        {7, crash + "NLR jump failed. Likely memory corruption." + issue},
        {8, "LUMARO drive could not be found or created."},
        {9, crash + "Unable to allocate to the heap." + issue},
        {10, "The `microcontroller` module was used to boot into safe mode."},
        {11, "Error in safemode.py."},
        {12, crash + "Third-party firmware fatal error." + issue},
        {13, "Stack overflow. Increase stack size."},
        {14, "Boot device must be first (interface #0)."},
        {15, "USB devices need more endpoints than are available."},
        {16, "USB devices specify too many interface names."},
        {17, "You pressed the reset button during boot."},
        {18, "Internal watchdog timer expired."},
        {19, crash + "Unknown reason." + issue},
        {200, crash + "Unknown reason." + issue},
    };
    for (const auto &c : cases) {
        print_safe_mode_message(safe_mode_t(c.reason));
        EXPECT_EQ(output(), "\r\nYou are in safe mode because:\r\n" + c.text + "\r\nPress reset to exit safe mode.\r\n")
            << "reason " << c.reason;
    }
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(output(), "");
}

TEST_F(safe_mode, a_fault_resets_with_the_reason_unless_already_in_a_fault_mode) {
    static constexpr struct {
        safe_mode_t current;
        safe_mode_t reason;
        bool halts;
    } cases[] = {
        {SAFE_MODE_NONE, SAFE_MODE_HARD_FAULT, false},
        {SAFE_MODE_BROWNOUT, SAFE_MODE_NLR_JUMP_FAIL, false},
        {SAFE_MODE_USER, SAFE_MODE_PROGRAMMATIC, true},
        {SAFE_MODE_HARD_FAULT, SAFE_MODE_HARD_FAULT, true},
        {SAFE_MODE_HARD_FAULT, SAFE_MODE_BROWNOUT, false},
    };
    for (const auto &c : cases) {
        set_safe_mode(c.current);
        port_set_saved_word(0);
        int r = reset_caused_by([&] { reset_into_safe_mode(c.reason); });
        EXPECT_EQ(r, c.halts ? caused_halt : caused_reset) << int(c.current) << " then " << int(c.reason);
        EXPECT_EQ(port_get_saved_word(), c.halts ? 0u : 0xad0000afu | (uint32_t(c.reason) << 8));
    }
    safe_mode_on_next_reset(SAFE_MODE_USER);
    EXPECT_EQ(port_get_saved_word(), 0xad0011afu);
}

TEST_F(safe_mode, the_next_boot_takes_a_saved_reason_once) {
    port_set_saved_word(safe_mode_saved_word(SAFE_MODE_PROGRAMMATIC));
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(port_get_saved_word(), 0xad0000afu);  // the boot after that is normal

    // A word without the guard is no reason; the button in the window is one.
    set_safe_mode(SAFE_MODE_NONE);
    port_set_saved_word(0x12340aff);
    port_host_set_boot_button(true);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_USER);
    EXPECT_EQ(port_get_saved_word(), 0xad0011afu);
    EXPECT_FALSE(port_host_status_led().claimed);
}

struct led_event_t {
    uint64_t at_ms;
    bool claimed;
    bool on;
    uint32_t saved_word;
};
std::vector<led_event_t> led_events;

TEST_F(safe_mode, the_reset_window_blinks_yellow_for_one_second) {
    led_events.clear();
    port_host_set_led_observer([](bool claimed, bool on) {
        led_events.push_back({supervisor_ticks_ms64(), claimed, on, port_get_saved_word()});
    });
    new_status_color(SAFE_MODE);  // whatever colour was last asked for, the window starts from it
    port_set_saved_word(0x5a5a5a5a);
    // Time runs five times faster, so the second passes in about 200 ms.
    std::atomic<bool> done{false};
    std::thread fast_clock([&] {
        while (!done.load()) {
            host_rtc_advance(4 * 1000000);
            usleep(1000);
        }
    });
    uint64_t start = supervisor_ticks_ms64();
    safe_mode_t reason = wait_for_safe_mode_reset();
    uint64_t took = supervisor_ticks_ms64() - start;
    done = true;
    fast_clock.join();

    EXPECT_EQ(reason, SAFE_MODE_NONE);
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 1600u);
    EXPECT_EQ(port_get_saved_word(), 0x5a5a5a5au);  // the word of before the window is back
    ASSERT_FALSE(led_events.empty());
    EXPECT_FALSE(led_events.back().claimed);  // released at the end
    // Four yellow flashes, one per quarter second.
    std::vector<uint64_t> flashes;
    for (size_t i = 0; i < led_events.size(); ++i) {
        const led_event_t &e = led_events[i];
        EXPECT_EQ(e.saved_word, 0xad0011afu) << "a reset now means safe mode";
        if (e.claimed && e.on && (i == 0 || !led_events[i - 1].on)) {
            flashes.push_back(e.at_ms - led_events.front().at_ms);
        }
    }
    // Each flash starts within the lit half of its quarter second (a busy
    // machine may see an edge a little late).
    ASSERT_EQ(flashes.size(), 4u);
    for (size_t i = 0; i < flashes.size(); ++i) {
        EXPECT_GE(flashes[i] + 5, 250 * i) << "flash " << i;
        EXPECT_LT(flashes[i], 250 * i + 125) << "flash " << i;
    }
    EXPECT_EQ(current_status_color(), BLACK);
}

TEST_F(safe_mode, the_status_led_follows_colour_and_brightness) {
    set_status_brightness(255);
    new_status_color(BLACK);
    status_led_init();
    EXPECT_TRUE(port_host_status_led().claimed);
    EXPECT_FALSE(port_host_status_led().on);
    new_status_color(EXCEPTION);
    EXPECT_TRUE(port_host_status_led().on);
    set_status_brightness(0);  // every channel scales to nothing
    EXPECT_FALSE(port_host_status_led().on);
    EXPECT_EQ(get_status_brightness(), 0);
    set_status_brightness(6);  // 0x30 * 6 / 255 = 1: still lit
    EXPECT_TRUE(port_host_status_led().on);
    set_status_brightness(5);  // 0x30 * 5 / 255 = 0
    EXPECT_FALSE(port_host_status_led().on);
    set_status_brightness(255);
    status_led_deinit();
    EXPECT_FALSE(port_host_status_led().claimed);
    new_status_color(ALL_DONE);  // remembered while released ...
    EXPECT_FALSE(port_host_status_led().on);
    status_led_init();  // ... and applied by the next init
    EXPECT_TRUE(port_host_status_led().on);
    status_led_deinit();
}

// The saved word across a real simulated reset: a child copy of this program
// asks for safe mode and resets; the program starts again from the beginning
// and its boot check must find the reason.
TEST(safe_mode_reset, child_side) {
    if (getenv("LUMARO_TEST_RESET_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of saved_word_survives_a_simulated_reset";
    }
    if (getenv("LUMARO_SAVED_WORD") == nullptr) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
        reset_cpu();
    }
    safe_mode_t reason = wait_for_safe_mode_reset();
    bool handed_over = getenv("LUMARO_SAVED_WORD") == nullptr;
    _exit(reason == SAFE_MODE_PROGRAMMATIC && handed_over ? 42 : 1);
}

TEST(safe_mode_reset, saved_word_survives_a_simulated_reset) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LUMARO_TEST_RESET_CHILD", "1", 1);
        unsetenv("LUMARO_SAVED_WORD");
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        char filter[] = "--gtest_filter=safe_mode_reset.child_side";
        char *argv[] = {self, filter, nullptr};
        execv(self, argv);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace

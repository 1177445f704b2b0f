// The run loop's choices that depend only on their inputs: what follows a run
// of code.py (run again at once, wait, or the REPL; whether a next-code
// configuration survives), and the interpreter's memory sizes from the
// settings file with their fallbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "ov_test_drive.h"
#include "ov_test_env.h"
#include "py/ovstate.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/filesystem.h"
#include "supervisor/port_heap.h"
#include "supervisor/run_cycle.h"
#include "supervisor/run_state.h"
#include "supervisor/settings.h"

namespace {

constexpr uint8_t RELOAD_ON_SUCCESS = SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
constexpr uint8_t RELOAD_ON_ERROR = SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
constexpr uint8_t ON_SUCCESS = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
constexpr uint8_t ON_ERROR = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
constexpr uint8_t ON_RELOAD = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
constexpr uint8_t NEW = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

TEST(run_decision, follows_the_return_code_the_reason_and_the_options) {
    struct {
        int return_code;
        supervisor_run_reason_t reason;
        uint8_t options;
        bool reload_now;
        bool skip_wait;
        uint8_t situation;
    } cases[] = {
        // A normal end waits, unless the configuration asks for a reload.
        {PYEXEC_NORMAL_EXIT, RUN_REASON_STARTUP, 0, false, false, NEW | ON_SUCCESS},
        {PYEXEC_NORMAL_EXIT, RUN_REASON_STARTUP, RELOAD_ON_SUCCESS, true, true, NEW | ON_SUCCESS},
        {PYEXEC_NORMAL_EXIT, RUN_REASON_STARTUP, RELOAD_ON_ERROR, false, false, NEW | ON_SUCCESS},
        // An error likewise, with its own option; deep sleep never reloads.
        {PYEXEC_EXCEPTION, RUN_REASON_STARTUP, 0, false, false, NEW | ON_ERROR},
        {PYEXEC_EXCEPTION, RUN_REASON_STARTUP, RELOAD_ON_ERROR, true, true, NEW | ON_ERROR},
        {PYEXEC_EXCEPTION, RUN_REASON_STARTUP, RELOAD_ON_SUCCESS, false, false, NEW | ON_ERROR},
        {PYEXEC_DEEP_SLEEP, RUN_REASON_STARTUP, RELOAD_ON_ERROR, false, false, NEW | ON_ERROR},
        // supervisor.reload() and CTRL-D reload at once; an auto-reload waits
        // in the loop for the write burst to end.
        {PYEXEC_RELOAD, RUN_REASON_SUPERVISOR_RELOAD, 0, true, true, NEW | ON_RELOAD},
        {PYEXEC_RELOAD, RUN_REASON_REPL_RELOAD, 0, true, true, NEW | ON_RELOAD},
        {PYEXEC_RELOAD, RUN_REASON_AUTO_RELOAD, 0, false, false, NEW | ON_RELOAD},
        // sys.exit() goes to the REPL without waiting, whatever the options.
        {PYEXEC_FORCED_EXIT, RUN_REASON_STARTUP, 0, false, true, NEW | ON_ERROR},
        {PYEXEC_FORCED_EXIT | 3, RUN_REASON_STARTUP, RELOAD_ON_ERROR | RELOAD_ON_SUCCESS, false, true,
         NEW | ON_ERROR},
    };
    for (const auto &c : cases) {
        run_decision_t d = supervisor_run_decision(c.return_code, c.reason, c.options);
        SCOPED_TRACE(testing::Message() << "return code 0x" << std::hex << c.return_code << " reason "
                                        << int(c.reason) << " options 0x" << int(c.options));
        EXPECT_EQ(d.reload_now, c.reload_now);
        EXPECT_EQ(d.skip_wait, c.skip_wait);
        EXPECT_EQ(d.situation, c.situation);
    }
}

TEST(run_decision, a_configuration_survives_only_the_ends_it_sticks_to) {
    auto situation_of = [](int return_code) {
        return supervisor_run_decision(return_code, RUN_REASON_STARTUP, 0).situation;
    };
    // Without sticky options: used for one run. Made during the run (NEWLY_SET
    // still set): kept for the next, however the run ended.
    for (int rc : {PYEXEC_NORMAL_EXIT, PYEXEC_EXCEPTION, PYEXEC_RELOAD}) {
        EXPECT_FALSE(supervisor_next_code_kept(0, situation_of(rc))) << rc;
        EXPECT_TRUE(supervisor_next_code_kept(NEW, situation_of(rc))) << rc;
    }
    EXPECT_TRUE(supervisor_next_code_kept(ON_SUCCESS, situation_of(PYEXEC_NORMAL_EXIT)));
    EXPECT_FALSE(supervisor_next_code_kept(ON_SUCCESS, situation_of(PYEXEC_EXCEPTION)));
    EXPECT_TRUE(supervisor_next_code_kept(ON_ERROR, situation_of(PYEXEC_EXCEPTION)));
    EXPECT_FALSE(supervisor_next_code_kept(ON_ERROR | RELOAD_ON_ERROR, situation_of(PYEXEC_NORMAL_EXIT)));
    EXPECT_TRUE(supervisor_next_code_kept(ON_RELOAD, situation_of(PYEXEC_RELOAD)));
    // A reload noticed during the wait adds its bit to a normal end.
    EXPECT_TRUE(supervisor_next_code_kept(ON_RELOAD, situation_of(PYEXEC_NORMAL_EXIT) | ON_RELOAD));
}

class vm_memory : public ::testing::Test {
protected:
    void SetUp() override {
        ov_test_drive_start();
        ov_test_vm_start();
    }
    void TearDown() override {
        ov_test_vm_stop();
        ov_test_drive_forget();
    }
    void write_settings(const char *text) { ov_test_drive_write(SETTINGS_PATH, text); }
};

TEST_F(vm_memory, sizes_come_from_the_settings_file_outside_safe_mode) {
    struct {
        const char *settings;
        safe_mode_t safe_mode;
        size_t size;
    } cases[] = {
        {"", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = 65536\n", SAFE_MODE_NONE, 65536},
        {"LUMARO_HEAP_START_SIZE = 0x4000  # hex\n", SAFE_MODE_NONE, 16384},
        {"LUMARO_HEAP_START_SIZE = 0\n", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = -4096\n", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = 63\n", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = 64\n", SAFE_MODE_NONE, 64},
        {"LUMARO_HEAP_START_SIZE = 64k\n", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = \"65536\"\n", SAFE_MODE_NONE, 8192},
        {"[table]\nLUMARO_HEAP_START_SIZE = 65536\n", SAFE_MODE_NONE, 8192},
        {"LUMARO_HEAP_START_SIZE = 65536\n", SAFE_MODE_USER, 8192},
        {"LUMARO_HEAP_START_SIZE = 65536\n", SAFE_MODE_HARD_FAULT, 8192},
    };
    for (const auto &c : cases) {
        write_settings(c.settings);
        testing::internal::CaptureStdout();
        size_t size = supervisor_vm_size_setting("LUMARO_HEAP_START_SIZE", 8192, SUPERVISOR_VM_HEAP_MIN, c.safe_mode);
        std::string report = testing::internal::GetCapturedStdout();
        EXPECT_EQ(size, c.size) << c.settings;
        // Only a malformed value is reported; a missing or refused one is not.
        bool malformed = std::strstr(c.settings, "64k") != nullptr || std::strchr(c.settings, '"') != nullptr;
        EXPECT_EQ(!report.empty(), malformed && c.safe_mode == SAFE_MODE_NONE) << c.settings << report;
    }
}

TEST_F(vm_memory, a_size_the_port_heap_cannot_give_falls_back_to_the_default) {
    size_t size = 512 * 1024 * 1024;
    void *block = supervisor_vm_allocate(&size, 2048);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 2048u);
    port_free(block);

    size = 4096;
    block = supervisor_vm_allocate(&size, 2048);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 4096u);
    port_free(block);

    // Neither fits: null, and the board resets into safe mode.
    size = 512 * 1024 * 1024;
    EXPECT_EQ(supervisor_vm_allocate(&size, 256 * 1024 * 1024), nullptr);
}

}  // namespace

// The wait's LED pattern, walked as the wait loop walks it (each step sleeps
// its full time): `blinks` flashes of 100 ms every 400 ms, five seconds dark,
// then the same again.
TEST(blink, flashes_then_five_seconds_dark_then_again) {
    for (uint32_t blinks : {1u, 2u, 3u}) {
        std::string timeline;  // one entry per change: "+t" lit, "-t" dark, "@t" restart
        uint64_t t = 0;
        uint64_t elapsed = 0;
        int lit = -1;
        for (int i = 0; i < 40 && t <= 2 * (blinks * 400 + 5000); ++i) {
            blink_step_t step = supervisor_blink_step(elapsed, blinks);
            if (step.restart) {
                timeline += "@" + std::to_string(t) + " ";
                elapsed = 0;
                lit = -1;
                continue;
            }
            if (int(step.led_on) != lit) {
                timeline += (step.led_on ? "+" : "-") + std::to_string(t) + " ";
                lit = step.led_on;
            }
            // A step that does not sleep is looked at again a moment later.
            uint64_t passed = step.sleep_ms > 0 ? step.sleep_ms : 1;
            t += passed;
            elapsed += passed;
        }
        std::string one;
        for (uint32_t k = 0; k < blinks; ++k) {
            one += "+" + std::to_string(400 * k) + " -" + std::to_string(400 * k + 100) + " ";
        }
        // The dark pause ends exactly at period + 5000 (a zero sleep there), and
        // the next look, a moment later, restarts the pattern.
        uint64_t cycle = blinks * 400 + 5000 + 1;
        std::string again;
        for (uint32_t k = 0; k < blinks; ++k) {
            again += "+" + std::to_string(cycle + 400 * k) + " -" + std::to_string(cycle + 400 * k + 100) + " ";
        }
        EXPECT_EQ(timeline.substr(0, one.size()), one) << blinks;
        EXPECT_NE(timeline.find("@" + std::to_string(cycle) + " " + again), std::string::npos)
            << blinks << ": " << timeline;
    }
}

// Entering the pattern part-way (a key woke the loop early) sleeps only to
// the next change.
TEST(blink, a_step_in_the_middle_sleeps_to_the_next_change) {
    struct {
        uint64_t elapsed;
        uint32_t blinks;
        bool on, restart;
        uint64_t sleep;
    } cases[] = {
        {50, 1, true, false, 50},   {99, 2, true, false, 1},     {100, 2, false, false, 300},
        {250, 2, false, false, 150}, {450, 2, true, false, 50},  {800, 2, false, false, 5000},
        {3000, 2, false, false, 2800}, {5800, 2, false, false, 0}, {5801, 2, false, true, 0},
        {1150, 3, false, false, 50}, {1250, 3, false, false, 4950},
    };
    for (const auto &c : cases) {
        blink_step_t s = supervisor_blink_step(c.elapsed, c.blinks);
        EXPECT_EQ(s.led_on, c.on) << c.elapsed << "/" << c.blinks;
        EXPECT_EQ(s.restart, c.restart) << c.elapsed << "/" << c.blinks;
        EXPECT_EQ(s.sleep_ms, c.sleep) << c.elapsed << "/" << c.blinks;
    }
}

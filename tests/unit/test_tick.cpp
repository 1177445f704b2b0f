// Unit tests of the supervisor's time base, the background-callback queue and
// reload timing. The host's counter can be moved forward (host_rtc_advance),
// so the auto-reload delay is tested without waiting for it; the periodic
// tick, the system tick and the delay run on real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "interrupts_host.h"
#include "ov_test_env.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovhal.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/reload.h"
#include "supervisor/tick.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Returns fractional milliseconds of real time from the standard steady clock, so a 200 us wait
// reads as about 0.2 instead of rounding down to 0.
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Being 64-bit makes the product in advance_ms 64-bit too; moving the clock almost to its 32-bit
// wrap takes about 4.29e15 ns.
constexpr int64_t ns_per_ms = 1000000;

// OV_OBJ_NULL means nothing is pending. The tests compare the result by identity with the
// exception objects kept in the VM state.
ov_obj_t pending() { return OV_STATE_THREAD(ov_pending_exception); }

// Each test gets a fresh VM, but the callback records and counters below are globals that outlive
// it. TearDown therefore has to leave the tick off, the queue empty and no exception pending for
// the next test.
class tick : public testing::Test {
protected:
    void SetUp() override {
        ov_test_vm_start();
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    }
    void TearDown() override {
        // Enabling is counted, so a test may end with users left over. Each pass removes one until
        // the count is 0.
        while (supervisor_tick_enable_count() > 0) {
            supervisor_disable_tick();
        }
        // Handlers can queue callbacks and set the pending exception, so interrupts stop before
        // both are cleared. The VM goes last because the steps above still use its state.
        host_interrupts_stop();
        background_callback_reset();
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
        ov_test_vm_stop();
    }
};

TEST_F(tick, the_counter_gives_ticks_subticks_and_milliseconds) {
    uint32_t seconds, subseconds;
    host_rtc_read(&seconds, &subseconds);
    // 99 is neither below 32 nor a multiple of 8, so a call that left the fraction unwritten would
    // fail both checks below.
    uint8_t fraction = 99;
    uint64_t ticks = port_get_raw_ticks(&fraction);
    // ticks = seconds * 1024 + subseconds / 4, the fraction (subseconds mod 4) * 8
    uint64_t from_rtc = uint64_t(seconds) * 1024 + subseconds / 4;
    // With seconds = 2 and subseconds = 4003 this is 2048 + 1000 = 3048 ticks, and the remainder 3
    // gives a fraction of 24. The counter keeps running between the two reads, hence the two ticks
    // of slack upwards.
    EXPECT_GE(ticks, from_rtc);
    EXPECT_LE(ticks, from_rtc + 2);
    EXPECT_EQ(fraction % 8, 0);
    EXPECT_LT(fraction, 32);

    uint64_t ms0 = supervisor_ticks_ms64();
    uint64_t sub0 = supervisor_raw_subticks();
    usleep(50 * 1000);
    uint64_t ms = supervisor_ticks_ms64() - ms0;
    uint64_t sub = supervisor_raw_subticks() - sub0;
    EXPECT_GE(ms, 49u);
    EXPECT_LT(ms, 500u);
    // There are 1024 ticks of 32 subticks in a second, so 1638 subticks come to about 50 ms. The
    // two clocks are read one after the other, which the tolerance of 2 ms covers.
    EXPECT_NEAR(double(sub) / 32768.0 * 1000.0, double(ms), 2.0);
    uint32_t low_before = uint32_t(supervisor_ticks_ms64());
    uint32_t ms32 = supervisor_ticks_ms32();
    // Unsigned differences from low_before keep the order right even if the low half wraps between
    // the reads: for 0xFFFFFFFF, 0 and 1 the check is 1 <= 2.
    EXPECT_LE(ms32 - low_before, uint32_t(supervisor_ticks_ms64()) - low_before);  // the low 32 bits
}

TEST_F(tick, the_periodic_tick_runs_while_it_has_users) {
    uint32_t before = supervisor_tick_count();
    usleep(20 * 1000);
    EXPECT_EQ(supervisor_tick_count(), before);  // off until someone needs it

    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_EQ(supervisor_tick_enable_count(), 2u);
    uint64_t t0 = supervisor_raw_subticks();
    usleep(100 * 1000);
    // The count was just shown to stand still while the tick is off, so the reading from the start
    // of the test still serves as the base.
    uint32_t ticked = supervisor_tick_count() - before;
    // Converts subticks to fractional ticks. 100 ms is about 102.4 ticks, which would accept
    // counts from 13 to 104.
    double ticks_passed = double(supervisor_raw_subticks() - t0) / SUPERVISOR_SUBTICKS_PER_TICK;
    // It ticks (a loaded machine may hold the interrupt thread back, so
    // only a lower bound well below one per tick is safe) ...
    EXPECT_GE(ticked, ticks_passed / 8);
    EXPECT_LE(ticked, ticks_passed + 2);  // ... and never more

    supervisor_disable_tick();
    // Read after the first disable, so any growth from here on is due to the remaining user.
    uint32_t still = supervisor_tick_count();
    usleep(20 * 1000);
    EXPECT_GT(supervisor_tick_count(), still);  // one user is left

    supervisor_disable_tick();
    supervisor_disable_tick();  // one too many: the count stays at 0
    EXPECT_EQ(supervisor_tick_enable_count(), 0u);
    // Leaves time for a tick already under way to finish before the count is taken as final.
    usleep(5 * 1000);
    uint32_t stopped = supervisor_tick_count();
    usleep(20 * 1000);
    EXPECT_EQ(supervisor_tick_count(), stopped);
}

TEST_F(tick, the_system_tick_counts_milliseconds_for_the_busy_wait) {
    host_interrupts_start();
    // The interrupts must be running by now, since the system tick is counted from them.
    uint32_t start = system_ticks;
    auto t0 = clock_type::now();
    sdk_delay_us(30 * 1000);
    double waited = ms_since(t0);
    EXPECT_GE(waited, 29.0);
    EXPECT_LT(waited, 200.0);
    EXPECT_GE(system_ticks - start, 30u);
    t0 = clock_type::now();
    // A wait shorter than one system tick must still last its full 0.2 ms and not be rounded down
    // to nothing.
    sdk_delay_us(200);
    EXPECT_GE(ms_since(t0), 0.2);
}

background_callback_t counting_cb;
// A global because the callback is a lambda without captures, the only kind that converts to a
// plain function pointer.
int counting_runs;

// First an undisturbed delay has to last its full time and run the queue on the way. Then a second
// thread writes to a pipe, the pipe's interrupt handler schedules the exception, and the delay on
// the main thread has to notice it.
TEST_F(tick, a_delay_runs_background_work_and_ends_when_an_exception_is_pending) {
    counting_runs = 0;
    background_callback_add(&counting_cb, [](void *) { ++counting_runs; }, nullptr);
    auto t0 = clock_type::now();
    ov_hal_delay_ms(30);
    double waited = ms_since(t0);
    EXPECT_GE(waited, 29.0);
    EXPECT_LT(waited, 300.0);
    // A record leaves the queue when it runs, so one add gives one run however often the delay
    // looks at the queue.
    EXPECT_EQ(counting_runs, 1);

    // An interrupt that schedules a KeyboardInterrupt ends a long delay at once.
    int trigger[2];
    // O_NONBLOCK makes read fail on an empty pipe, which is what ends the drain loop in the
    // handler instead of blocking it.
    ASSERT_EQ(pipe2(trigger, O_CLOEXEC | O_NONBLOCK), 0);
    // Static so that the captureless handler can reach it. It is assigned separately because a
    // static initializer runs only once, while each run of the test opens a new pipe.
    static int trigger_fd;
    trigger_fd = trigger[0];
    host_interrupts_watch(trigger[0], [] {
        char c;
        // Empties the pipe, so the descriptor does not stay readable after the interrupt has been
        // handled.
        while (read(trigger_fd, &c, 1) == 1) {
        }
        // The exception is set before the wake-up, so the main task finds it when it looks again.
        ov_sched_keyboard_interrupt();
        port_wake_main_task();
    });
    host_interrupts_start();
    std::thread interrupter([&] {
        usleep(30 * 1000);
        EXPECT_EQ(write(trigger[1], "x", 1), 1);
    });
    t0 = clock_type::now();
    ov_hal_delay_ms(5000);
    waited = ms_since(t0);
    // The thread uses trigger by reference, so it has to finish before the descriptors are closed
    // and the array goes out of scope.
    interrupter.join();
    EXPECT_LT(waited, 1000.0);
    // The delay ends early but does not raise: the exception stays in its slot, which the next
    // delay relies on.
    EXPECT_EQ(pending(), ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception)));
    t0 = clock_type::now();
    ov_hal_delay_ms(5000);  // already pending: no wait at all
    EXPECT_LT(ms_since(t0), 50.0);
    close(trigger[0]);
    close(trigger[1]);
}

// ---- the background-callback queue --------------------------------------------------------

std::vector<std::string> trace;
// At namespace scope, so the captureless lambdas and interrupt handlers can name them and a queued
// record never outlives its storage.
background_callback_t cb_a, cb_b, cb_c;

// The text is copied into trace when the callback runs, so data has to stay valid until then and
// no longer.
void note(void *data) { trace.push_back(static_cast<const char *>(data)); }

TEST_F(tick, callbacks_run_once_in_queue_order) {
    trace.clear();
    EXPECT_FALSE(background_callback_pending());
    background_callback_add(&cb_a, note, const_cast<char *>("a"));
    background_callback_add(&cb_b, note, const_cast<char *>("b"));
    // Adding a queued record neither duplicates nor moves it: adding a, b, a, c runs a, b, c.
    background_callback_add(&cb_a, note, const_cast<char *>("a"));  // already queued
    background_callback_add(&cb_c, note, const_cast<char *>("c"));
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(background_callback_pending());
    // Running an empty queue does nothing, so the trace keeps its three entries.
    background_callback_run_all();
    EXPECT_EQ(trace.size(), 3u);
    // Run records can be queued again.
    background_callback_add_core(&cb_b);
    background_callback_run_all();
    // background_callback_add_core takes only the record, so the function and data are those
    // stored by the earlier add.
    EXPECT_EQ(trace.back(), "b");
}

int requeue_runs;
int nested_seen;

// In the first run a queues itself, its nested call returns without running anything, and b
// follows. The second run then finds only a.
TEST_F(tick, work_queued_while_the_queue_runs_waits_for_the_next_run) {
    requeue_runs = 0;
    nested_seen = 0;
    trace.clear();
    // a queues itself again and tries to run the queue from inside: neither
    // happens before the current run has finished.
    background_callback_add(
        &cb_a,
        [](void *) {
            ++requeue_runs;
            // Without this condition a would queue itself on each run and the queue would never
            // become empty.
            if (requeue_runs == 1) {
                background_callback_add_core(&cb_a);
                background_callback_run_all();
                // Taken straight after the nested call: a value of 1 would mean that b had run
                // inside a.
                nested_seen = int(trace.size());
            }
        },
        nullptr);
    background_callback_add(&cb_b, note, const_cast<char *>("b"));
    background_callback_run_all();
    EXPECT_EQ(requeue_runs, 1);
    EXPECT_EQ(nested_seen, 0);  // the nested run did not run b early
    EXPECT_EQ(trace, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(requeue_runs, 2);
}

// A callback is dropped if either its record or its data lies on the VM heap, because that memory
// goes away with the finished run. Of a, on_heap, b and c, the second fails by its record and the
// third by its data, so a and c remain in order.
TEST_F(tick, reset_drops_the_finished_runs_callbacks_and_keeps_the_rest) {
    trace.clear();
    auto *on_heap = static_cast<background_callback_t *>(gc_alloc(sizeof(background_callback_t), 0));
    ASSERT_NE(on_heap, nullptr);
    char *heap_data = static_cast<char *>(gc_alloc(8, 0));
    strcpy(heap_data, "heap");
    background_callback_add(&cb_a, note, const_cast<char *>("a"));
    // The text is a literal outside the heap, so only the place of the record can cause this one
    // to be dropped.
    background_callback_add(on_heap, note, const_cast<char *>("record"));
    // The opposite case: a static record whose data is on the heap.
    background_callback_add(&cb_b, note, heap_data);
    background_callback_add(&cb_c, note, const_cast<char *>("c"));
    background_callback_reset();
    background_callback_run_all();
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "c"}));
    // The dropped records are no longer queued: they can be queued afresh.
    background_callback_add(&cb_b, note, const_cast<char *>("b"));
    // Had reset left cb_b marked as queued, the add above would have been ignored like any
    // duplicate, and the last entry would still be c.
    background_callback_run_all();
    EXPECT_EQ(trace.back(), "b");
}

TEST_F(tick, an_interrupt_may_queue_work_and_wakes_the_main_loop) {
    trace.clear();
    int trigger[2];
    ASSERT_EQ(pipe2(trigger, O_CLOEXEC | O_NONBLOCK), 0);
    static int trigger_fd;
    trigger_fd = trigger[0];
    host_interrupts_watch(trigger[0], [] {
        char c;
        while (read(trigger_fd, &c, 1) == 1) {
        }
        // Unlike the handler in the delay test, this one does not call port_wake_main_task. The
        // interrupt and the queued work have to end the sleep by themselves.
        background_callback_add(&cb_a, note, const_cast<char *>("from interrupt"));
    });
    host_interrupts_start();
    std::thread interrupter([&] {
        usleep(30 * 1000);
        EXPECT_EQ(write(trigger[1], "x", 1), 1);
    });
    auto t0 = clock_type::now();
    port_interrupt_after_ticks(5 * 1024);  // the alarm alone would end the sleep after 5 s
    // A sleep may end for some other interrupt, so the queue is checked again each time. The 3 s
    // limit keeps a lost wake-up from hanging the test.
    while (!background_callback_pending() && ms_since(t0) < 3000) {
        port_idle_until_interrupt();
    }
    interrupter.join();
    EXPECT_LT(ms_since(t0), 1000.0);
    // The handler only queued the record; note runs here, on the main thread, so trace needs no
    // lock.
    background_callback_run_all();
    EXPECT_EQ(trace, (std::vector<std::string>{"from interrupt"}));
    close(trigger[0]);
    close(trigger[1]);
}

// ---- reload requests and auto-reload -------------------------------------------------------

class reload : public tick {
protected:
    void SetUp() override {
        tick::SetUp();
        // All bits set clears every reason for suspension at once, whatever an earlier test left
        // behind.
        autoreload_resume(0xffffffff);
        // Enabling also forgets an earlier trigger, so each test starts with none pending.
        autoreload_enable();
        // A known starting reason, so the tests can see a request change it.
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        // Auto-reload is switched off and its trigger cleared before the base class stops the VM
        // that holds the reload exception.
        autoreload_disable();
        autoreload_reset();
        tick::TearDown();
    }
    static bool reload_pending() { return pending() == ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception)); }
    static void advance_ms(int64_t ms) { host_rtc_advance(ms * ns_per_ms); }
};

TEST_F(reload, a_request_stops_code_at_its_next_check) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    ASSERT_TRUE(reload_pending());
    nlr_buf_t nlr;
    ov_obj_t raised = OV_OBJ_NULL;
    // nlr_push returns 0 on the first pass. When ov_handle_pending raises, control comes back here
    // with a nonzero result and nlr_pop is skipped, because the jump has already removed the
    // handler. If nothing is raised, raised stays OV_OBJ_NULL and the check below fails.
    if (nlr_push(&nlr) == 0) {
        ov_handle_pending(true);
        nlr_pop();
    } else {
        raised = ov_obj_from_ptr(nlr.ret_val);
    }
    EXPECT_EQ(raised, ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception)));
    // Raising empties the slot, so one request stops the code only once.
    EXPECT_EQ(pending(), OV_OBJ_NULL);
}

TEST_F(reload, the_reload_waits_for_750_quiet_milliseconds_after_the_last_trigger) {
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_TRUE(reload_pending());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;  // the run ended
    advance_ms(500);
    EXPECT_FALSE(autoreload_ready());
    autoreload_trigger();  // a second save: only the time moves
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    advance_ms(500);
    EXPECT_FALSE(autoreload_ready());  // 1000 ms after the first, 500 after the last
    // Now 760 ms have passed since the second trigger, just over the 750 needed.
    advance_ms(260);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(reload, suspension_and_the_switch_hold_reloads_back) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();  // saving while the REPL runs
    // A trigger during a suspension sets neither the flag nor the exception.
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);

    autoreload_trigger();
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    // Suspending after a trigger keeps the trigger and only holds back readiness. The quiet time
    // goes on counting meanwhile, so the reload is ready as soon as the suspension is lifted.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);  // a mass-storage write in progress
    advance_ms(1000);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    EXPECT_EQ(autoreload_suspended(), 0u);

    autoreload_enable();  // switching on again forgets the trigger
    EXPECT_FALSE(autoreload_pending());
    autoreload_disable();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_is_enabled());
    EXPECT_EQ(pending(), OV_OBJ_NULL);
}

TEST_F(reload, the_delay_is_measured_across_a_wrap_of_the_clock) {
    // Move the 32-bit millisecond clock to 300 ms before it wraps.
    uint32_t now = supervisor_ticks_ms32();
    // For now = 5000 the step is 4294961995 ms, which brings the clock to 4294966995. The step
    // does not fit in 32 signed bits, hence the cast.
    advance_ms(int64_t(UINT32_MAX - now) - 300);
    uint32_t before_wrap = supervisor_ticks_ms32();
    ASSERT_GT(before_wrap, UINT32_MAX - 400);
    autoreload_trigger();
    advance_ms(600);
    ASSERT_LT(supervisor_ticks_ms32(), 1000u);  // wrapped
    // The clock went from 4294966995 to about 299. The unsigned difference is still 600, short of
    // 750, and the next 200 ms bring it to 800.
    EXPECT_FALSE(autoreload_ready());
    advance_ms(200);
    EXPECT_TRUE(autoreload_ready());
}

}  // namespace

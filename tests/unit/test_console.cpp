// Unit tests of the console: cooked output, the write rules of the three back
// ends (with the host's stand-in for the USB console playing the USB host),
// the read order, CTRL-C from USB, from a terminal and from a pipe, the
// interpreter's input wait, boot-output capture, and the status bar's bytes.
// The port hook runs over pipes, or over a pseudo-terminal where raw mode and
// the receive interrupt are under test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "interrupts_host.h"
#include "ov_test_env.h"
#include "port_host.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/ovhal.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "serial_host.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/background_callback.h"
#include "supervisor/serial.h"
#include "supervisor/status_bar.h"
#include "usb_cdc_host.h"
#include "ov_test_reset.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, and the double keeps fractions of a
// millisecond for the timing bounds below.
double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Everything readable now on a non-blocking descriptor.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    // The loop ends at end of file or when read fails because nothing is left. On a blocking
    // descriptor it would hang once the data ran out, so the fixtures set O_NONBLOCK on the ends
    // read here.
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, size_t(n));
    }
    return text;
}

// Tests cond before the timeout, so a condition that already holds returns without sleeping. It is
// called about every 0.5 ms and may have side effects, such as collecting output. False means the
// time ran out.
template <class F>
bool wait_until(F &&cond, int timeout_ms = 2000) {
    auto start = clock_type::now();
    while (!cond()) {
        if (ms_since(start) > timeout_ms) {
            return false;
        }
        usleep(500);
    }
    return true;
}

// Takes bytes until none are left, so a later call returns only what arrived since. That also
// makes it a way to throw old traffic away.
std::string usb_received() {
    std::string text;
    char buf[1024];
    size_t n;
    while ((n = usb_cdc_host_take_received(buf, sizeof(buf))) > 0) {
        text.append(buf, n);
    }
    return text;
}

ov_obj_t pending() { return OV_STATE_THREAD(ov_pending_exception); }

// Compares object identity: only the VM's own preallocated exception counts, not just any
// KeyboardInterrupt. is_kbd matches by type instead.
bool kbd_pending() { return pending() == ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception)); }

// The exception f raised, or null.
template <class F>
ov_obj_t raised(F &&f) {
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass; a raise inside f comes back here with a nonzero result.
    // The jump skips C++ destructors, so f should own nothing that needs one when it raises.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_OBJ_NULL;
    }
    return ov_obj_from_ptr(nlr.ret_val);
}

bool is_kbd(ov_obj_t exc) { return exc != OV_OBJ_NULL && ov_obj_exception_match(exc, &ov_type_KeyboardInterrupt); }

// ---- the console over two pipes -------------------------------------------------------

class console : public testing::Test {
protected:
    // -1 marks an end that is not open. TearDown skips such entries, which covers a SetUp that
    // stopped halfway and an input already closed by end_input.
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};

    void SetUp() override {
        ov_test_vm_start();
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        // Only the test's reading end is non-blocking, so that output() can return an empty string
        // when the console wrote nothing.
        fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        usb_cdc_host_reset();
        // The write-disable flag, the USB state and the interrupt character outlive a test, so
        // each is put back to a known value before the console starts.
        serial_console_write_disable(false);
        serial_host_use_fds(in_pipe[0], out_pipe[1]);
        serial_init();
        ov_hal_set_interrupt_char(-1);
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    }

    void TearDown() override {
        // The console and the interrupt watcher stop before the descriptors are closed; otherwise
        // they could still use a number that has been closed or handed out again.
        serial_host_stop();
        host_interrupts_stop();
        ov_hal_set_interrupt_char(-1);
        background_callback_reset();
        usb_cdc_host_reset();
        // A test may point this at a local vstr. Clearing it keeps a test that ended early from
        // leaving a pointer to a dead stack object.
        boot_output = nullptr;
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        ov_test_vm_stop();
    }

    std::string output() { return drain(out_pipe[0]); }

    // A failed ASSERT here leaves only this function, not the calling test, which goes on with the
    // failure recorded.
    void type(const std::string &s) { ASSERT_EQ(write(in_pipe[1], s.data(), s.size()), ssize_t(s.size())); }

    // A host opens the USB console; the status it asks for (DTR) is written
    // and thrown away, and the first-write wait is done.
    void open_usb_host() {
        // The order matters: the line state queues the callback, running it writes the status, and
        // usb_background passes the USB copy on. Only then can both copies be emptied, so that
        // later comparisons see just the test's own bytes.
        usb_cdc_host_set_line_state(true, true, 115200);
        background_callback_run_all();
        usb_background();
        usb_received();
        output();
    }

    void end_input() {
        close(in_pipe[1]);
        // Marks the end as closed, so TearDown does not close the same number twice.
        in_pipe[1] = -1;
    }
};

TEST_F(console, cooked_output_sends_carriage_return_line_feed) {
    static constexpr struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\nx", "\r\nx"},
        {"\n\n", "\r\n\r\n"}, {"x\r", "x\r"},    {"\r\n\n", "\r\n\r\n"},
    };
    // A "\r" is added only where the byte before "\n" is not already one. In "\r\n\n" the first
    // "\n" has its "\r" and the second follows a "\n", so the result is "\r\n\r\n".
    for (const auto &c : cases) {
        ov_hal_stdout_tx_strn_cooked(c.in, strlen(c.in));
        EXPECT_EQ(output(), c.out) << "in=" << testing::PrintToString(std::string(c.in));
    }
    // The "\r" must be in the same call: a write that starts with "\n" gets its own.
    ov_hal_stdout_tx_strn_cooked("a\r", 2);
    ov_hal_stdout_tx_strn_cooked("\nb", 2);
    EXPECT_EQ(output(), "a\r\r\nb");
    ov_hal_stdout_tx_strn("raw\n", 4);
    EXPECT_EQ(output(), "raw\n");
}

TEST_F(console, writes_reach_usb_only_while_the_host_has_it_open) {
    EXPECT_EQ(serial_write_substring("abc", 3), 3u);
    EXPECT_EQ(output(), "abc");
    usb_background();
    EXPECT_EQ(usb_received(), "");  // no traffic, no waiting

    // The call returns the previous setting: false here, then true when writing is enabled again.
    // In between, a write still reports all 3 bytes as written although none come out.
    EXPECT_FALSE(serial_console_write_disable(true));
    EXPECT_EQ(serial_write_substring("def", 3), 3u);
    EXPECT_TRUE(serial_console_write_disable(false));
    EXPECT_EQ(output(), "");

    usb_cdc_set_console_enabled(false);
    EXPECT_EQ(serial_write_substring("ghi", 3), 3u);
    EXPECT_EQ(output(), "");  // without the USB console the hooks are not written either
    usb_cdc_set_console_enabled(true);
    EXPECT_EQ(serial_write_substring("", 0), 0u);
}

TEST_F(console, first_write_after_the_host_opens_waits_once) {
    open_usb_host();
    serial_init();  // the wait is due again
    auto t0 = clock_type::now();
    serial_write("one");
    double first = ms_since(t0);
    t0 = clock_type::now();
    serial_write("two");
    double second = ms_since(t0);
    // The bound is 0.5 ms under 50 ms, about two counter steps of 0.244 ms, so a wait that starts
    // or ends between steps still passes.
    EXPECT_GE(first, 49.5);  // the counter reads in 1/4096 s steps
    // Well below the first bound, so a wait repeated on the second write would fail here.
    EXPECT_LT(second, 40.0);
    usb_background();
    EXPECT_EQ(usb_received(), "onetwo");
    EXPECT_EQ(output(), "onetwo");

    // More than the transmit FIFO holds: the writer runs the USB task until all is queued.
    std::string big;
    // The running alphabet makes the order of bytes visible; with a single repeated letter,
    // swapped blocks would compare equal.
    for (int i = 0; i < 3000; ++i) {
        big += char('a' + i % 26);
    }
    EXPECT_EQ(serial_write_substring(big.data(), uint32_t(big.size())), big.size());
    usb_background();
    EXPECT_EQ(usb_received(), big);
}

std::atomic<int> handler_runs;
std::atomic<uint32_t> handler_result;
int trigger_fd = -1;

void write_from_interrupt() {
    char c;
    // Empties the trigger so that the same byte does not keep it readable. The pipe must be
    // non-blocking, or the last read would hang the handler.
    while (read(trigger_fd, &c, 1) == 1) {
    }
    static char big[2000];
    memset(big, 'z', sizeof(big));
    handler_result = serial_write_substring(big, sizeof(big));
    // Raised last: a test that sees a count above 0 also finds handler_result set.
    ++handler_runs;
}

TEST_F(console, a_write_from_an_interrupt_handler_never_waits) {
    open_usb_host();
    // The stalled host takes nothing, so the transmit FIFO fills and stays full. A handler that
    // waited for room would never finish, and the 1000 ms limit below would report it.
    usb_cdc_host_stall(true);
    int trigger[2];
    ASSERT_EQ(pipe2(trigger, O_CLOEXEC | O_NONBLOCK), 0);
    trigger_fd = trigger[0];
    handler_runs = 0;
    host_interrupts_watch(trigger[0], write_from_interrupt);
    host_interrupts_start();
    ASSERT_EQ(write(trigger[1], "x", 1), 1);
    EXPECT_TRUE(wait_until([] { return handler_runs.load() > 0; }, 1000));
    // The full 2000 is reported although the queue took only USB_CDC_HOST_FIFO_SIZE bytes, as the
    // last comparison shows.
    EXPECT_EQ(handler_result.load(), 2000u);
    host_interrupts_stop();
    EXPECT_EQ(tud_cdc_n_write_available(0), 0u);  // what fitted is queued, the rest dropped
    usb_cdc_host_stall(false);
    usb_background();
    EXPECT_EQ(usb_received(), std::string(USB_CDC_HOST_FIFO_SIZE, 'z'));
    close(trigger[0]);
    close(trigger[1]);
}

TEST_F(console, reads_take_the_port_hook_before_usb) {
    type("p");
    usb_cdc_host_send("u", 1);
    // The count adds both sources, one byte from the pipe and one from USB.
    EXPECT_EQ(serial_bytes_available(), 2u);
    EXPECT_EQ(serial_read(), 'p');
    EXPECT_EQ(serial_read(), 'u');
    EXPECT_EQ(serial_bytes_available(), 0u);
    // With no input the low byte is 0xff; the cast makes the check pass whether the value arrives
    // as -1 or as 255.
    EXPECT_EQ(uint8_t(serial_read()), 0xff);
    EXPECT_TRUE(serial_connected());  // the port hook always counts as connected
}

TEST_F(console, ctrl_c_from_usb_interrupts_only_while_code_runs) {
    ov_hal_set_interrupt_char(3);
    // Cleared first, so the check below proves that the interrupt itself set the empty traceback.
    OV_STATE_VM(ov_kbd_exception).traceback = nullptr;
    usb_cdc_host_send("abc\x03", 4);
    EXPECT_TRUE(kbd_pending());
    EXPECT_EQ(OV_STATE_VM(ov_kbd_exception).traceback, &ov_const_empty_traceback_obj);
    EXPECT_EQ(tud_cdc_n_available(0), 0u);  // typed-ahead input is dropped

    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    // With -1 no byte matches the interrupt character, so 'x' and 3 both stay queued and are read
    // in order.
    ov_hal_set_interrupt_char(-1);
    usb_cdc_host_send("x\x03", 2);
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 'x');
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 3);  // at the prompt CTRL-C is a byte
}

TEST_F(console, break_signal_interrupts_on_interface_zero_while_armed) {
    static constexpr struct {
        uint8_t itf;
        uint16_t duration;
        int interrupt_char;
        bool interrupts;
    } cases[] = {
        {0, 250, 3, true}, {0, 0, 3, false}, {1, 250, 3, false}, {0, 250, -1, false},
    };
    for (const auto &c : cases) {
        // Cleared for each row, or the interrupt from the first row would make the later ones look
        // pending too.
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
        ov_hal_set_interrupt_char(c.interrupt_char);
        usb_cdc_host_send_break(c.itf, c.duration);
        EXPECT_EQ(kbd_pending(), c.interrupts) << "itf " << int(c.itf) << " duration " << c.duration;
    }
}

TEST_F(console, dtr_requests_the_status_and_a_1200_baud_drop_resets_to_the_bootloader) {
    supervisor_status_bar_init();
    usb_cdc_host_set_line_state(true, true, 115200);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the title sequence, whatever follows it.
    EXPECT_EQ(output().rfind("\x1b]0;", 0), 0u);

    EXPECT_EQ(reset_caused_by([] { usb_cdc_host_set_line_state(false, false, 115200); }), 0);
    // The result is the reset kind plus 1, which leaves 0 to mean that no reset happened, as in
    // the same drop at 115200 baud.
    EXPECT_EQ(reset_caused_by([] { usb_cdc_host_set_line_state(false, false, 1200); }),
              int(port_host_reset_kind::bootloader) + 1);
}

background_callback_t interrupting_cb;
int interrupting_runs;

TEST_F(console, waiting_for_input_runs_background_work_and_raises_a_pending_interrupt) {
    interrupting_runs = 0;
    background_callback_add(
        &interrupting_cb,
        [](void *) {
            ++interrupting_runs;
            ov_sched_keyboard_interrupt();
        },
        nullptr);
    // The pipe is empty and still open, so the read has to wait. The wait runs the queued
    // callback, which makes an interrupt pending, and that is raised out of the read.
    EXPECT_TRUE(is_kbd(raised([] { ov_hal_stdin_rx_chr(); })));
    EXPECT_EQ(interrupting_runs, 1);
    // Raising the interrupt also used it up; the next reads must not raise it again.
    EXPECT_FALSE(ov_hal_is_interrupted());

    EXPECT_EQ(ov_hal_stdio_poll(1), 0u);  // an open pipe with nothing in it
    EXPECT_EQ(ov_hal_stdio_poll(4), 0u);  // nothing but the read bit is answered
    type("z");
    EXPECT_EQ(ov_hal_stdio_poll(1), 1u);
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 'z');
    // This closes the pipe's only writing end, so reads now meet end of file. The state lasts:
    // both reads below give -1 instead of blocking.
    end_input();
    EXPECT_EQ(ov_hal_stdio_poll(1), 1u);  // an ended input reads at once
    EXPECT_EQ(ov_hal_stdin_rx_chr(), -1);
    EXPECT_EQ(ov_hal_stdin_rx_chr(), -1);
}

TEST_F(console, a_piped_interrupt_character_takes_effect_when_read) {
    ov_hal_set_interrupt_char(3);
    // The literal is split because 'c' is a hex digit: "\x03c" would be read as one escape. Unlike
    // on USB or a terminal, the bytes before the interrupt are still delivered here.
    type("ab\x03" "c");
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 'a');
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 'b');
    EXPECT_TRUE(is_kbd(raised([] { ov_hal_stdin_rx_chr(); })));
    EXPECT_EQ(ov_hal_stdin_rx_chr(), 'c');
}

TEST_F(console, boot_output_is_captured_up_to_512_bytes) {
    vstr_t captured;
    vstr_init(&captured, 512);
    boot_output = &captured;
    std::string first(300, 'a');
    std::string second(300, 'b');
    ov_hal_stdout_tx_strn(first.data(), first.size());
    // 300 of 512 bytes are used, so capturing goes on.
    EXPECT_EQ(boot_output, &captured);
    ov_hal_stdout_tx_strn(second.data(), second.size());
    EXPECT_EQ(boot_output, nullptr);  // full: capturing has stopped
    ov_hal_stdout_tx_str("late");
    std::string text(captured.buf, captured.len);
    ASSERT_EQ(text.size(), 512u);
    // The notice is 26 bytes long and takes the end of the buffer: 512 - 26 = 486 bytes of output
    // remain, 300 of them 'a' and 186 'b'.
    EXPECT_EQ(text.substr(0, 486), first + std::string(186, 'b'));
    EXPECT_EQ(text.substr(486), "[truncated due to length]\n");
    EXPECT_EQ(output(), first + second + "late");  // the console gets everything
    vstr_clear(&captured);
}

// ---- the status bar -------------------------------------------------------------------

const std::string title_start = "\x1b]0;\xf0\x9f\x90\x8d";
// ESC and a backslash end the title sequence that title_start opens, so the tests compare whole
// escape sequences, build tag included.
const std::string title_end = std::string(" | ") + ORVANE_GIT_TAG + "\x1b\\";

class status_bar : public console {
protected:
    void SetUp() override {
        // The base goes first, since the bar writes through the console and the VM that it sets
        // up.
        console::SetUp();
        supervisor_status_bar_init();
        _current_executing_filename = nullptr;
        _exec_result = pyexec_result_t{};
    }
    void TearDown() override {
        // A test that stopped while the bar was suspended must not leave it so for the next one.
        supervisor_status_bar_resume();
        _current_executing_filename = nullptr;
        _exec_result = pyexec_result_t{};
        console::TearDown();
    }
};

TEST_F(status_bar, the_title_shows_the_run_state) {
    ov_obj_t error = ov_obj_new_exception(&ov_type_ValueError);
    static constexpr struct {
        const char *running;
        int return_code;
        int line;
        bool with_exception;
        const char *shown;
    } cases[] = {
        {nullptr, 0, -1, false, "Done"},
        {"code.py", 0, -1, false, "code.py"},
        {"REPL", PYEXEC_EXCEPTION, 3, true, "REPL"},
        {nullptr, PYEXEC_EXCEPTION, 3, true, "3@code.py ValueError"},
        {nullptr, PYEXEC_EXCEPTION, -1, true, "Done"},  // no line known
        {nullptr, PYEXEC_FORCED_EXIT, 3, true, "Done"},
    };
    for (const auto &c : cases) {
        _current_executing_filename = c.running;
        _exec_result.return_code = c.return_code;
        _exec_result.exception_line = c.line;
        _exec_result.exception = c.with_exception ? error : OV_OBJ_NULL;
        strcpy(_exec_result.exception_filename, "code.py");
        supervisor_status_bar_update();
        EXPECT_EQ(output(), title_start + c.shown + title_end) << c.shown;
    }
    EXPECT_TRUE(shared_module_supervisor_status_bar_obj.updated);
    supervisor_status_bar_clear();
    EXPECT_EQ(output(), "\x1b]0;\x1b\\");
}

TEST_F(status_bar, a_suspended_bar_writes_on_resume) {
    // While suspended, neither the direct calls nor the background work writes a byte; after the
    // resume, one background run writes the current title once.
    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    background_callback_run_all();
    EXPECT_EQ(output(), "");
    supervisor_status_bar_resume();
    background_callback_run_all();
    EXPECT_EQ(output(), title_start + "Done" + title_end);

    supervisor_status_bar_request_update(false);  // not forced: nothing to write
    background_callback_run_all();
    EXPECT_EQ(output(), "");
    supervisor_status_bar_request_update(true);
    background_callback_run_all();
    EXPECT_EQ(output(), title_start + "Done" + title_end);
}

TEST_F(status_bar, switching_the_console_flag_clears_and_rewrites) {
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    const std::string clear = "\x1b]0;\x1b\\";
    shared_module_supervisor_status_bar_set_console(bar, false);
    EXPECT_EQ(output(), "");  // nothing was shown, so nothing to clear
    // The silent update counted as a written status: the switch back clears first.
    shared_module_supervisor_status_bar_set_console(bar, true);
    EXPECT_EQ(output(), clear + title_start + "Done" + title_end);
    // Setting the value it already has writes nothing.
    shared_module_supervisor_status_bar_set_console(bar, true);
    EXPECT_EQ(output(), "");
    shared_module_supervisor_status_bar_set_console(bar, false);
    EXPECT_EQ(output(), clear);
    // With the flag off an update leaves the console untouched, yet it still counts as written, so
    // the last switch on clears first again.
    supervisor_status_bar_update();
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(shared_module_supervisor_status_bar_get_console(bar));
    serial_write("after");
    EXPECT_EQ(output(), "after");  // console writes are back on
    shared_module_supervisor_status_bar_set_console(bar, true);
    EXPECT_EQ(output(), clear + title_start + "Done" + title_end);
}

// ---- the console on a terminal ----------------------------------------------------------

class console_terminal : public testing::Test {
protected:
    int master = -1;
    int slave = -1;
    termios original = {};

    void SetUp() override {
        ov_test_vm_start();
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        // Saved before the console gets the descriptor, because taking it over switches the
        // terminal to raw mode.
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        usb_cdc_host_reset();
        serial_host_use_fds(slave, slave);
        ov_hal_set_interrupt_char(-1);
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    }

    void TearDown() override {
        // Stopping restores the terminal settings, which needs the slave still open.
        serial_host_stop();
        host_interrupts_stop();
        ov_hal_set_interrupt_char(-1);
        close(master);
        close(slave);
        ov_test_vm_stop();
    }

    void type(const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }

    std::string read_console(size_t n) {
        std::string text;
        while (text.size() < n) {
            int c = ov_hal_stdin_rx_chr();
            // A negative value means the input ended. The short text then fails the caller's
            // comparison instead of looping for ever.
            if (c < 0) {
                break;
            }
            text += char(c);
        }
        return text;
    }
};

TEST_F(console_terminal, raw_mode_while_the_console_runs_then_restored) {
    ASSERT_TRUE(serial_host_raw_active());
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    // ISIG off lets 0x03 arrive as a byte instead of a signal, and ICANON off passes keys on
    // without waiting for a line. OPOST and ICRNL off keep "\n" and "\r" unchanged.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);

    serial_host_stop();
    EXPECT_FALSE(serial_host_raw_active());
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
}

TEST_F(console_terminal, keys_and_output_pass_byte_for_byte) {
    // SetUp left the interrupt character at -1, so 0x03 passes as data; the escape sequence counts
    // as three of the seven bytes.
    type("a\r\x03\x1b[D\x04");
    EXPECT_EQ(read_console(7), "a\r\x03\x1b[D\x04");
    serial_write("x\r\ny\n");
    std::string echoed;
    EXPECT_TRUE(wait_until([&] {
        // The output may arrive in pieces, so each poll adds to what came before.
        echoed += drain(master);
        return echoed.size() >= 5;
    }));
    EXPECT_EQ(echoed, "x\r\ny\n");
}

TEST_F(console_terminal, the_interrupt_character_drops_typed_ahead_input) {
    ov_hal_set_interrupt_char(3);
    type("typed ahead");
    // Waits until all 11 characters are buffered, so there is something to drop when the interrupt
    // character comes.
    ASSERT_TRUE(wait_until([] { return serial_bytes_available() == 11; }));
    type("\x03");
    // No read is made here: the receive interrupt itself notices the character, whereas on a pipe
    // it takes effect only when read.
    ASSERT_TRUE(wait_until(kbd_pending));
    EXPECT_EQ(serial_bytes_available(), 0u);
    // Must be cleared before the next read, which would otherwise raise it with no handler around
    // it.
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    type("next");
    EXPECT_EQ(read_console(4), "next");
}

TEST_F(console_terminal, ctrl_c_stops_a_busy_loop_within_milliseconds) {
    ov_hal_set_interrupt_char(3);
    std::atomic<bool> sent{false};
    clock_type::time_point sent_at;
    std::thread typist([&] {
        // The delay gives the script time to be compiled and enter its loop.
        usleep(100 * 1000);
        // Taken before the byte is typed, so the latency covers the terminal, the receive
        // interrupt and the unwinding.
        sent_at = clock_type::now();
        sent = true;
        type("\x03");
    });
    const char *src = "while True:\n    pass\n";
    // The script never ends by itself; only the interrupt brings raised back.
    ov_obj_t exc = raised([&] {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, src, strlen(src), 0);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
    });
    double latency = ms_since(sent_at);
    typist.join();
    EXPECT_TRUE(sent.load());
    EXPECT_TRUE(is_kbd(exc));
    EXPECT_LT(latency, 200.0);
}

TEST_F(console_terminal, a_full_receive_buffer_leaves_the_rest_in_the_terminal) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += char('A' + i % 26);
    }
    std::thread typist([&] {
        size_t done = 0;
        while (done < text.size()) {
            // The master is non-blocking and the terminal may take only part of the text, so short
            // and failed writes are retried. A separate thread does this while the test reads and
            // so makes room.
            ssize_t n = write(master, text.data() + done, text.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else {
                usleep(1000);
            }
        }
    });
    EXPECT_TRUE(wait_until([] { return serial_bytes_available() == 1024; }));
    // Gives extra bytes time to overrun the buffer, if they could.
    usleep(20 * 1000);
    EXPECT_EQ(serial_bytes_available(), 1024u);  // held back, not lost
    // The 1024 buffered bytes and the 1976 behind them must come out complete and in order.
    // Reading them also lets the typist finish, so the join returns.
    EXPECT_EQ(read_console(text.size()), text);
    typist.join();
}

TEST_F(console_terminal, a_hung_up_terminal_ends_the_input) {
    type("q");
    // The byte has to be in the console's buffer before the hang-up, which could otherwise discard
    // it.
    ASSERT_TRUE(wait_until([] { return serial_bytes_available() == 1; }));
    close(master);
    // Gives TearDown a valid descriptor to close in place of the one closed above.
    master = open("/dev/null", O_RDONLY);
    EXPECT_EQ(read_console(1), "q");
    EXPECT_EQ(ov_hal_stdin_rx_chr(), -1);
}

}  // namespace

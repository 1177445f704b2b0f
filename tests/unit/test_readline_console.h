// tests/unit/test_readline_console.h: the console over two pipes, for the line
// editor's and the REPLs' tests. What the test types goes into one pipe, which
// the console reads as a host's piped standard input; everything the console
// sends comes out of the other. Each test gets a fresh interpreter, an empty
// history and the friendly REPL mode.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "ov_test_env.h"
#include "py/ovhal.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "serial_host.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/background_callback.h"
#include "supervisor/serial.h"
#include "usb_cdc_host.h"

class pipe_console : public testing::Test {
protected:
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};

    void SetUp() override {
        ov_test_vm_start();
        ov_init();
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
        fcntl(out_pipe[1], F_SETPIPE_SZ, 1 << 20);
        usb_cdc_host_reset();
        serial_console_write_disable(false);
        serial_host_use_fds(in_pipe[0], out_pipe[1]);
        ov_hal_set_interrupt_char(-1);
        readline_init0();
        readline_input_ended = false;
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    }

    void TearDown() override {
        serial_host_stop();
        ov_hal_set_interrupt_char(-1);
        background_callback_reset();
        usb_cdc_host_reset();
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        readline_input_ended = false;
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
        ov_test_vm_stop();
    }

    // Everything the console has sent since the last call.
    std::string output() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(out_pipe[0], buf, sizeof(buf))) > 0) {
            text.append(buf, size_t(n));
        }
        return text;
    }

    void type(const std::string &s) { ASSERT_EQ(write(in_pipe[1], s.data(), s.size()), ssize_t(s.size())); }

    // The console's input ends once what was typed has been read.
    void end_input() {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
};

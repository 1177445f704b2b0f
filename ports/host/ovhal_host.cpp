// The host's console: the process's standard output and input. Output is
// written unbuffered so that it interleaves correctly with anything the
// supervisor prints, and the cooked form sends "\r\n" as the board does.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "py/ovhal.h"

void ov_hal_stdout_tx_strn(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, str, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a closed console drops output, as on the board
        }
        str += n;
        len -= size_t(n);
    }
}

void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *run = str;
    const char *end = str + len;
    for (const char *p = str; p < end; ++p) {
        // "\r\n" within one call is already a console line end
        if (*p == '\n' && (p == str || p[-1] != '\r')) {
            ov_hal_stdout_tx_strn(run, size_t(p - run));
            ov_hal_stdout_tx_strn("\r", 1);
            run = p;
        }
    }
    ov_hal_stdout_tx_strn(run, size_t(end - run));
}

void ov_hal_stdout_tx_str(const char *str) { ov_hal_stdout_tx_strn(str, strlen(str)); }

int ov_hal_stdin_rx_chr() {
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

// Only the read bit (1, as in the stream layer) is answered; an input that
// has ended counts as readable, since a read then returns at once.
uintptr_t ov_hal_stdio_poll(uintptr_t poll_flags) {
    constexpr uintptr_t poll_rd = 0x0001;
    if ((poll_flags & poll_rd) == 0) {
        return 0;
    }
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0 ? poll_rd : 0;
}

uint32_t ov_hal_ticks_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec * 1000u + uint32_t(ts.tv_nsec / 1000000));
}

// tests/unit/ov_test_reset.h: catching the simulated board's resets in a test.
// The host port's reset hook jumps back into the test instead of restarting
// the process.
#pragma once

#include <csetjmp>

#include "port_host.h"

inline jmp_buf ov_test_reset_jump;

// The kind of reset f caused (+1: see caused_reset and its siblings), or 0
// when it returned.
template <class F>
int reset_caused_by(F &&f) {
    port_host_set_reset_hook([](port_host_reset_kind kind) { longjmp(ov_test_reset_jump, int(kind) + 1); });
    int r = setjmp(ov_test_reset_jump);
    if (r == 0) {
        f();
    }
    port_host_set_reset_hook(nullptr);
    return r;
}

inline constexpr int caused_reset = int(port_host_reset_kind::reset) + 1;
inline constexpr int caused_bootloader = int(port_host_reset_kind::bootloader) + 1;
inline constexpr int caused_halt = int(port_host_reset_kind::halt) + 1;

// The Yasmarang generator behind the random module.
#include "shared-bindings/random/__init__.h"

#include <bit>
#include <cmath>

#include "py/ovhal.h"
#include "shared-bindings/os/__init__.h"

namespace {

// Produces 32-bit pseudo-random words from four shared state variables and shapes them into bit
// fields, stepped integers and floats. Each draw updates the state, so equal seeds followed by
// equal calls repeat a sequence. While the pad holds this marker, the next draw seeds it from the
// system's random source, or from the millisecond clock if that fails.
constexpr uint32_t PAD_UNSEEDED = 0xeda4baba;

uint32_t yasmarang_pad = PAD_UNSEEDED;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;

uint32_t yasmarang() {
    if (yasmarang_pad == PAD_UNSEEDED) {
        uint8_t bytes[4];
        if (common_hal_os_urandom(bytes, sizeof bytes)) {
            yasmarang_pad = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                            uint32_t(bytes[3]) << 24;
        } else {
            yasmarang_pad = ov_hal_ticks_ms();
        }
    }
    uint32_t s = yasmarang_pad + yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = std::rotl(s, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= std::rotl(s, 2);
    yasmarang_dat = uint8_t(yasmarang_dat ^ yasmarang_pad ^ (yasmarang_d >> 8) ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (uint32_t(yasmarang_dat) << 1);
}

}  // namespace

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_getrandbits(uint8_t n) {
    // A 32-bit shift by 32 is undefined, so full width is handled apart.
    uint32_t mask = n >= 32 ? 0xffffffffu : (1u << n) - 1;
    return yasmarang() & mask;
}

int64_t shared_modules_random_randrange(int64_t start, int64_t stop, int64_t step) {
    // Rounds up: 0 to 10 by 3 gives (10 + 2) / 3 = 4 values. The range must not be empty, or the
    // draw loop below cannot end.
    int64_t n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    uint64_t count = uint64_t(n);
    uint64_t mask = 1;
    // For count 10 the mask grows 1, 3, 7, 15; draws of 10 to 15 are repeated rather than folded,
    // which would favour low values.
    while ((count & mask) < count) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= count);
    return start + step * int64_t(r);
}

float shared_modules_random_random() {
    // Random mantissa bits under the exponent of 1.0 give [1, 2), hence [0, 1) after the
    // subtraction.
    uint32_t bits = 0x3f800000u | (yasmarang() & 0x7fffffu);
    return std::bit_cast<float>(bits) - 1.0f;
}

float shared_modules_random_uniform(float a, float b) { return std::fmaf(b - a, shared_modules_random_random(), a); }

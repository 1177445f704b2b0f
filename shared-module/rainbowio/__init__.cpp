// The colour wheel: red to green to blue and back in three straight blends.
#include "shared-module/rainbowio/__init__.h"

#include <cmath>

#include "py/objfloat.h"

namespace {

// A component as an 8-bit value: truncated, and kept inside 0..255 (also for
// positions below 0 and for NaN, which the wheel's reduction lets through).
ov_int_t component(float c) {
    ov_int_t v = ov_float_to_int32_saturated(c);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

ov_int_t colorwheel(float pos) {
    pos = pos - 256.0f * std::truncf(pos / 256.0f);
    float red;
    float green;
    float blue;
    if (pos < 85.0f) {
        red = 255.0f - pos * 3.0f;
        green = pos * 3.0f;
        blue = 0.0f;
    } else if (pos < 170.0f) {
        pos -= 85.0f;
        red = 0.0f;
        green = 255.0f - pos * 3.0f;
        blue = pos * 3.0f;
    } else {
        pos -= 170.0f;
        red = pos * 3.0f;
        green = 0.0f;
        blue = 255.0f - pos * 3.0f;
    }
    return (component(red) << 16) | (component(green) << 8) | component(blue);
}

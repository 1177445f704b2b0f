// shared-module/rainbowio/__init__.h: the colour wheel.
#pragma once

#include "py/obj.h"

// The packed 24-bit RGB colour at `pos` on a 256-step wheel (red at 0, green
// at 85, blue at 170, back to red at 256).
ov_int_t colorwheel(float pos);

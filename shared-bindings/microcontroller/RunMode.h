// shared-bindings/microcontroller/RunMode.h: what the next reset starts.
#pragma once

#include "common-hal/microcontroller/__init__.h"
#include "py/obj.h"

extern const ov_obj_type_t mcu_runmode_type;

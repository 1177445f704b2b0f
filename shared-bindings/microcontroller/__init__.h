// shared-bindings/microcontroller/__init__.h: the microcontroller module.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t microcontroller_module;

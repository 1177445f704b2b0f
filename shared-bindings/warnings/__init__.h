// shared-bindings/warnings/__init__.h: warning messages under one global filter.
// The filter action is the thread state's warnings_action (WARNINGS_* of
// py/ovstate.h); nothing resets it between program runs.
#pragma once

#include <cstdint>

#include "py/obj.h"

// category is Warning or a subclass (checked by the binding); message a str.
// Ignored, raised as category(message), or printed as "Category: message".
void common_hal_warnings_warn(ov_obj_t message, ov_obj_t category);
void common_hal_warnings_simplefilter(uint8_t action);

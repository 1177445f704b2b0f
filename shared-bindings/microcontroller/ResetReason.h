// shared-bindings/microcontroller/ResetReason.h: why the processor last started.
#pragma once

#include "py/obj.h"
#include "supervisor/port.h"

extern const ov_obj_type_t mcu_reset_reason_type;

// The ResetReason member for `reason`.
ov_obj_t mcu_reset_reason_obj(mcu_reset_reason_t reason);

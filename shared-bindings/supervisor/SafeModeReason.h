// shared-bindings/supervisor/SafeModeReason.h: supervisor.SafeModeReason, why
// the board runs in safe mode. The reasons that only the supervisor sees
// (manual, an error in safemode.py) have no member.
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t supervisor_safe_mode_reason_type;

// shared-bindings/supervisor/RunReason.h: supervisor.RunReason, why the
// current run started (the supervisor's run reasons as constant members).
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t supervisor_run_reason_type;

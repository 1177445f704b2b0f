// shared-bindings/supervisor/Runtime.h: supervisor.runtime, the one instance
// of supervisor.Runtime: properties that read and set the supervisor's state.
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t supervisor_runtime_type;
extern const ov_obj_base_t supervisor_runtime_obj;

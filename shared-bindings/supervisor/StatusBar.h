// shared-bindings/supervisor/StatusBar.h: supervisor.status_bar, the type of
// the supervisor's status-bar record (supervisor/status_bar.h).
#pragma once

#include "py/obj.h"

extern const ov_obj_type_t supervisor_status_bar_type;

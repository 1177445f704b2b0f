// shared-bindings/supervisor/__init__.h: the supervisor module, Python's view
// of the supervisor that runs it (run and safe-mode reasons, auto-reload,
// reloads, the next file to run, ticks, the previous traceback, settings, the
// USB identification and the status bar).
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t supervisor_module;

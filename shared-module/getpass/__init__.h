// shared-module/getpass/__init__.h: reading a password from the console.
#pragma once

#include "py/obj.h"

// Reads console bytes without echo until Enter (CR) and returns them as a
// str: backspace (8 or 127) removes the last byte, other control bytes are
// ignored, CTRL-C raises KeyboardInterrupt and CTRL-D on an empty entry
// EOFError. Enter prints the line break.
ov_obj_t shared_module_getpass_getpass();

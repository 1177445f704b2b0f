// shared-bindings/os/__init__.h: what the os module asks of the port.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills buffer with `length` bytes from the hardware random-number
// generator. False when the port has no generator or it failed (the buffer
// is then left as it was, or partly written).
[[nodiscard]] bool common_hal_os_urandom(uint8_t *buffer, size_t length);

#include "py/obj.h"

extern const ov_obj_module_t os_module;

// The absolute form of path (from the current directory), on the heap, with
// "." and ".." components resolved when a ".." is present.
const char *common_hal_os_path_abspath(const char *path);
// Change the current directory (the supervisor's change to "/" included).
void common_hal_os_chdir(const char *path);
// A setting's raw text (quoted values with their escapes processed) as a
// str, or default_val when the file, the key or a valid value is missing.
ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_val);

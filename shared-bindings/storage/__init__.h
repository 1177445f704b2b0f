// shared-bindings/storage/__init__.h: the storage module.
#pragma once

#include "py/obj.h"

extern const ov_obj_module_t storage_module;

// shared-bindings/microcontroller/Processor.h: the processor, microcontroller.cpu.
#pragma once

#include "common-hal/microcontroller/Processor.h"
#include "py/obj.h"

struct mcu_processor_obj_t {
    ov_obj_base_t base;
};

extern const ov_obj_type_t mcu_processor_type;
// The one instance.
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

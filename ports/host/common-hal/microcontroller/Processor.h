// ports/host/common-hal/microcontroller/Processor.h: what the processor
// reports about itself.
#pragma once

#include <cstdint>

#include "supervisor/port.h"

inline constexpr unsigned MCU_PROCESSOR_UID_LENGTH = 12;

// The core clock in Hz, as the platform keeps it.
uint32_t common_hal_mcu_processor_get_frequency();
// The chip's 12-byte unique serial number.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[MCU_PROCESSOR_UID_LENGTH]);
// Not measured on this board: NaN.
float common_hal_mcu_processor_get_temperature();
float common_hal_mcu_processor_get_voltage();
// RESET_REASON_UNKNOWN: this board cannot tell why it started.
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();

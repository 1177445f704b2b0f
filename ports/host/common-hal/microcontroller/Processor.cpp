// The processor's clock, serial number and reset cause.
#include "common-hal/microcontroller/Processor.h"

#include <cmath>

#include "peripherals/system.h"

// Values are fetched afresh on every call and nothing is cached here; the two NaN readings compare
// unequal even to themselves, so callers need isnan to detect them.
uint32_t common_hal_mcu_processor_get_frequency() { return sdk_core_clock_hz; }

void common_hal_mcu_processor_get_uid(uint8_t raw_id[MCU_PROCESSOR_UID_LENGTH]) { sdk_get_serial_number(raw_id); }

float common_hal_mcu_processor_get_temperature() { return NAN; }

float common_hal_mcu_processor_get_voltage() { return NAN; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() { return port_get_reset_reason(); }

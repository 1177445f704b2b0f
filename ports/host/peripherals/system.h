// ports/host/peripherals/system.h: the vendor library's system operations
// that report on the chip: the core clock and the unique serial number.
#pragma once

#include <cstdint>

// The core clock in Hz, kept up to date by the clock set-up (the board runs
// from its 120 MHz internal oscillator).
extern volatile uint32_t sdk_core_clock_hz;
// The chip's 12-byte unique serial number, from its information block.
void sdk_get_serial_number(uint8_t id[12]);

// The simulated chip's clock and serial number.
#include "peripherals/system.h"

#include <cstring>

constinit volatile uint32_t sdk_core_clock_hz = 120000000;

namespace {

// Fixed for the simulated chip, so a drive's serial and the USB serial
// number stay the same from run to run, as on a real board.
constinit const uint8_t serial_number[12] = {0x4c, 0x4d, 0x52, 0x07, 0x1e, 0x93, 0x2a, 0x05, 0xc4, 0x61, 0x38, 0xb2};

}  // namespace

void sdk_get_serial_number(uint8_t id[12]) { memcpy(id, serial_number, sizeof(serial_number)); }

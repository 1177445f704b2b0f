// ports/host/pins.h: the board's pin objects, one constant record per pad.
//
// PIN_LIST is the one place the 108 pads are written, in board order (port
// 0 pads 0-31, ports 1 and 2 likewise, port 3 pads 0-9, port 4 pads 0-1). An
// entry is X(port, pad as two digits, the interned board name); the object is
// pin_P<port>_<pad as two digits> and the board table names it P<port>_<pad>.
// pins.cpp checks at compile time that the list covers every pad once, in order.
#pragma once

#include <bit>
#include <cstdint>

#include "peripherals/gpio.h"
#include "py/obj.h"

inline constexpr uint8_t PIN_PORT_COUNT = GPIO_PORT_COUNT;
inline constexpr unsigned PIN_COUNT = 108;

// A pad: its port, its bit within the port (1 << pad) and its I/O rail.
struct mcu_pin_obj_t {
    ov_obj_base_t base;  // mcu_pin_type
    uint8_t port;
    uint32_t mask;
    gpio_vssel_t level;
};

// Every operation that needs the pad number takes it from the bit.
constexpr uint8_t mcu_pin_pad(const mcu_pin_obj_t *pin) { return uint8_t(std::countr_zero(pin->mask)); }

extern const ov_obj_type_t mcu_pin_type;

// The pad number in two digits, read as a decimal number: "1" pasted before
// the digits keeps 08 and 09 from being taken for octal.
#define PIN_PAD_NUMBER(pad2) (1##pad2 - 100)

// clang-format off
#define PIN_LIST(X) \
    X(0, 00, OV_QSTR_P0_0) X(0, 01, OV_QSTR_P0_1) X(0, 02, OV_QSTR_P0_2) X(0, 03, OV_QSTR_P0_3) \
    X(0, 04, OV_QSTR_P0_4) X(0, 05, OV_QSTR_P0_5) X(0, 06, OV_QSTR_P0_6) X(0, 07, OV_QSTR_P0_7) \
    X(0, 08, OV_QSTR_P0_8) X(0, 09, OV_QSTR_P0_9) X(0, 10, OV_QSTR_P0_10) X(0, 11, OV_QSTR_P0_11) \
    X(0, 12, OV_QSTR_P0_12) X(0, 13, OV_QSTR_P0_13) X(0, 14, OV_QSTR_P0_14) X(0, 15, OV_QSTR_P0_15) \
    X(0, 16, OV_QSTR_P0_16) X(0, 17, OV_QSTR_P0_17) X(0, 18, OV_QSTR_P0_18) X(0, 19, OV_QSTR_P0_19) \
    X(0, 20, OV_QSTR_P0_20) X(0, 21, OV_QSTR_P0_21) X(0, 22, OV_QSTR_P0_22) X(0, 23, OV_QSTR_P0_23) \
    X(0, 24, OV_QSTR_P0_24) X(0, 25, OV_QSTR_P0_25) X(0, 26, OV_QSTR_P0_26) X(0, 27, OV_QSTR_P0_27) \
    X(0, 28, OV_QSTR_P0_28) X(0, 29, OV_QSTR_P0_29) X(0, 30, OV_QSTR_P0_30) X(0, 31, OV_QSTR_P0_31) \
    X(1, 00, OV_QSTR_P1_0) X(1, 01, OV_QSTR_P1_1) X(1, 02, OV_QSTR_P1_2) X(1, 03, OV_QSTR_P1_3) \
    X(1, 04, OV_QSTR_P1_4) X(1, 05, OV_QSTR_P1_5) X(1, 06, OV_QSTR_P1_6) X(1, 07, OV_QSTR_P1_7) \
    X(1, 08, OV_QSTR_P1_8) X(1, 09, OV_QSTR_P1_9) X(1, 10, OV_QSTR_P1_10) X(1, 11, OV_QSTR_P1_11) \
    X(1, 12, OV_QSTR_P1_12) X(1, 13, OV_QSTR_P1_13) X(1, 14, OV_QSTR_P1_14) X(1, 15, OV_QSTR_P1_15) \
    X(1, 16, OV_QSTR_P1_16) X(1, 17, OV_QSTR_P1_17) X(1, 18, OV_QSTR_P1_18) X(1, 19, OV_QSTR_P1_19) \
    X(1, 20, OV_QSTR_P1_20) X(1, 21, OV_QSTR_P1_21) X(1, 22, OV_QSTR_P1_22) X(1, 23, OV_QSTR_P1_23) \
    X(1, 24, OV_QSTR_P1_24) X(1, 25, OV_QSTR_P1_25) X(1, 26, OV_QSTR_P1_26) X(1, 27, OV_QSTR_P1_27) \
    X(1, 28, OV_QSTR_P1_28) X(1, 29, OV_QSTR_P1_29) X(1, 30, OV_QSTR_P1_30) X(1, 31, OV_QSTR_P1_31) \
    X(2, 00, OV_QSTR_P2_0) X(2, 01, OV_QSTR_P2_1) X(2, 02, OV_QSTR_P2_2) X(2, 03, OV_QSTR_P2_3) \
    X(2, 04, OV_QSTR_P2_4) X(2, 05, OV_QSTR_P2_5) X(2, 06, OV_QSTR_P2_6) X(2, 07, OV_QSTR_P2_7) \
    X(2, 08, OV_QSTR_P2_8) X(2, 09, OV_QSTR_P2_9) X(2, 10, OV_QSTR_P2_10) X(2, 11, OV_QSTR_P2_11) \
    X(2, 12, OV_QSTR_P2_12) X(2, 13, OV_QSTR_P2_13) X(2, 14, OV_QSTR_P2_14) X(2, 15, OV_QSTR_P2_15) \
    X(2, 16, OV_QSTR_P2_16) X(2, 17, OV_QSTR_P2_17) X(2, 18, OV_QSTR_P2_18) X(2, 19, OV_QSTR_P2_19) \
    X(2, 20, OV_QSTR_P2_20) X(2, 21, OV_QSTR_P2_21) X(2, 22, OV_QSTR_P2_22) X(2, 23, OV_QSTR_P2_23) \
    X(2, 24, OV_QSTR_P2_24) X(2, 25, OV_QSTR_P2_25) X(2, 26, OV_QSTR_P2_26) X(2, 27, OV_QSTR_P2_27) \
    X(2, 28, OV_QSTR_P2_28) X(2, 29, OV_QSTR_P2_29) X(2, 30, OV_QSTR_P2_30) X(2, 31, OV_QSTR_P2_31) \
    X(3, 00, OV_QSTR_P3_0) X(3, 01, OV_QSTR_P3_1) X(3, 02, OV_QSTR_P3_2) X(3, 03, OV_QSTR_P3_3) \
    X(3, 04, OV_QSTR_P3_4) X(3, 05, OV_QSTR_P3_5) X(3, 06, OV_QSTR_P3_6) X(3, 07, OV_QSTR_P3_7) \
    X(3, 08, OV_QSTR_P3_8) X(3, 09, OV_QSTR_P3_9) X(4, 00, OV_QSTR_P4_0) X(4, 01, OV_QSTR_P4_1)
// clang-format on

#define PIN_DECLARE(port, pad2, name) extern const mcu_pin_obj_t pin_P##port##_##pad2;
PIN_LIST(PIN_DECLARE)
#undef PIN_DECLARE

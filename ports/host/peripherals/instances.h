// ports/host/peripherals/instances.h: which pads each bus controller can use,
// and finding the controller for a set of pins.
//
// Each table entry is the GPIO configuration that hands the pads of one
// instance to its peripheral; an entry's index is the instance number. Only
// the port and the pad mask are read to match pins. I2C has two tables:
// either gives the instance number of its row, i2c_maps first.
#pragma once

#include <cstddef>

#include "peripherals/gpio.h"
#include "pins.h"

inline constexpr size_t UART_INSTANCE_COUNT = 4;
inline constexpr size_t I2C_INSTANCE_COUNT = 3;
inline constexpr size_t SPI_INSTANCE_COUNT = 5;

extern const gpio_cfg_t uart_maps[UART_INSTANCE_COUNT];
extern const gpio_cfg_t i2c_maps[I2C_INSTANCE_COUNT];
extern const gpio_cfg_t i2c_maps_extra[I2C_INSTANCE_COUNT];
extern const gpio_cfg_t spi_maps[SPI_INSTANCE_COUNT];

// The first instance whose entry is on the port of the first pin named (the
// receive pin, the data pin, MOSI) and whose mask is exactly the pins' masks
// together, all pins on that port; the roles within the set are not checked
// (RX and TX swapped still match). No match, or a null pin, raises ValueError
// "Invalid pins".
int pinsToUart(const mcu_pin_obj_t *rx, const mcu_pin_obj_t *tx);
int pinsToI2c(const mcu_pin_obj_t *sda, const mcu_pin_obj_t *scl);
int pinsToSpi(const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso, const mcu_pin_obj_t *sck);

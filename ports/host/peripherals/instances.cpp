// The board's bus controller pad tables and the lookup by pins.
#include "peripherals/instances.h"

#include <iterator>

#include "shared-bindings/microcontroller/Pin.h"

namespace {

// Builds a pad mask by shifting one bit per pad, so pads(11, 12) gives 0x1800; a pad number must
// stay below 32, the width of the mask.
constexpr uint32_t pads(unsigned a, unsigned b) { return (uint32_t(1) << a) | (uint32_t(1) << b); }
constexpr uint32_t pads(unsigned a, unsigned b, unsigned c) { return pads(a, b) | (uint32_t(1) << c); }

constexpr gpio_cfg_t uart_cfg(uint8_t port, uint32_t mask) {
    return {port, mask, GPIO_FUNC_ALT1, GPIO_PULL_NONE, GPIO_VSSEL_VDDIO, GPIO_DRVSTR_0};
}
// The bus lines are open-drain with the pads' pull-ups on.
constexpr gpio_cfg_t i2c_cfg(uint8_t port, uint32_t mask) {
    return {port, mask, GPIO_FUNC_ALT1, GPIO_PULL_UP, GPIO_VSSEL_VDDIO, GPIO_DRVSTR_0};
}
constexpr gpio_cfg_t spi_cfg(uint8_t port, uint32_t mask) {
    return {port, mask, GPIO_FUNC_ALT1, GPIO_PULL_NONE, GPIO_VSSEL_VDDIO, GPIO_DRVSTR_1};
}

// The entry of `table` for the pins; -1 when there is none.
int find_instance(const gpio_cfg_t *table, size_t count, const mcu_pin_obj_t *const *pins, size_t npins) {
    uint32_t mask = 0;
    for (size_t i = 0; i < npins; ++i) {
        // The null test comes first, so a null first pin returns before its port is read for the
        // comparison.
        if (pins[i] == nullptr || pins[i]->port != pins[0]->port) {
            return -1;
        }
        // Combining the bits loses the order of the pins, and the same pin given twice leaves a
        // single bit, which matches no row because each row has at least two.
        mask |= pins[i]->mask;
    }
    for (size_t i = 0; i < count; ++i) {
        // The mask must be equal, not merely overlap: pads 7 and 8 on port 2 give 0x180 and match
        // row 0 of i2c_maps.
        if (table[i].port == pins[0]->port && table[i].mask == mask) {
            return int(i);
        }
    }
    return -1;
}

// Takes both lengths from the array types, so a count cannot drift from its table.
template <size_t N, size_t P>
int find_instance(const gpio_cfg_t (&table)[N], const mcu_pin_obj_t *const (&pins)[P]) {
    return find_instance(table, N, pins, P);
}

}  // namespace

// Reordering rows renumbers the instances.
constinit const gpio_cfg_t uart_maps[UART_INSTANCE_COUNT] = {
    uart_cfg(2, pads(11, 12)),
    uart_cfg(2, pads(14, 16)),
    uart_cfg(1, pads(9, 10)),
    uart_cfg(3, pads(0, 1)),
};

constinit const gpio_cfg_t i2c_maps[I2C_INSTANCE_COUNT] = {
    i2c_cfg(2, pads(7, 8)),
    i2c_cfg(0, pads(11, 12)),
    i2c_cfg(1, pads(7, 8)),
};

// Row i must name other pads of the same controller as row i of i2c_maps, since both yield
// instance i.
constinit const gpio_cfg_t i2c_maps_extra[I2C_INSTANCE_COUNT] = {
    i2c_cfg(0, pads(30, 31)),
    i2c_cfg(2, pads(17, 18)),
    i2c_cfg(0, pads(13, 14)),
};

// Rows hold three pads, so leaving out MISO or MOSI finds nothing.
constinit const gpio_cfg_t spi_maps[SPI_INSTANCE_COUNT] = {
    spi_cfg(2, pads(27, 28, 29)), spi_cfg(1, pads(26, 28, 29)), spi_cfg(2, pads(2, 3, 4)),
    spi_cfg(0, pads(16, 20, 21)), spi_cfg(1, pads(1, 2, 3)),
};

int pinsToUart(const mcu_pin_obj_t *rx, const mcu_pin_obj_t *tx) {
    const mcu_pin_obj_t *const pins[] = {rx, tx};
    int instance = find_instance(uart_maps, pins);
    if (instance < 0) {
        raise_ValueError_invalid_pins();
    }
    return instance;
}

int pinsToI2c(const mcu_pin_obj_t *sda, const mcu_pin_obj_t *scl) {
    const mcu_pin_obj_t *const pins[] = {sda, scl};
    int instance = find_instance(i2c_maps, pins);
    if (instance < 0) {
        // Pads 17 and 18 on port 2 are missing from i2c_maps but are row 1 here, giving instance
        // 1.
        instance = find_instance(i2c_maps_extra, pins);
    }
    if (instance < 0) {
        raise_ValueError_invalid_pins();
    }
    // The number does not tell which table matched.
    return instance;
}

int pinsToSpi(const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso, const mcu_pin_obj_t *sck) {
    const mcu_pin_obj_t *const pins[] = {mosi, miso, sck};
    int instance = find_instance(spi_maps, pins);
    if (instance < 0) {
        raise_ValueError_invalid_pins();
    }
    return instance;
}

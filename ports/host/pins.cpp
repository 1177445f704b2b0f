// The 108 pin objects, made from PIN_LIST as constant data.
#include "pins.h"

#include <iterator>

#define PIN_DEFINE(port, pad2, name)                       \
    constinit const mcu_pin_obj_t pin_P##port##_##pad2 = { \
        {&mcu_pin_type}, port, uint32_t(1) << PIN_PAD_NUMBER(pad2), GPIO_VSSEL_VDDIO};
PIN_LIST(PIN_DEFINE)
#undef PIN_DEFINE

namespace {

struct pin_place_t {
    uint8_t port;
    uint8_t pad;
};
#define PIN_PLACE(port, pad2, name) {port, PIN_PAD_NUMBER(pad2)},
constexpr pin_place_t pin_places[] = {PIN_LIST(PIN_PLACE)};
#undef PIN_PLACE

// Every pad of every port exactly once, in port order and pad order.
constexpr bool pin_list_complete() {
    unsigned i = 0;
    for (uint8_t port = 0; port < PIN_PORT_COUNT; ++port) {
        for (uint8_t pad = 0; pad < gpio_port_pad_count[port]; ++pad, ++i) {
            if (i >= std::size(pin_places) || pin_places[i].port != port || pin_places[i].pad != pad) {
                return false;
            }
        }
    }
    return i == std::size(pin_places);
}
static_assert(std::size(pin_places) == PIN_COUNT && pin_list_complete());

}  // namespace

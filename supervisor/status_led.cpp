// The status LED: colours reduced to on or off for the board's one-colour LED.
#include "supervisor/status_led.h"

#include "supervisor/port.h"

static uint32_t status_rgb = BLACK;
// False after an init or a brightness change: the next colour is applied even
// when it equals the remembered one.
static bool status_rgb_applied;
static bool led_claimed;
static bool led_initialising;
static uint8_t rgb_status_brightness = 255;

static uint32_t scale(uint32_t rgb) {
    uint32_t out = 0;
    for (unsigned shift = 0; shift < 24; shift += 8) {
        uint32_t channel = (rgb >> shift) & 0xff;
        out |= (channel * rgb_status_brightness / 255) << shift;
    }
    return out;
}

void status_led_init() {
    if (led_initialising) {
        return;
    }
    led_initialising = true;
    port_status_led_claim(true);
    led_claimed = true;
    status_rgb_applied = false;
    new_status_color(status_rgb);
    led_initialising = false;
}

void status_led_deinit() {
    if (led_claimed) {
        port_status_led_release();
        led_claimed = false;
    }
}

void new_status_color(uint32_t rgb) {
    if (status_rgb_applied && rgb == status_rgb) {
        return;
    }
    uint32_t scaled = scale(rgb);
    status_rgb = rgb;
    if (led_claimed) {
        port_status_led_set(scaled != 0);
        status_rgb_applied = true;
    }
}

uint32_t current_status_color() { return status_rgb; }

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
    status_rgb_applied = false;
    new_status_color(status_rgb);
}

uint8_t get_status_brightness() { return rgb_status_brightness; }

void init_rxtx_leds() {}

void toggle_rx_led() {}

void toggle_tx_led() {}

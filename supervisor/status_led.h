// supervisor/status_led.h: the status LED and its colours.
//
// Colours are 24-bit 0xRRGGBB values. The board's status LED is a single
// colour on one pin, so a colour only decides on or off: each channel is
// scaled by the brightness (0..255) and the LED is lit when anything is left.
// The pin is claimed only between status_led_init and status_led_deinit; a
// colour set meanwhile is remembered and applied at the next init.
#pragma once

#include <cstdint>

inline constexpr uint32_t INTENSITY = 0x30;
inline constexpr uint32_t BLACK = 0x000000;
inline constexpr uint32_t ALL_DONE = INTENSITY << 8;                                   // green
inline constexpr uint32_t EXCEPTION = INTENSITY << 16;                                 // red
inline constexpr uint32_t SAFE_MODE = (INTENSITY << 16) | (INTENSITY << 8);             // yellow
inline constexpr uint32_t REPL_RUNNING = (INTENSITY << 16) | (INTENSITY << 8) | INTENSITY;  // white
static_assert(ALL_DONE == 0x003000 && EXCEPTION == 0x300000 && SAFE_MODE == 0x303000 && REPL_RUNNING == 0x303030);

// Blink timing of the patterns the run loop shows after a run.
inline constexpr uint32_t BLINK_TIME_MS = 100;
inline constexpr uint32_t OFF_ON_RATIO = 3;
inline constexpr uint32_t LED_SLEEP_TIME_MS = 5000;
inline constexpr uint32_t ALL_DONE_BLINKS = 1;
inline constexpr uint32_t EXCEPTION_BLINKS = 2;
inline constexpr uint32_t SAFE_MODE_BLINKS = 3;

// Claim the pin (LED on at first), then apply the colour last asked for;
// ignored while an initialisation is already in progress.
void status_led_init();
// Release the pin.
void status_led_deinit();
// Nothing when rgb is the current colour; otherwise scale, remember, and
// switch the LED on for a non-zero result, off for zero.
void new_status_color(uint32_t rgb);
// The colour last asked for.
uint32_t current_status_color();
// 0..255; the current colour is applied again with the new level.
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness();

// The receive and transmit activity LEDs: the board has none.
void init_rxtx_leds();
void toggle_rx_led();
void toggle_tx_led();

// supervisor/port.h: what the supervisor asks of the port layer.
//
// Time comes from a real-time counter that counts seconds and 4096ths of a
// second; the supervisor's unit is the tick, 1/1024 s, with a fraction in
// 32nds of a tick (sub-ticks, 1/32768 s). The raw tick count runs from power-up
// whatever state the periodic tick is in. Interrupt handlers only record
// events, queue background callbacks and set the pending exception; every
// other operation here runs on the main thread unless it says otherwise.
//
// On the build host (ports/host) an interrupt source thread stands in for the
// board's interrupt controller: it runs the 1 ms system tick, the counter's
// periodic tick and alarm, and the console's receive handler, each with the
// interrupt mask (ov_hal_disable_irq) honoured. The saved word survives a
// simulated reset, which replaces the process image by a fresh one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/safe_mode.h"

// ---- start-up and reset ---------------------------------------------------------

// Clocks, the system tick, the tick counter, the interrupt sources; the safe
// mode the port itself asks for (none on success).
[[nodiscard]] safe_mode_t port_init();
// Peripherals back to their reset state between runs (nothing on this board).
void reset_port();
void reset_board();
// Board start-up, once per boot (nothing on this board).
void board_init();
// A hardware reset; the saved word survives it. Never returns.
[[noreturn]] void reset_cpu();
// Enter the bootloader; on this board the same hardware reset.
[[noreturn]] void reset_to_bootloader();
// Stop for good without resetting (a fault inside a fault safe mode).
[[noreturn]] void port_halt();
// True while the board's boot button is held (this board has none).
bool port_boot_button_pressed();

// Why the processor last started, as the microcontroller module reports it.
enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};
// This port cannot tell: always RESET_REASON_UNKNOWN.
mcu_reset_reason_t port_get_reset_reason();

// One word outside the RAM that start-up code clears: it keeps its value
// across a warm reset and nothing but these two calls touches it.
void port_set_saved_word(uint32_t word);
uint32_t port_get_saved_word();

// True while running inside an interrupt handler (console writes never wait there).
bool cpu_interrupt_active();

// ---- memory map -----------------------------------------------------------------
// The C stack grows down from its top to its limit (the lowest address, where
// the supervisor keeps its guard word); the port heap takes the RAM from the
// end of static data up to the stack's limit.

uint32_t *port_stack_get_top();
uint32_t *port_stack_get_limit();
uint32_t *port_heap_get_bottom();
uint32_t *port_heap_get_top();
// The port heap over that region (the allocator is supervisor/port_heap.h).
void port_heap_init();
// Extra lines for boot_out.txt, printed to the console while it is captured
// (none on this board).
void port_boot_info();

// ---- time base and sleep --------------------------------------------------------

// Ticks since power-up; with subticks non-null also the fraction of the
// current tick in 32nds (0..31). Callable from interrupt handlers.
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Start / stop the periodic tick interrupt, which calls supervisor_tick()
// every tick. The supervisor counts its users (supervisor_enable_tick).
void port_enable_tick();
void port_disable_tick();
// Arrange an interrupt about `ticks` ticks from now (0: soon); it ends a
// following port_idle_until_interrupt.
void port_interrupt_after_ticks(uint32_t ticks);
// Wait for the next interrupt, or return at once when a background callback
// is pending. May return early for any reason: callers loop.
void port_idle_until_interrupt();
// Make a waiting main loop continue; callable from interrupt handlers.
void port_wake_main_task();
// Work the port does whenever background callbacks run (nothing on this board).
void port_background_task();

// The processor core's 1 kHz system tick: its handler counts milliseconds,
// which the vendor library's busy-wait delay measures time with.
extern volatile uint32_t system_ticks;
// Busy-wait at least `us` microseconds; nothing else runs meanwhile.
void sdk_delay_us(uint32_t us);

// ---- serial hooks ---------------------------------------------------------------
// The console's two hardware back ends besides the USB serial port, polled by
// supervisor/serial.cpp. The board has no hardware behind either; on the host
// the port hook is the process's terminal (ports/host/serial_host.cpp).

void board_serial_early_init();
void board_serial_init();
bool board_serial_connected();
uint32_t board_serial_bytes_available();
// One byte; called only when bytes_available reported some.
char board_serial_read();
void board_serial_write_substring(const char *text, uint32_t length);

void port_serial_early_init();
void port_serial_init();
bool port_serial_connected();
uint32_t port_serial_bytes_available();
char port_serial_read();
void port_serial_write_substring(const char *text, uint32_t length);
// The host's input can end (a pipe at its end, a terminal hung up) once no
// byte is left; the board's never does, and its hooks report false.
bool port_serial_input_ended();
// Unread input of the port hook is dropped (CTRL-C while code runs).
void port_serial_discard_input();

// ---- status LED -----------------------------------------------------------------
// The single-colour status LED on its pin (push-pull output, not inverted).

// Claim the pin as an output, switched on or off.
void port_status_led_claim(bool on);
void port_status_led_set(bool on);
// Give the pin back; the LED goes dark as the pin returns to its reset state.
void port_status_led_release();

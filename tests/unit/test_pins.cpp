// Unit tests of the pins and the microcontroller layer: the pin objects and
// the board table, claims and pad resets, the pin checks with their
// messages, the bus instance lookup, the simulated GPIO pads, interrupt
// nesting (down to the safe-mode reset of an unbalanced enable, caught by the
// host's reset hook), on_next_reset and reset, and the processor's figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common-hal/microcontroller/Pin.h"
#include "common-hal/microcontroller/Processor.h"
#include "common-hal/microcontroller/__init__.h"
#include "interrupts_host.h"
#include "ov_test_env.h"
#include "peripherals/gpio.h"
#include "peripherals/instances.h"
#include "peripherals/system.h"
#include "port_host.h"
#include "py/builtin.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/RunMode.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"
#include "ov_test_reset.h"

namespace {

// Each test calls the port's functions directly and compares return values, raised messages and
// simulated pad states with the values expected here. One table expanded from PIN_LIST drives the
// loops over the pins, so pin objects, board table and claims are all checked against the same
// port and pad numbers. The first fixture starts the VM and clears pads and claims around a test;
// the second builds on it and also restores the saved word, the bootloader flag and the interrupt
// mask, which outlive a single test. Calls expected to raise go through raised_by and calls
// expected to reset go through reset_caused_by, so that control returns to the test.
struct pin_entry_t {
    const mcu_pin_obj_t *pin;
    uint8_t port;
    uint8_t pad;
};
// The pad token keeps its leading zero for pasting, so port 2 with 01 gives pin_P2_01. A token
// such as 08 or 09 is not a valid integer literal, which is why the number itself comes from
// PIN_PAD_NUMBER.
#define PIN_ENTRY(port, pad2, name) {&pin_P##port##_##pad2, port, PIN_PAD_NUMBER(pad2)},
// The order is that of PIN_LIST, and the board table test relies on it: entry i here is compared
// with slot 2 + i there.
const pin_entry_t all_pins[] = {PIN_LIST(PIN_ENTRY)};
#undef PIN_ENTRY

// Collects the printed form of an object in a string. The printer may deliver the text in several
// pieces, so the callback appends each by its length; the lambda captures nothing, which lets it
// convert to a plain function pointer, and finds the string through the data pointer.
std::string text_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    std::string text;
    ov_print_t print{
        &text, [](void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }};
    ov_obj_print_helper(&print, o, kind);
    return text;
}

// What f raised, as "Type: message"; "" when it returned.
template <class F>
std::string raised_by(F &&f) {
    nlr_buf_t nlr;
    // The push returns 0 on the way in; a raise inside f comes back here as a non-zero return with
    // the exception in ret_val.
    if (nlr_push(&nlr) == 0) {
        f();
        // The buffer lives in this frame, so a normal return must unlink it first; otherwise a
        // later raise would jump into a frame that is gone.
        nlr_pop();
        return "";
    }
    ov_obj_t exc = ov_obj_from_ptr(nlr.ret_val);
    return std::string(qstr_str(ov_obj_get_type_qstr(exc))) + ": " + text_of(exc);
}

// Fetches a function the way Python code would find it, by name in the module's globals. A missing
// name gives OV_OBJ_NULL rather than a raise, so a caller has to check before it calls the result.
ov_obj_t mcu_global(qstr name) {
    ov_map_elem_t *e = ov_map_lookup(&microcontroller_module.globals->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
    return e != nullptr ? e->value : OV_OBJ_NULL;
}

// Gives a test a running VM, pads at power-on and no claims. The VM has to be up first because the
// tests create, print and raise objects.
class pins : public testing::Test {
protected:
    void SetUp() override {
        ov_test_vm_start();
        gpio_host_power_on();
        reset_all_pins();
    }
    void TearDown() override {
        reset_all_pins();
        // A pin reset keeps the pad's latch and rail, so the resets alone would not hand the next
        // test a fresh set of pads.
        gpio_host_power_on();
        ov_test_vm_stop();
    }
};

// ---- pin objects and the board table ----------------------------------------------

TEST_F(pins, every_pin_object_names_its_own_pad) {
    ASSERT_EQ(std::size(all_pins), PIN_COUNT);
    for (const pin_entry_t &e : all_pins) {
        EXPECT_EQ(e.pin->base.type, &mcu_pin_type);
        EXPECT_EQ(e.pin->port, e.port);
        // The shift is done on an unsigned 32-bit one because pad 31 uses the top bit. The casts
        // to int in the message make the port and pad print as numbers instead of characters.
        EXPECT_EQ(e.pin->mask, uint32_t(1) << e.pad) << int(e.port) << "." << int(e.pad);
        EXPECT_EQ(mcu_pin_pad(e.pin), e.pad);
        EXPECT_EQ(e.pin->level, GPIO_VSSEL_VDDIO);
        EXPECT_NE(gpio_port_pads_mask(e.port) & e.pin->mask, 0u);
    }
    // The loop compares two expansions of the same list, so these literals tie the result to fixed
    // values: 1 << 31 and 1 << 1.
    EXPECT_EQ(pin_P0_31.mask, 0x80000000u);
    EXPECT_EQ(pin_P4_01.mask, 0x2u);
}

TEST_F(pins, board_table_names_pins_then_aliases) {
    const ov_map_t &map = board_module_globals.map;
    // The layout is two names, then PIN_COUNT pins, then four aliases. A wrong size ends the test
    // here, because the lines below index the table directly.
    ASSERT_EQ(map.used, 114u);
    EXPECT_STREQ(qstr_str(ov_obj_qstr_value(map.table[0].key)), "__name__");
    EXPECT_STREQ(qstr_str(ov_obj_qstr_value(map.table[1].key)), "board_id");
    EXPECT_EQ(text_of(map.table[1].value), LUMARO_BOARD_ID);
    for (size_t i = 0; i < PIN_COUNT; ++i) {
        const pin_entry_t &e = all_pins[i];
        // The Python name has no leading zero: pin_P2_01 appears in the table as P2_1.
        std::string name = "P" + std::to_string(e.port) + "_" + std::to_string(e.pad);
        EXPECT_EQ(qstr_str(ov_obj_qstr_value(map.table[2 + i].key)), name);
        EXPECT_EQ(map.table[2 + i].value, ov_obj_from_ptr(e.pin)) << name;
        EXPECT_EQ(text_of(ov_obj_from_ptr(e.pin)), "board." + name);
        EXPECT_EQ(mcu_pin_board_name(e.pin), ov_obj_qstr_value(map.table[2 + i].key));
    }
    static const struct {
        const char *alias;
        const mcu_pin_obj_t *pin;
        const char *printed;
    } aliases[] = {
        {"LED0", &pin_P2_01, "board.P2_1"},
        {"LED1", &pin_P0_11, "board.P0_11"},
        {"LED2", &pin_P0_12, "board.P0_12"},
        {"S2", &pin_P1_27, "board.P1_27"},
    };
    // An alias holds the same pin object as the plain name, so it prints under the plain name:
    // LED0 shows as board.P2_1.
    for (size_t i = 0; i < std::size(aliases); ++i) {
        EXPECT_STREQ(qstr_str(ov_obj_qstr_value(map.table[2 + PIN_COUNT + i].key)), aliases[i].alias);
        EXPECT_EQ(map.table[2 + PIN_COUNT + i].value, ov_obj_from_ptr(aliases[i].pin));
        EXPECT_EQ(text_of(ov_obj_from_ptr(aliases[i].pin), PRINT_REPR), aliases[i].printed);
    }
}

// ---- claims and resets ------------------------------------------------------------

TEST_F(pins, a_claim_sets_exactly_the_pins_bit) {
    static const struct {
        const mcu_pin_obj_t *pin;
        uint8_t port;
        uint32_t bit;
    } cases[] = {
        {&pin_P0_00, 0, 0x00000001u}, {&pin_P0_31, 0, 0x80000000u}, {&pin_P2_17, 2, 0x00020000u},
        {&pin_P3_09, 3, 0x00000200u}, {&pin_P4_01, 4, 0x00000002u},
    };
    for (const auto &c : cases) {
        // Starting from no claims lets the whole word of each port be compared, so a stray bit in
        // another port or pad shows up too. P2_17, for instance, must give 1 << 17 = 0x00020000 in
        // port 2 and 0 in the other ports.
        reset_all_pins();
        common_hal_mcu_pin_claim(c.pin);
        for (uint8_t port = 0; port < PIN_PORT_COUNT; ++port) {
            EXPECT_EQ(claimed_pins[port], port == c.port ? c.bit : 0u) << "port " << int(port);
        }
        for (const pin_entry_t &e : all_pins) {
            EXPECT_EQ(common_hal_mcu_pin_is_free(e.pin), e.pin != c.pin) << int(e.port) << "." << int(e.pad);
        }
    }
}

TEST_F(pins, claims_accumulate_and_reset_one_releases_one) {
    common_hal_mcu_pin_claim(&pin_P0_00);
    common_hal_mcu_pin_claim(&pin_P0_31);
    common_hal_mcu_pin_claim(&pin_P1_00);
    // Bits 0 and 31 together make 0x80000001; the claim on P1_00 lands in the word of port 1 and
    // leaves this one alone.
    EXPECT_EQ(claimed_pins[0], 0x80000001u);
    EXPECT_EQ(claimed_pins[1], 0x1u);
    for (const pin_entry_t &e : all_pins) {
        bool claimed = e.pin == &pin_P0_00 || e.pin == &pin_P0_31 || e.pin == &pin_P1_00;
        EXPECT_EQ(common_hal_mcu_pin_is_free(e.pin), !claimed);
    }

    // Null is free and is ignored by claim and reset.
    EXPECT_TRUE(common_hal_mcu_pin_is_free(nullptr));
    common_hal_mcu_pin_claim(nullptr);
    common_hal_reset_pin(nullptr);
    EXPECT_EQ(claimed_pins[0], 0x80000001u);

    // Releasing bit 31 must leave bit 0 of the same word, and the bit in port 1, still claimed.
    common_hal_reset_pin(&pin_P0_31);
    EXPECT_EQ(claimed_pins[0], 0x1u);
    EXPECT_EQ(claimed_pins[1], 0x1u);
    EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P0_31));
    EXPECT_FALSE(common_hal_mcu_pin_is_free(&pin_P0_00));
}

// A pad in every state a reset must undo.
void disturb_pad(uint8_t port, uint8_t pad) {
    // Each of these five settings differs from what expect_pad_reset looks for, so a reset that
    // skipped one of them would be noticed.
    gpio_pad_set_function(port, pad, GPIO_FUNC_ALT2);
    gpio_pad_set_output_driver(port, pad, true);
    gpio_pad_set_input_buffer(port, pad, false);
    gpio_pad_set_pull(port, pad, GPIO_PULL_UP);
    gpio_pad_set_interrupt(port, pad, true);
}

// Checks the fields a reset restores. The latch and the rail are left out on purpose, since a
// reset keeps them.
void expect_pad_reset(uint8_t port, uint8_t pad) {
    gpio_host_pad_t s = gpio_host_pad(port, pad);
    EXPECT_EQ(s.func, GPIO_FUNC_IN) << int(port) << "." << int(pad);
    EXPECT_TRUE(s.input_buffer) << int(port) << "." << int(pad);
    EXPECT_FALSE(s.output_driver) << int(port) << "." << int(pad);
    EXPECT_EQ(s.pull, GPIO_PULL_NONE) << int(port) << "." << int(pad);
    EXPECT_FALSE(s.interrupt) << int(port) << "." << int(pad);
}

TEST_F(pins, reset_pin_returns_the_pad_to_its_reset_state) {
    // Two adjacent pads are disturbed and only one is reset, which shows whether the reset reaches
    // beyond its own pad.
    disturb_pad(2, 1);
    disturb_pad(2, 2);
    common_hal_mcu_pin_claim(&pin_P2_01);
    common_hal_reset_pin(&pin_P2_01);
    expect_pad_reset(2, 1);
    // Its neighbour keeps its state.
    EXPECT_EQ(gpio_host_pad(2, 2).func, GPIO_FUNC_ALT2);
    EXPECT_TRUE(gpio_host_pad(2, 2).output_driver);

    // A port above 4 is ignored: nothing anywhere changes.
    reset_pin_number(5, 2);
    // Pad 2 is a valid number and P2_2 is still disturbed, so a port that was wrapped or clamped
    // onto port 2 would change the state read next.
    reset_pin_number(255, 2);
    EXPECT_EQ(gpio_host_pad(2, 2).func, GPIO_FUNC_ALT2);
}

TEST_F(pins, reset_all_pins_frees_and_resets_everything) {
    for (const pin_entry_t &e : all_pins) {
        common_hal_mcu_pin_claim(e.pin);
        disturb_pad(e.port, e.pad);
    }
    // Port 3 has ten pads, 0 to 9, hence 0x3ff; port 4 has two, hence 0x3.
    EXPECT_EQ(claimed_pins[3], 0x3ffu);
    EXPECT_EQ(claimed_pins[4], 0x3u);
    reset_all_pins();
    for (uint8_t port = 0; port < PIN_PORT_COUNT; ++port) {
        EXPECT_EQ(claimed_pins[port], 0u);
    }
    for (const pin_entry_t &e : all_pins) {
        EXPECT_TRUE(common_hal_mcu_pin_is_free(e.pin));
        expect_pad_reset(e.port, e.pad);
    }
}

// ---- the pin checks ---------------------------------------------------------------

TEST_F(pins, pin_checks_raise_the_fixed_messages) {
    ov_obj_t p0_11 = ov_obj_from_ptr(&pin_P0_11);
    // These two claims stay in force for the "in use" cases; P0_11 is released again near the end
    // to show that the same check then passes.
    common_hal_mcu_pin_claim(&pin_P0_11);
    common_hal_mcu_pin_claim(&pin_P2_01);
    const mcu_pin_obj_t *got = nullptr;
    static const struct {
        const char *what;
        ov_obj_t obj;
        const char *expected;
    } not_pins[] = {
        {"int", ov_obj_new_small_int(5), "TypeError: pin must be of type Pin, not int"},
        {"None", ov_const_none, "TypeError: pin must be of type Pin, not NoneType"},
        {"module", ov_obj_from_ptr(&board_module), "TypeError: pin must be of type Pin, not module"},
    };
    // Both checks must give the same text for a wrong type: the free check tests the type before
    // it looks at any claim.
    for (const auto &c : not_pins) {
        EXPECT_EQ(raised_by([&] { validate_obj_is_pin(c.obj, OV_QSTR_pin); }), c.expected) << c.what;
        EXPECT_EQ(raised_by([&] { validate_obj_is_free_pin(c.obj, OV_QSTR_pin); }), c.expected) << c.what;
    }
    // The name passed in becomes the start of the message, so here it reads "pins" instead of
    // "pin". Accepting None does not make this variant accept other types.
    EXPECT_EQ(raised_by([&] { validate_obj_is_free_pin_or_none(ov_obj_new_small_int(1), OV_QSTR_pins); }),
              "TypeError: pins must be of type Pin, not int");

    // The board name is the first entry's: P0_11 (not LED1), P2_1 (not LED0).
    EXPECT_EQ(raised_by([&] { assert_pin_free(&pin_P0_11); }), "ValueError: P0_11 in use");
    EXPECT_EQ(raised_by([&] { validate_obj_is_free_pin(p0_11, OV_QSTR_pin); }), "ValueError: P0_11 in use");
    EXPECT_EQ(raised_by([&] { validate_obj_is_free_pin_or_none(ov_obj_from_ptr(&pin_P2_01), OV_QSTR_pin); }),
              "ValueError: P2_1 in use");

    // A claimed pin is still a pin; a free one passes every check.
    EXPECT_EQ(raised_by([&] { got = validate_obj_is_pin(p0_11, OV_QSTR_pin); }), "");
    EXPECT_EQ(got, &pin_P0_11);
    EXPECT_EQ(raised_by([&] { got = validate_obj_is_free_pin(ov_obj_from_ptr(&pin_P0_12), OV_QSTR_pin); }), "");
    EXPECT_EQ(got, &pin_P0_12);
    // The variable still holds P0_12 from the check before, so finding null afterwards proves that
    // None was turned into a null pin.
    EXPECT_EQ(raised_by([&] { got = validate_obj_is_free_pin_or_none(ov_const_none, OV_QSTR_pin); }), "");
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(raised_by([&] { assert_pin_free(nullptr); }), "");

    common_hal_reset_pin(&pin_P0_11);
    EXPECT_EQ(raised_by([&] { assert_pin_free(&pin_P0_11); }), "");
    EXPECT_EQ(raised_by([] { raise_ValueError_invalid_pins(); }), "ValueError: Invalid pins");
}

// ---- bus instances ----------------------------------------------------------------

TEST_F(pins, instance_tables_hold_the_boards_pads) {
    static const struct {
        const gpio_cfg_t *table;
        size_t count;
        int pads_per_entry;
    } tables[] = {
        {uart_maps, UART_INSTANCE_COUNT, 2},
        {i2c_maps, I2C_INSTANCE_COUNT, 2},
        {i2c_maps_extra, I2C_INSTANCE_COUNT, 2},
        {spi_maps, SPI_INSTANCE_COUNT, 3},
    };
    for (const auto &t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            EXPECT_LT(t.table[i].port, PIN_PORT_COUNT);
            // Each set bit is one pad: a UART or I2C entry names two and an SPI entry three. All
            // pads of an entry share the entry's single port.
            EXPECT_EQ(std::popcount(t.table[i].mask), t.pads_per_entry);
            EXPECT_EQ(t.table[i].mask & ~gpio_port_pads_mask(t.table[i].port), 0u);
        }
    }
}

TEST_F(pins, instance_lookup_matches_the_pin_set) {
    using pin = const mcu_pin_obj_t *;
    enum bus { uart, i2c, spi };
    // The order of the arguments must not matter, while the set must match exactly. P2_11 with
    // P2_12 is UART 0; P2_11 with P0_12 has the same bits 11 and 12 but spans two ports, and P2_11
    // given twice makes only one bit. Both are refused.
    static const struct {
        bus kind;
        pin a, b, c;
        int instance;  // -1: no instance
    } cases[] = {
        {uart, &pin_P2_11, &pin_P2_12, nullptr, 0},    {uart, &pin_P2_12, &pin_P2_11, nullptr, 0},  // RX and TX swapped
        {uart, &pin_P2_14, &pin_P2_16, nullptr, 1},    {uart, &pin_P1_09, &pin_P1_10, nullptr, 2},
        {uart, &pin_P3_01, &pin_P3_00, nullptr, 3},    {uart, &pin_P2_11, &pin_P2_11, nullptr, -1},  // one pad twice
        {uart, &pin_P2_11, &pin_P0_12, nullptr, -1},  // the right bits, on two ports
        {uart, &pin_P2_11, nullptr, nullptr, -1},      {uart, nullptr, &pin_P2_12, nullptr, -1},
        {i2c, &pin_P2_08, &pin_P2_07, nullptr, 0},     {i2c, &pin_P2_07, &pin_P2_08, nullptr, 0},
        {i2c, &pin_P0_11, &pin_P0_12, nullptr, 1},     {i2c, &pin_P1_07, &pin_P1_08, nullptr, 2},
        {i2c, &pin_P0_30, &pin_P0_31, nullptr, 0},  // the extra table gives its own row
        {i2c, &pin_P2_18, &pin_P2_17, nullptr, 1},     {i2c, &pin_P0_13, &pin_P0_14, nullptr, 2},
        {i2c, &pin_P0_11, &pin_P2_07, nullptr, -1},    {i2c, &pin_P2_11, &pin_P2_12, nullptr, -1},  // UART pads
        {spi, &pin_P2_27, &pin_P2_28, &pin_P2_29, 0},  {spi, &pin_P2_29, &pin_P2_27, &pin_P2_28, 0},
        {spi, &pin_P1_26, &pin_P1_28, &pin_P1_29, 1},  {spi, &pin_P2_02, &pin_P2_03, &pin_P2_04, 2},
        {spi, &pin_P0_16, &pin_P0_20, &pin_P0_21, 3},  {spi, &pin_P1_01, &pin_P1_02, &pin_P1_03, 4},
        {spi, &pin_P2_27, &pin_P2_27, &pin_P2_28, -1}, {spi, &pin_P1_27, &pin_P1_28, &pin_P1_29, -1},
        {spi, &pin_P2_27, &pin_P2_28, nullptr, -1},
    };
    for (const auto &c : cases) {
        // Neither an instance number nor the table's -1, so a lookup that gave no value cannot
        // pass for a match.
        int got = -2;
        std::string error = raised_by([&] {
            switch (c.kind) {
                case uart:
                    got = pinsToUart(c.a, c.b);
                    break;
                case i2c:
                    got = pinsToI2c(c.a, c.b);
                    break;
                case spi:
                    got = pinsToSpi(c.a, c.b, c.c);
                    break;
            }
        });
        // The label is built outside raised_by and names the first two pins only; a null pin is
        // written as None because there is no object to print.
        std::string label = std::to_string(int(c.kind)) + ": " + (c.a ? text_of(ov_obj_from_ptr(c.a)) : "None") + " " +
                            (c.b ? text_of(ov_obj_from_ptr(c.b)) : "None");
        // A set without an instance raises; the lookup does not return -1, which is only the
        // table's marker.
        if (c.instance < 0) {
            EXPECT_EQ(error, "ValueError: Invalid pins") << label;
        } else {
            EXPECT_EQ(error, "") << label;
            EXPECT_EQ(got, c.instance) << label;
        }
    }
}

// ---- the simulated pads -----------------------------------------------------------

TEST_F(pins, gpio_operations_check_their_arguments) {
    gpio_cfg_t out = {1, 1u << 5, GPIO_FUNC_OUT, GPIO_PULL_NONE, GPIO_VSSEL_VDDIO, GPIO_DRVSTR_0};
    // The fixture's power-on leaves the ports uninitialised, so the two operations below must fail
    // on state even though their arguments are valid.
    EXPECT_FALSE(gpio_host_port_initialised(1));
    EXPECT_EQ(sdk_gpio_config(&out), SDK_E_BAD_STATE);
    EXPECT_EQ(sdk_gpio_select_output(1, 1u << 5), SDK_E_BAD_STATE);
    ASSERT_TRUE(port_gpio_init());
    for (uint8_t port = 0; port < GPIO_PORT_COUNT; ++port) {
        EXPECT_TRUE(gpio_host_port_initialised(port));
    }
    EXPECT_EQ(sdk_gpio_init(5), SDK_E_BAD_PARAM);
    // The limits follow the pads each port has: bit 9 is the last of port 3, so bit 10 is refused,
    // and port 4 ends at bit 1. Port 2 accepts a full mask, while an empty mask is an error.
    static const struct {
        uint8_t port;
        uint32_t mask;
        int result;
    } selects[] = {
        {1, 1u << 5, SDK_OK},      {3, 1u << 9, SDK_OK},    {3, 1u << 10, SDK_E_BAD_PARAM}, {4, 0x3, SDK_OK},
        {4, 0x4, SDK_E_BAD_PARAM}, {5, 1, SDK_E_BAD_PARAM}, {0, 0, SDK_E_BAD_PARAM},        {2, 0xffffffffu, SDK_OK},
    };
    for (const auto &c : selects) {
        EXPECT_EQ(sdk_gpio_select_input(c.port, c.mask), c.result) << int(c.port) << " " << c.mask;
        EXPECT_EQ(sdk_gpio_select_output(c.port, c.mask), c.result) << int(c.port) << " " << c.mask;
    }
    // Only the function differs from a configuration that is otherwise valid, so the refusal can
    // come from nothing else.
    gpio_cfg_t bad = out;
    bad.func = gpio_func_t(9);
    EXPECT_EQ(sdk_gpio_config(&bad), SDK_E_BAD_PARAM);
    EXPECT_EQ(sdk_gpio_set_vssel(3, GPIO_VSSEL_VDDIOH, 1u << 12), SDK_E_BAD_PARAM);

    // A pad a peripheral holds is busy until it is reset.
    gpio_cfg_t alt = {2, (1u << 7) | (1u << 8), GPIO_FUNC_ALT1, GPIO_PULL_UP, GPIO_VSSEL_VDDIO, GPIO_DRVSTR_2};
    ASSERT_EQ(sdk_gpio_config(&alt), SDK_OK);
    EXPECT_EQ(sdk_gpio_select_output(2, 1u << 8), SDK_E_BUSY);
    // One busy pad is enough to refuse the whole mask, even though pad 9 is free.
    EXPECT_EQ(sdk_gpio_select_input(2, (1u << 8) | (1u << 9)), SDK_E_BUSY);
    EXPECT_EQ(gpio_host_pad(2, 8).strength, GPIO_DRVSTR_2);
    reset_pin_number(2, 8);
    EXPECT_EQ(sdk_gpio_select_output(2, 1u << 8), SDK_OK);
    // Resetting pad 8 frees that pad alone; pad 7, set up by the same call, is still held.
    EXPECT_EQ(sdk_gpio_select_output(2, 1u << 7), SDK_E_BUSY);
}

TEST_F(pins, gpio_pads_read_what_drives_them) {
    ASSERT_TRUE(port_gpio_init());
    const uint32_t pad = 1u << 3;
    // An output reads back its latch.
    gpio_cfg_t out = {0, pad, GPIO_FUNC_OUT, GPIO_PULL_NONE, GPIO_VSSEL_VDDIOH, GPIO_DRVSTR_3};
    ASSERT_EQ(sdk_gpio_config(&out), SDK_OK);
    EXPECT_TRUE(gpio_host_pad(0, 3).output_driver);
    EXPECT_EQ(gpio_host_pad(0, 3).vssel, GPIO_VSSEL_VDDIOH);
    sdk_gpio_out_set(0, pad);
    // Asking for all 32 bits shows that setting one latch left the others at 0.
    EXPECT_EQ(sdk_gpio_out_get(0, 0xffffffffu), pad);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), pad);
    gpio_host_drive(0, pad, 0);  // an output wins over what is outside
    EXPECT_EQ(sdk_gpio_in_get(0, pad), pad);
    sdk_gpio_out_clr(0, pad);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), 0u);

    // An input reads the outside level, else its pull; a floating pad reads 0.
    ASSERT_EQ(sdk_gpio_select_input(0, pad), SDK_OK);
    sdk_gpio_out_set(0, pad);  // the latch no longer reaches the pad
    EXPECT_EQ(sdk_gpio_in_get(0, pad), 0u);
    gpio_host_drive(0, pad, pad);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), pad);
    gpio_host_release(0, pad);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), 0u);
    gpio_pad_set_pull(0, 3, GPIO_PULL_UP);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), pad);
    // An outside low beats the pull-up, which is still on from the step before.
    gpio_host_drive(0, pad, 0);
    EXPECT_EQ(sdk_gpio_in_get(0, pad), 0u);
    gpio_host_release(0, pad);
    // The pull-up is on and nothing outside drives the pad, so it would read 1 with its buffer
    // enabled; the 0 is due to the buffer alone.
    gpio_pad_set_input_buffer(0, 3, false);  // no buffer, no reading
    EXPECT_EQ(sdk_gpio_in_get(0, pad), 0u);
    EXPECT_EQ(sdk_gpio_in_get(0, ~pad), 0u);

    // A reset keeps the latch and the rail but gives up driving the pad.
    gpio_pad_set_input_buffer(0, 3, true);
    // The latch was set earlier while the pad was an input, so from here the pad is driven high
    // until the reset.
    ASSERT_EQ(sdk_gpio_select_output(0, pad), SDK_OK);
    reset_pin_number(0, 3);
    expect_pad_reset(0, 3);
    EXPECT_TRUE(gpio_host_pad(0, 3).latch);
    EXPECT_EQ(gpio_host_pad(0, 3).vssel, GPIO_VSSEL_VDDIOH);
    // After the reset the pad has no driver, no pull and no outside level, so it reads 0 although
    // its latch is still 1.
    EXPECT_FALSE(gpio_host_pad(0, 3).level);
}

// ---- interrupts, on_next_reset and reset ---------------------------------------------

class mcu : public pins {
protected:
    void SetUp() override {
        pins::SetUp();
        set_safe_mode(SAFE_MODE_NONE);
        port_set_saved_word(0);
        next_reset_to_bootloader = false;
        // A count left over from an earlier test would shift every nesting check, so the test
        // stops here if there is one.
        ASSERT_EQ(nesting_count, 0u);
    }
    void TearDown() override {
        // A test that stopped early inside a masked section must not leave
        // the interrupt thread waiting for the mask.
        while (nesting_count > 0) {
            // The loop stops at 0 because one enable more than there were disables causes a
            // safe-mode reset.
            common_hal_mcu_enable_interrupts();
        }
        host_interrupts_watch(-1, nullptr);
        host_interrupts_stop();
        port_set_saved_word(0);
        next_reset_to_bootloader = false;
        pins::TearDown();
    }
};

// The pipe stands in for an interrupt source: a byte written to one end makes the watched end
// readable, and it stays readable until the handler takes the byte.
int irq_pipe[2] = {-1, -1};
// Atomic because the handler counts on the interrupt thread while the test polls from its own.
std::atomic<int> irq_handled{0};
void irq_handler() {
    char c;
    // Drains the pipe so that the interrupt is no longer pending. The read end is non-blocking, so
    // an empty pipe ends the loop; a blocking one would hang the interrupt thread here.
    while (read(irq_pipe[0], &c, 1) == 1) {
        ++irq_handled;
    }
}

// True when the pending interrupt got its handler run within `ms`.
bool handled_within(int ms) {
    // Polls every 2 ms and checks once more after the deadline, for a handler that ran during the
    // last sleep. It looks for any count above 0, so irq_handled has to be cleared before a new
    // interrupt is awaited.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (irq_handled.load() > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return irq_handled.load() > 0;
}

TEST_F(mcu, interrupts_nest_and_an_unbalanced_enable_resets_into_safe_mode) {
    ASSERT_EQ(pipe2(irq_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    irq_handled = 0;
    host_interrupts_start();
    host_interrupts_watch(irq_pipe[0], irq_handler);

    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(nesting_count, 2u);
    ASSERT_EQ(write(irq_pipe[1], "x", 1), 1);
    // That nothing happens can only be shown by waiting, so the masked checks use a short time.
    // The checks that expect the handler allow two seconds but return as soon as it has run.
    EXPECT_FALSE(handled_within(60)) << "a handler ran while masked";
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(nesting_count, 1u);
    EXPECT_FALSE(handled_within(60)) << "the inner enable unmasked";
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(nesting_count, 0u);
    EXPECT_TRUE(handled_within(2000)) << "the outer enable left interrupts masked";

    // The third enable has nothing to undo.
    int r = reset_caused_by([] { common_hal_mcu_enable_interrupts(); });
    EXPECT_EQ(r, caused_reset);
    EXPECT_EQ(nesting_count, 0u);
    EXPECT_EQ(port_get_saved_word(), safe_mode_saved_word(SAFE_MODE_INTERRUPT_ERROR));

    // Masking still works after the caught reset.
    irq_handled = 0;
    common_hal_mcu_disable_interrupts();
    ASSERT_EQ(write(irq_pipe[1], "y", 1), 1);
    EXPECT_FALSE(handled_within(40));
    common_hal_mcu_enable_interrupts();
    EXPECT_TRUE(handled_within(2000));

    // The watch has to end before the descriptors are closed, or the interrupt thread could go on
    // watching a closed or reused number.
    host_interrupts_watch(-1, nullptr);
    close(irq_pipe[0]);
    close(irq_pipe[1]);
}

// The RunMode member named `name`, as Python code passes it.
ov_obj_t run_mode(qstr name) { return ov_load_attr(ov_obj_from_ptr(&mcu_runmode_type), name); }

TEST_F(mcu, on_next_reset_through_the_module) {
    ov_obj_t on_next_reset = mcu_global(OV_QSTR_on_next_reset);
    ov_obj_t reset = mcu_global(OV_QSTR_reset);
    ASSERT_NE(on_next_reset, OV_OBJ_NULL);
    ASSERT_NE(reset, OV_OBJ_NULL);

    // Normal and UF2 change nothing.
    const uint32_t unrelated = 0x12345678;
    port_set_saved_word(unrelated);
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (qstr name : {qstr(OV_QSTR_NORMAL), qstr(OV_QSTR_UF2)}) {
        EXPECT_EQ(raised_by([&] { ov_call_function_1(on_next_reset, run_mode(name)); }), "") << qstr_str(name);
        EXPECT_EQ(port_get_saved_word(), unrelated);
        EXPECT_FALSE(next_reset_to_bootloader);
    }
    EXPECT_EQ(reset_caused_by([&] { ov_call_function_0(reset); }), caused_reset);

    // Safe mode: the saved word asks the next boot for SAFE_MODE_PROGRAMMATIC,
    // which exactly one boot takes.
    EXPECT_EQ(raised_by([&] { ov_call_function_1(on_next_reset, run_mode(OV_QSTR_SAFE_MODE)); }), "");
    EXPECT_EQ(port_get_saved_word(), safe_mode_saved_word(SAFE_MODE_PROGRAMMATIC));
    EXPECT_FALSE(next_reset_to_bootloader);
    EXPECT_EQ(reset_caused_by([&] { ov_call_function_0(reset); }), caused_reset);
    // Plays the part of the next boot, which reads the reason from the saved word and clears it;
    // the line after checks that a second boot would find none.
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(port_get_saved_word() & 0xff00u, 0u);
    set_safe_mode(SAFE_MODE_NONE);

    // Bootloader: the next reset enters it.
    EXPECT_EQ(raised_by([&] { ov_call_function_1(on_next_reset, run_mode(OV_QSTR_BOOTLOADER)); }), "");
    EXPECT_TRUE(next_reset_to_bootloader);
    EXPECT_EQ(reset_caused_by([&] { ov_call_function_0(reset); }), caused_bootloader);
    // The caught reset returns to the test with the flag still set, so a direct call enters the
    // bootloader just as the module's function did.
    EXPECT_EQ(reset_caused_by([] { common_hal_mcu_reset(); }), caused_bootloader);

    // Anything else is refused before it changes anything.
    port_set_saved_word(unrelated);
    // The integer has the value of the safe-mode member but is not a RunMode object, so it is
    // refused and the saved word stays as it was.
    EXPECT_EQ(raised_by([&] { ov_call_function_1(on_next_reset, ov_obj_new_small_int(RUNMODE_SAFE_MODE)); }),
              "ValueError: Invalid run_mode");
    EXPECT_EQ(port_get_saved_word(), unrelated);
}

// ---- delay and the processor ------------------------------------------------------

TEST_F(mcu, delay_us_waits_at_least_as_long_as_asked) {
    for (void (*delay)(uint32_t) : {common_hal_mcu_delay_us, ov_hal_delay_us}) {
        for (uint32_t us : {50u, 2500u}) {
            auto start = std::chrono::steady_clock::now();
            delay(us);
            auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            // Only the lower bound is checked, because the host may delay a thread for any length
            // of time.
            EXPECT_GE(took.count(), int64_t(us));
        }
    }
    // Masked, the wait cannot count system ticks; it still lasts as asked.
    common_hal_mcu_disable_interrupts();
    auto masked_start = std::chrono::steady_clock::now();
    common_hal_mcu_delay_us(2500);
    auto masked_took = std::chrono::steady_clock::now() - masked_start;
    // Interrupts are enabled again after the time is taken and before the check, so the measured
    // wait is entirely masked.
    common_hal_mcu_enable_interrupts();
    EXPECT_GE(masked_took, std::chrono::microseconds(2500));

    // From Python a negative delay returns at once.
    ov_obj_t delay_us = mcu_global(OV_QSTR_delay_us);
    auto start = std::chrono::steady_clock::now();
    // Taken as unsigned, -1 would be 4294967295 microseconds, about 71 minutes, so the half-second
    // limit below clearly tells the two apart.
    EXPECT_EQ(raised_by([&] { ov_call_function_1(delay_us, ov_obj_new_small_int(-1)); }), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(mcu, processor_reports_the_platform_figures) {
    // The clock figure is a global that other code reads, so it is put back after the check.
    // Changing it in between shows that the frequency is read on each call and not remembered.
    uint32_t saved = sdk_core_clock_hz;
    EXPECT_EQ(common_hal_mcu_processor_get_frequency(), saved);
    sdk_core_clock_hz = 48000000;  // the clock set-up changed it
    EXPECT_EQ(common_hal_mcu_processor_get_frequency(), 48000000u);
    sdk_core_clock_hz = saved;

    uint8_t a[MCU_PROCESSOR_UID_LENGTH];
    uint8_t b[MCU_PROCESSOR_UID_LENGTH];
    // The buffers start with opposite contents, so a byte that the call failed to write would
    // differ between them.
    memset(a, 0, sizeof(a));
    memset(b, 0xff, sizeof(b));
    common_hal_mcu_processor_get_uid(a);
    common_hal_mcu_processor_get_uid(b);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
    // The comparison below reads sizeof(a) bytes from this array, so MCU_PROCESSOR_UID_LENGTH must
    // not exceed 12.
    uint8_t expected[12];
    sdk_get_serial_number(expected);
    EXPECT_EQ(memcmp(a, expected, sizeof(a)), 0);

    // NaN is how these two report that there is no reading. It compares unequal even to itself, so
    // an equality check could not be used here.
    EXPECT_TRUE(std::isnan(common_hal_mcu_processor_get_temperature()));
    EXPECT_TRUE(std::isnan(common_hal_mcu_processor_get_voltage()));
    EXPECT_EQ(common_hal_mcu_processor_get_reset_reason(), RESET_REASON_UNKNOWN);
}

}  // namespace

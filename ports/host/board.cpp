// The board table: the pins by their port names, then the aliases the board
// prints next to its LEDs and its button.
#include <iterator>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

constinit const uint8_t board_id_data[] = LUMARO_BOARD_ID;
constinit const ov_obj_str_t board_id_obj = {{&ov_type_str}, 0, sizeof(board_id_data) - 1, board_id_data};

#define BOARD_PIN_ENTRY(port, pad2, name) {OV_ROM_QSTR(name), OV_ROM_PTR(&pin_P##port##_##pad2)},

constinit const ov_rom_map_elem_t board_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_board)},
    {OV_ROM_QSTR(OV_QSTR_board_id), OV_ROM_PTR(&board_id_obj)},
    // clang-format off
    PIN_LIST(BOARD_PIN_ENTRY)
    // clang-format on
    {OV_ROM_QSTR(OV_QSTR_LED0), OV_ROM_PTR(&pin_P2_01)},
    {OV_ROM_QSTR(OV_QSTR_LED1), OV_ROM_PTR(&pin_P0_11)},
    {OV_ROM_QSTR(OV_QSTR_LED2), OV_ROM_PTR(&pin_P0_12)},
    {OV_ROM_QSTR(OV_QSTR_S2), OV_ROM_PTR(&pin_P1_27)},
};
static_assert(std::size(board_module_globals_table) == 2 + PIN_COUNT + 4);

#undef BOARD_PIN_ENTRY

}  // namespace

constinit const ov_obj_dict_t board_module_globals = ov_rom_dict(board_module_globals_table);

void reset_board_buses() {}

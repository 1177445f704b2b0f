// shared-bindings/board/__init__.h: the board module, the table that names
// the board's pins. The port defines the table (its pins and their aliases).
#pragma once

#include "py/obj.h"

// __name__, board_id, every pin by its port name in board order, then the aliases.
extern const ov_obj_dict_t board_module_globals;
extern const ov_obj_module_t board_module;

// Deinitialises the board's own bus objects after a program run (this board
// has none, so there is nothing to do).
void reset_board_buses();

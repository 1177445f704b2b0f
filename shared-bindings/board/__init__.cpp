// The board module: a module object over the port's board table.
#include "shared-bindings/board/__init__.h"

#include "py/objmodule.h"

constinit const ov_obj_module_t board_module = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&board_module_globals)};

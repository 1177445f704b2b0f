// The rainbowio module: colorwheel(pos) for driving LEDs.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

// Gives Python a colorwheel(pos) function: the argument becomes a float, colorwheel() turns it
// into a colour number, and the constant tables below publish it as rainbowio.colorwheel.
extern const ov_obj_module_t ov_module_rainbowio;

namespace {

// The position is read as a float, so a fractional position reaches colorwheel() unrounded.
ov_obj_t rainbowio_colorwheel(ov_obj_t pos) { return ov_obj_new_small_int(colorwheel(ov_obj_get_float(pos))); }
OV_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

constinit const ov_rom_map_elem_t rainbowio_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_rainbowio)},
    {OV_ROM_QSTR(OV_QSTR_colorwheel), OV_ROM_PTR(&rainbowio_colorwheel_obj)},
};
constinit const ov_obj_dict_t rainbowio_module_globals = ov_rom_dict(rainbowio_module_globals_table);

}  // namespace

// The cast is there only because the module record holds a non-const pointer; the globals are
// constant and must not be written through it.
constinit const ov_obj_module_t ov_module_rainbowio = {{&ov_type_module},
                                                       const_cast<ov_obj_dict_t *>(&rainbowio_module_globals)};

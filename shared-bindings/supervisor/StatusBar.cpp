// supervisor.Status_Bar: whether the status is shown in the console's
// title. The board has no display, so that half raises.
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "supervisor/status_bar.h"

namespace {

// Gives Python two attributes on the status-bar record, console and display. An attribute access
// finds a property object in the locals table and runs its getter or setter. The console pair
// unwraps self and passes the work to the shared-module functions, so no state is kept here, while
// the display pair raises NotImplementedError for reads and writes alike.
supervisor_status_bar_obj_t *native(ov_obj_t self) { return ov_obj_to_ptr<supervisor_status_bar_obj_t>(self); }

ov_obj_t status_bar_get_console(ov_obj_t self) {
    return ov_obj_new_bool(shared_module_supervisor_status_bar_get_console(native(self)));
}
OV_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);

ov_obj_t status_bar_set_console(ov_obj_t self, ov_obj_t value) {
    // Truthiness is taken rather than a strict bool, so 0 and None switch it off and 1 switches it
    // on.
    shared_module_supervisor_status_bar_set_console(native(self), ov_obj_is_true(value));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);

// The slots are getter, setter and deleter in that order; None in the last leaves the attribute
// without a deleter.
constinit const ov_obj_property_t status_bar_console_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&status_bar_get_console_obj), OV_ROM_PTR(&status_bar_set_console_obj), OV_ROM_NONE}};

ov_obj_t status_bar_get_display(ov_obj_t self) {
    (void)self;
    ov_raise_NotImplementedError(nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);

ov_obj_t status_bar_set_display(ov_obj_t self, ov_obj_t value) {
    (void)self;
    (void)value;
    ov_raise_NotImplementedError(nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);

constinit const ov_obj_property_t status_bar_display_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&status_bar_get_display_obj), OV_ROM_PTR(&status_bar_set_display_obj), OV_ROM_NONE}};

constinit const ov_rom_map_elem_t status_bar_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_console), OV_ROM_PTR(&status_bar_console_obj)},
    {OV_ROM_QSTR(OV_QSTR_display), OV_ROM_PTR(&status_bar_display_obj)},
};
constinit const ov_obj_dict_t status_bar_locals_dict = ov_rom_dict(status_bar_locals_dict_table);

}  // namespace

// The flag makes attribute access run the property accessors in the locals table instead of
// handing back the property object itself.
OV_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, OV_QSTR_Status_Bar, OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&status_bar_locals_dict)));

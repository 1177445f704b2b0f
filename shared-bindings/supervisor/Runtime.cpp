// supervisor.Runtime: the supervisor's state seen as properties of the one
// constant instance supervisor.runtime. Everything it shows belongs to the
// supervisor and keeps its value across program runs.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/SafeModeReason.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/reload.h"
#include "supervisor/safe_mode.h"
#include "supervisor/serial.h"
#include "supervisor/shared/usb/usb.h"
#include "supervisor/status_led.h"

namespace {

// Presents supervisor state as attributes of supervisor.runtime. Each property is built from a
// getter, and for some a setter, wrapped as constant function objects; macros further down join
// these into property objects, and the locals table publishes them by name. The getters read
// current values from the supervisor at each access and the setters pass changes on to it, so
// nothing is cached here and self is ignored throughout.
ov_obj_t runtime_get_usb_connected(ov_obj_t self) {
    (void)self;
    return ov_obj_new_bool(usb_connected());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);

ov_obj_t runtime_get_serial_connected(ov_obj_t self) {
    (void)self;
    return ov_obj_new_bool(serial_connected());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);

ov_obj_t runtime_get_serial_bytes_available(ov_obj_t self) {
    (void)self;
    // A snapshot: later input or reads can change the count, so a script has to read the property
    // again for a current figure.
    return ov_obj_new_int_from_uint(serial_bytes_available());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj, runtime_get_serial_bytes_available);

ov_obj_t runtime_get_run_reason(ov_obj_t self) {
    (void)self;
    // Turns the supervisor's number into the matching RunReason member, so scripts compare with
    // names such as RunReason.STARTUP and not with integers.
    return lu_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);

ov_obj_t runtime_get_safe_mode_reason(ov_obj_t self) {
    (void)self;
    // The same conversion against SafeModeReason. A normal start is reported as a member too,
    // NONE, and not as Python's None.
    return lu_enum_find(&supervisor_safe_mode_reason_type, get_safe_mode());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);

ov_obj_t runtime_get_autoreload(ov_obj_t self) {
    (void)self;
    return ov_obj_new_bool(autoreload_is_enabled());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);

ov_obj_t runtime_set_autoreload(ov_obj_t self, ov_obj_t value) {
    (void)self;
    // Any object is accepted and judged by its truth value, so 0, None and an empty string all
    // switch auto-reload off.
    if (ov_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);

// The board has no BLE: the workflow is always off and cannot be switched.
ov_obj_t runtime_get_ble_workflow(ov_obj_t self) {
    (void)self;
    return ov_const_false;
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);

ov_obj_t runtime_set_ble_workflow(ov_obj_t self, ov_obj_t value) {
    (void)self;
    (void)value;
    // The setter exists so that an assignment fails with NotImplementedError; without one the
    // property would be read-only and raise AttributeError instead. The value does not matter:
    // even False raises.
    ov_raise_NotImplementedError(nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_2(runtime_set_ble_workflow_obj, runtime_set_ble_workflow);

ov_obj_t runtime_get_rgb_status_brightness(ov_obj_t self) {
    (void)self;
    return ov_obj_new_small_int(get_status_brightness());
}
OV_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj, runtime_get_rgb_status_brightness);

ov_obj_t runtime_set_rgb_status_brightness(ov_obj_t self, ov_obj_t value) {
    (void)self;
    // The range is checked before the cast to uint8_t, which would otherwise wrap: 256 would
    // become 0 and turn the brightness down to nothing.
    ov_int_t level = ov_arg_validate_int_range(ov_obj_get_int(value), 0, 255, OV_QSTR_brightness);
    set_status_brightness(uint8_t(level));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(runtime_set_rgb_status_brightness_obj, runtime_set_rgb_status_brightness);

// Builds a read-only property. The three slots are getter, setter and deleter, and the last two
// are left empty. The names are pasted together, so the getter's function object must be called
// runtime_get_<name>_obj and be defined above the use.
#define RUNTIME_PROPERTY_R(name)                                                          \
    constinit const ov_obj_property_t runtime_##name##_obj = {                            \
        {&ov_type_property}, {OV_ROM_PTR(&runtime_get_##name##_obj), OV_ROM_NONE, OV_ROM_NONE}}
// As above, but with the setter filled in from runtime_set_<name>_obj; deleting the attribute
// remains unsupported.
#define RUNTIME_PROPERTY_RW(name)                                                                         \
    constinit const ov_obj_property_t runtime_##name##_obj = {                                            \
        {&ov_type_property},                                                                              \
        {OV_ROM_PTR(&runtime_get_##name##_obj), OV_ROM_PTR(&runtime_set_##name##_obj), OV_ROM_NONE}}

RUNTIME_PROPERTY_R(usb_connected);
RUNTIME_PROPERTY_R(serial_connected);
RUNTIME_PROPERTY_R(serial_bytes_available);
RUNTIME_PROPERTY_R(run_reason);
RUNTIME_PROPERTY_R(safe_mode_reason);
RUNTIME_PROPERTY_RW(autoreload);
RUNTIME_PROPERTY_RW(ble_workflow);
RUNTIME_PROPERTY_RW(rgb_status_brightness);
#undef RUNTIME_PROPERTY_R
#undef RUNTIME_PROPERTY_RW

// The keys are the attribute names scripts see. display is a plain None and not a property, so
// reading it runs no getter.
constinit const ov_rom_map_elem_t supervisor_runtime_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_usb_connected), OV_ROM_PTR(&runtime_usb_connected_obj)},
    {OV_ROM_QSTR(OV_QSTR_serial_connected), OV_ROM_PTR(&runtime_serial_connected_obj)},
    {OV_ROM_QSTR(OV_QSTR_serial_bytes_available), OV_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {OV_ROM_QSTR(OV_QSTR_run_reason), OV_ROM_PTR(&runtime_run_reason_obj)},
    {OV_ROM_QSTR(OV_QSTR_safe_mode_reason), OV_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {OV_ROM_QSTR(OV_QSTR_autoreload), OV_ROM_PTR(&runtime_autoreload_obj)},
    {OV_ROM_QSTR(OV_QSTR_ble_workflow), OV_ROM_PTR(&runtime_ble_workflow_obj)},
    {OV_ROM_QSTR(OV_QSTR_rgb_status_brightness), OV_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {OV_ROM_QSTR(OV_QSTR_display), OV_ROM_NONE},
};
constinit const ov_obj_dict_t supervisor_runtime_locals_dict = ov_rom_dict(supervisor_runtime_locals_dict_table);

}  // namespace

// The flag tells attribute access that the locals hold property objects whose getters and setters
// have to be called; without it those accessors would not be run.
OV_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, OV_QSTR_Runtime, OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&supervisor_runtime_locals_dict)));

// The instance is nothing but its type pointer. With no fields of its own it can be constant, and
// the setters never write to it.
constinit const ov_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};

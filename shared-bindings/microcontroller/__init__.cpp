// The microcontroller module: the processor, interrupts, the microsecond
// delay, the reset and what it starts.
#include "shared-bindings/microcontroller/__init__.h"

#include "common-hal/microcontroller/__init__.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/ResetReason.h"
#include "shared-bindings/microcontroller/RunMode.h"
#include "shared-bindings/util/enum.h"

namespace {

// A negative delay has already passed: it returns at once (the platform's
// delay takes an unsigned count, which a negative number would turn into
// more than an hour of busy-waiting).
ov_obj_t mcu_delay_us(ov_obj_t delay) {
    ov_int_t us = ov_obj_get_int(delay);
    // Zero is skipped along with the negatives. Without the test, -1 would become 4294967295
    // microseconds, about 71 minutes.
    if (us > 0) {
        common_hal_mcu_delay_us(uint32_t(us));
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Nothing here turns interrupts back on by itself, so a script must pair this call with
// enable_interrupts.
ov_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

ov_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// This hands the mode to the port and returns; the reset itself is a separate call.
ov_obj_t mcu_on_next_reset(ov_obj_t run_mode) {
    // The type must be checked before the cast below, which would read any other object's memory
    // as an enumeration object. The error call raises, so control does not reach the cast with a
    // wrong type.
    if (!ov_obj_is_type(run_mode, &mcu_runmode_type)) {
        ov_arg_error_invalid(OV_QSTR_run_mode);
    }
    // The member carries its C value, so no table is needed to get from the Python object to
    // mcu_runmode_t.
    common_hal_mcu_on_next_reset(mcu_runmode_t(ov_obj_to_ptr<const lu_enum_obj_t>(run_mode)->value));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// There is no return value because a reset does not come back to the caller.
ov_obj_t mcu_reset() { common_hal_mcu_reset(); }
OV_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// microcontroller.pin: a module with nothing in it.
constinit const ov_obj_dict_t mcu_pin_globals = {{&ov_type_dict}, {1, 1, 1, 0, 0, nullptr}};
// The module exists so that microcontroller.pin resolves, though its dict has no entries.
constinit const ov_obj_module_t mcu_pin_module = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&mcu_pin_globals)};

// Names that differ by case are different things: cpu is the instance and Processor its type,
// while Pin is the type and pin the empty module. nvm and watchdog are present with the value
// None, so reading them gives None instead of an AttributeError.
constinit const ov_rom_map_elem_t microcontroller_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_microcontroller)},
    {OV_ROM_QSTR(OV_QSTR_cpu), OV_ROM_PTR(&common_hal_mcu_processor_obj)},
    {OV_ROM_QSTR(OV_QSTR_delay_us), OV_ROM_PTR(&mcu_delay_us_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable_interrupts), OV_ROM_PTR(&mcu_disable_interrupts_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable_interrupts), OV_ROM_PTR(&mcu_enable_interrupts_obj)},
    {OV_ROM_QSTR(OV_QSTR_on_next_reset), OV_ROM_PTR(&mcu_on_next_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset), OV_ROM_PTR(&mcu_reset_obj)},
    {OV_ROM_QSTR(OV_QSTR_nvm), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_watchdog), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_ResetReason), OV_ROM_PTR(&mcu_reset_reason_type)},
    {OV_ROM_QSTR(OV_QSTR_RunMode), OV_ROM_PTR(&mcu_runmode_type)},
    {OV_ROM_QSTR(OV_QSTR_Pin), OV_ROM_PTR(&mcu_pin_type)},
    {OV_ROM_QSTR(OV_QSTR_pin), OV_ROM_PTR(&mcu_pin_module)},
    {OV_ROM_QSTR(OV_QSTR_Processor), OV_ROM_PTR(&mcu_processor_type)},
};
constinit const ov_obj_dict_t microcontroller_module_globals = ov_rom_dict(microcontroller_module_globals_table);

}  // namespace

// The module object is constant; the cast drops const only because the field takes a plain
// pointer, and nothing may write through it.
constinit const ov_obj_module_t microcontroller_module = {{&ov_type_module},
                                                          const_cast<ov_obj_dict_t *>(&microcontroller_module_globals)};

// The Processor type: read-only properties of the one processor.
#include "shared-bindings/microcontroller/Processor.h"

#include <cmath>

#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/ResetReason.h"

// Python reads the processor's state through five properties, each backed by a getter that calls
// the port's common_hal function and converts the result to a Python object. The getters ignore
// self, since the single instance carries no state beyond its type. Each getter is wrapped as a
// function object, then as a property, then listed in the type's locals dict.
constinit const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};

namespace {

// A measurement the board cannot make is NaN, which Python sees as None.
ov_obj_t float_or_none(float value) { return std::isnan(value) ? ov_const_none : ov_obj_new_float(value); }

ov_obj_t processor_get_frequency(ov_obj_t self) {
    (void)self;
    // The unsigned constructor keeps a large frequency from being read as a negative number.
    return ov_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}

ov_obj_t processor_get_reset_reason(ov_obj_t self) {
    (void)self;
    // The raw reason is turned into its enumeration member, so scripts can compare it with
    // ResetReason names.
    return mcu_reset_reason_obj(common_hal_mcu_processor_get_reset_reason());
}

ov_obj_t processor_get_temperature(ov_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_temperature());
}

ov_obj_t processor_get_uid(ov_obj_t self) {
    (void)self;
    // The length comes from the array itself below, so it follows MCU_PROCESSOR_UID_LENGTH without
    // a second constant.
    uint8_t raw_id[MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return ov_obj_new_bytearray(sizeof(raw_id), raw_id);
}

ov_obj_t processor_get_voltage(ov_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_voltage());
}

OV_DEFINE_CONST_FUN_OBJ_1(processor_get_frequency_obj, processor_get_frequency);
OV_DEFINE_CONST_FUN_OBJ_1(processor_get_reset_reason_obj, processor_get_reset_reason);
OV_DEFINE_CONST_FUN_OBJ_1(processor_get_temperature_obj, processor_get_temperature);
OV_DEFINE_CONST_FUN_OBJ_1(processor_get_uid_obj, processor_get_uid);
OV_DEFINE_CONST_FUN_OBJ_1(processor_get_voltage_obj, processor_get_voltage);

// The three slots are getter, setter and deleter; None in the last two makes the property
// read-only. The name is pasted into processor_get_NAME_obj, so that function object must be
// defined above.
#define PROCESSOR_PROPERTY(name)                                 \
    constinit const ov_obj_property_t processor_##name##_obj = { \
        {&ov_type_property}, {OV_ROM_PTR(&processor_get_##name##_obj), OV_ROM_NONE, OV_ROM_NONE}};
PROCESSOR_PROPERTY(frequency)
PROCESSOR_PROPERTY(reset_reason)
PROCESSOR_PROPERTY(temperature)
PROCESSOR_PROPERTY(uid)
PROCESSOR_PROPERTY(voltage)
#undef PROCESSOR_PROPERTY

constinit const ov_rom_map_elem_t processor_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_frequency), OV_ROM_PTR(&processor_frequency_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_reason), OV_ROM_PTR(&processor_reset_reason_obj)},
    {OV_ROM_QSTR(OV_QSTR_temperature), OV_ROM_PTR(&processor_temperature_obj)},
    {OV_ROM_QSTR(OV_QSTR_uid), OV_ROM_PTR(&processor_uid_obj)},
    {OV_ROM_QSTR(OV_QSTR_voltage), OV_ROM_PTR(&processor_voltage_obj)},
};
constinit const ov_obj_dict_t processor_locals_dict = ov_rom_dict(processor_locals_dict_table);

}  // namespace

// The accessor flag goes with a locals dict that holds properties. There is no make_new slot here;
// scripts reach the instance as microcontroller.cpu.
OV_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, OV_QSTR_Processor, OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&processor_locals_dict)));

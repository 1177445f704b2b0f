// The ResetReason enumeration, printed as microcontroller.ResetReason.NAME.
#include "shared-bindings/microcontroller/ResetReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

// Each reset reason of the port becomes a constant Python object that ties a name to its C value.
// The locals table makes these objects attributes of the type, the print function adds the module
// name, and mcu_reset_reason_obj goes the other way, from a C value to its member.
// Processor.reset_reason depends on that last step.
LU_ENUM_MEMBER(mcu_reset_reason_type, POWER_ON, RESET_REASON_POWER_ON);
LU_ENUM_MEMBER(mcu_reset_reason_type, BROWNOUT, RESET_REASON_BROWNOUT);
LU_ENUM_MEMBER(mcu_reset_reason_type, SOFTWARE, RESET_REASON_SOFTWARE);
LU_ENUM_MEMBER(mcu_reset_reason_type, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
LU_ENUM_MEMBER(mcu_reset_reason_type, RESET_PIN, RESET_REASON_RESET_PIN);
LU_ENUM_MEMBER(mcu_reset_reason_type, WATCHDOG, RESET_REASON_WATCHDOG);
LU_ENUM_MEMBER(mcu_reset_reason_type, UNKNOWN, RESET_REASON_UNKNOWN);
LU_ENUM_MEMBER(mcu_reset_reason_type, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);

namespace {

// A member defined above also needs an entry here, or scripts cannot reach it as an attribute of
// the type.
constinit const ov_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    LU_ENUM_ENTRY(mcu_reset_reason_type, POWER_ON),  LU_ENUM_ENTRY(mcu_reset_reason_type, BROWNOUT),
    LU_ENUM_ENTRY(mcu_reset_reason_type, SOFTWARE),  LU_ENUM_ENTRY(mcu_reset_reason_type, DEEP_SLEEP_ALARM),
    LU_ENUM_ENTRY(mcu_reset_reason_type, RESET_PIN), LU_ENUM_ENTRY(mcu_reset_reason_type, WATCHDOG),
    LU_ENUM_ENTRY(mcu_reset_reason_type, UNKNOWN),   LU_ENUM_ENTRY(mcu_reset_reason_type, RESCUE_DEBUG),
};
constinit const ov_obj_dict_t mcu_reset_reason_locals = ov_rom_dict(mcu_reset_reason_locals_table);

// The shared helper is given the module's name because the enumeration object alone is printed
// with that prefix.
void mcu_reset_reason_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    lu_enum_obj_print_helper(OV_QSTR_microcontroller, print, self, kind);
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, OV_QSTR_ResetReason, OV_TYPE_FLAG_NONE,
                         ov_slot_print(mcu_reset_reason_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&mcu_reset_reason_locals)));

// The search is by value within this type, so a reason added to the port's enumeration needs a
// member here to be found.
ov_obj_t mcu_reset_reason_obj(mcu_reset_reason_t reason) { return lu_enum_find(&mcu_reset_reason_type, reason); }

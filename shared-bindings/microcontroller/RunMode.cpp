// The RunMode constants, printed as microcontroller.RunMode.NAME.
#include "shared-bindings/microcontroller/RunMode.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

// Each run mode is a constant object holding a C value, reachable as an attribute of the type.
// on_next_reset checks for this type and casts the stored value straight back to mcu_runmode_t, so
// members must hold real enumerators.
LU_ENUM_MEMBER(mcu_runmode_type, UF2, RUNMODE_UF2);
LU_ENUM_MEMBER(mcu_runmode_type, NORMAL, RUNMODE_NORMAL);
LU_ENUM_MEMBER(mcu_runmode_type, SAFE_MODE, RUNMODE_SAFE_MODE);
LU_ENUM_MEMBER(mcu_runmode_type, BOOTLOADER, RUNMODE_BOOTLOADER);

namespace {

// The names here must match members defined above; a new mode needs both lines.
constinit const ov_rom_map_elem_t mcu_runmode_locals_table[] = {
    LU_ENUM_ENTRY(mcu_runmode_type, UF2),
    LU_ENUM_ENTRY(mcu_runmode_type, NORMAL),
    LU_ENUM_ENTRY(mcu_runmode_type, SAFE_MODE),
    LU_ENUM_ENTRY(mcu_runmode_type, BOOTLOADER),
};
constinit const ov_obj_dict_t mcu_runmode_locals = ov_rom_dict(mcu_runmode_locals_table);

// This passes the module name for the printed prefix, as ResetReason does.
void mcu_runmode_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    lu_enum_obj_print_helper(OV_QSTR_microcontroller, print, self, kind);
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, OV_QSTR_RunMode, OV_TYPE_FLAG_NONE, ov_slot_print(mcu_runmode_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&mcu_runmode_locals)));

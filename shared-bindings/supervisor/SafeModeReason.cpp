// supervisor.SafeModeReason: the safe-mode reasons as constant members, in
// value order.
#include "shared-bindings/supervisor/SafeModeReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/safe_mode.h"

namespace {

// Gives each safe-mode reason of the supervisor a constant Python object and publishes them as
// supervisor.SafeModeReason. The macro derives the C constant from the Python name, so BROWNOUT
// becomes a member with the value SAFE_MODE_BROWNOUT and the two names cannot drift apart.
// Runtime's safe_mode_reason property searches these members by value.
#define SAFE_MODE_MEMBER(name) LU_ENUM_MEMBER(supervisor_safe_mode_reason_type, name, SAFE_MODE_##name)
SAFE_MODE_MEMBER(NONE);
SAFE_MODE_MEMBER(BROWNOUT);
SAFE_MODE_MEMBER(FLASH_WRITE_FAIL);
SAFE_MODE_MEMBER(GC_ALLOC_OUTSIDE_VM);
SAFE_MODE_MEMBER(HARD_FAULT);
SAFE_MODE_MEMBER(INTERRUPT_ERROR);
SAFE_MODE_MEMBER(NLR_JUMP_FAIL);
SAFE_MODE_MEMBER(NO_LUMARO);
SAFE_MODE_MEMBER(NO_HEAP);
SAFE_MODE_MEMBER(PROGRAMMATIC);
SAFE_MODE_MEMBER(SDK_FATAL_ERROR);
SAFE_MODE_MEMBER(STACK_OVERFLOW);
SAFE_MODE_MEMBER(USB_BOOT_DEVICE_NOT_INTERFACE_ZERO);
SAFE_MODE_MEMBER(USB_TOO_MANY_ENDPOINTS);
SAFE_MODE_MEMBER(USB_TOO_MANY_INTERFACE_NAMES);
SAFE_MODE_MEMBER(USER);
SAFE_MODE_MEMBER(WATCHDOG);
#undef SAFE_MODE_MEMBER

// Refers to the member object made above by the same name, so an entry without a matching
// SAFE_MODE_MEMBER line does not compile.
#define SAFE_MODE_ENTRY(name) LU_ENUM_ENTRY(supervisor_safe_mode_reason_type, name)
// A member becomes visible to scripts only through this table; a new reason has to be added in
// both lists.
constinit const ov_rom_map_elem_t safe_mode_reason_locals_dict_table[] = {
    SAFE_MODE_ENTRY(NONE),
    SAFE_MODE_ENTRY(BROWNOUT),
    SAFE_MODE_ENTRY(FLASH_WRITE_FAIL),
    SAFE_MODE_ENTRY(GC_ALLOC_OUTSIDE_VM),
    SAFE_MODE_ENTRY(HARD_FAULT),
    SAFE_MODE_ENTRY(INTERRUPT_ERROR),
    SAFE_MODE_ENTRY(NLR_JUMP_FAIL),
    SAFE_MODE_ENTRY(NO_LUMARO),
    SAFE_MODE_ENTRY(NO_HEAP),
    SAFE_MODE_ENTRY(PROGRAMMATIC),
    SAFE_MODE_ENTRY(SDK_FATAL_ERROR),
    SAFE_MODE_ENTRY(STACK_OVERFLOW),
    SAFE_MODE_ENTRY(USB_BOOT_DEVICE_NOT_INTERFACE_ZERO),
    SAFE_MODE_ENTRY(USB_TOO_MANY_ENDPOINTS),
    SAFE_MODE_ENTRY(USB_TOO_MANY_INTERFACE_NAMES),
    SAFE_MODE_ENTRY(USER),
    SAFE_MODE_ENTRY(WATCHDOG),
};
#undef SAFE_MODE_ENTRY
constinit const ov_obj_dict_t safe_mode_reason_locals_dict = ov_rom_dict(safe_mode_reason_locals_dict_table);

// Supplies the module name to the shared enum printer, as RunReason does.
void safe_mode_reason_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    lu_enum_obj_print_helper(OV_QSTR_supervisor, print, self, kind);
}

}  // namespace

// Only printing and the locals are filled in. There is no constructor slot, so scripts can use the
// existing members but cannot create new ones.
OV_DEFINE_CONST_OBJ_TYPE(supervisor_safe_mode_reason_type, OV_QSTR_SafeModeReason, OV_TYPE_FLAG_NONE,
                         ov_slot_print(safe_mode_reason_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&safe_mode_reason_locals_dict)));

// supervisor.RunReason: one constant member per run reason, in value order.
#include "shared-bindings/supervisor/RunReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/reload.h"

namespace {

// Ties each RUN_REASON_ value of the supervisor to a constant Python object and publishes the
// objects as attributes of supervisor.RunReason. Runtime's run_reason property goes the other way,
// from value to member. A new reason therefore needs both a member here and an entry in the table
// below.
LU_ENUM_MEMBER(supervisor_run_reason_type, STARTUP, RUN_REASON_STARTUP);
LU_ENUM_MEMBER(supervisor_run_reason_type, AUTO_RELOAD, RUN_REASON_AUTO_RELOAD);
LU_ENUM_MEMBER(supervisor_run_reason_type, SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD);
LU_ENUM_MEMBER(supervisor_run_reason_type, REPL_RELOAD, RUN_REASON_REPL_RELOAD);

constinit const ov_rom_map_elem_t run_reason_locals_dict_table[] = {
    LU_ENUM_ENTRY(supervisor_run_reason_type, STARTUP),
    LU_ENUM_ENTRY(supervisor_run_reason_type, AUTO_RELOAD),
    LU_ENUM_ENTRY(supervisor_run_reason_type, SUPERVISOR_RELOAD),
    LU_ENUM_ENTRY(supervisor_run_reason_type, REPL_RELOAD),
};
constinit const ov_obj_dict_t run_reason_locals_dict = ov_rom_dict(run_reason_locals_dict_table);

// Printing is left to the shared enum helper, which is given the module name because this type
// records only its own name, RunReason.
void run_reason_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    lu_enum_obj_print_helper(OV_QSTR_supervisor, print, self, kind);
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, OV_QSTR_RunReason, OV_TYPE_FLAG_NONE,
                         ov_slot_print(run_reason_print),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&run_reason_locals_dict)));

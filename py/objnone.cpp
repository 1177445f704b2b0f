// py/objnone.cpp: None, an immediate word of type NoneType.
#include "py/obj.h"
#include "py/ovprint.h"

static void none_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)self;
    ov_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_NoneType, OV_QSTR_NoneType, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(none_print));

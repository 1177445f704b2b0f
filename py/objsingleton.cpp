// py/objsingleton.cpp: the type of Ellipsis and NotImplemented, which are
// read-only records printed by their name.
#include "py/obj.h"
#include "py/ovprint.h"

static void singleton_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "%q", ov_obj_to_ptr<const ov_obj_singleton_t>(self)->name);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_singleton, OV_QSTR_, OV_TYPE_FLAG_NONE, ov_slot_print(singleton_print));

constinit const ov_obj_singleton_t ov_const_ellipsis_obj = {{&ov_type_singleton}, OV_QSTR_Ellipsis};
constinit const ov_obj_singleton_t ov_const_notimplemented_obj = {{&ov_type_singleton}, OV_QSTR_NotImplemented};

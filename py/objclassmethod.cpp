// py/objclassmethod.cpp: staticmethod and classmethod.
// Each wraps one callable; the attribute rules unwrap it when the member is
// fetched (alone for staticmethod, bound to the class for classmethod).
#include "py/obj.h"
#include "py/runtime.h"

static ov_obj_t static_class_method_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_static_class_method_t *o = ov_obj_malloc(ov_obj_static_class_method_t, type);
    o->fun = args[0];
    return ov_obj_from_ptr(o);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_staticmethod, OV_QSTR_staticmethod, OV_TYPE_FLAG_NONE,
                         ov_slot_make_new(static_class_method_make_new));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_classmethod, OV_QSTR_classmethod, OV_TYPE_FLAG_NONE,
                         ov_slot_make_new(static_class_method_make_new));

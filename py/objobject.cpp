// py/objobject.cpp: `object`, the root of every class.
#include "py/obj.h"
#include "py/runtime.h"

static ov_obj_t object_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    ov_arg_check_num(n_args, n_kw, 0, 0, false);
    ov_obj_base_t *o = ov_obj_malloc(ov_obj_base_t, type);
    return ov_obj_from_ptr(o);
}

// The locals (__init__, __new__, __setattr__, __delattr__) are built-in
// function objects, which come with the interpreter's function types.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_object, OV_QSTR_object, OV_TYPE_FLAG_NONE, ov_slot_make_new(object_make_new));

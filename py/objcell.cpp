// py/objcell.cpp: the cell type. Cells are never seen by Python code: they
// sit in frame slots and closures, and the interpreter reads through them.
#include "py/objcell.h"

OV_DEFINE_CONST_OBJ_TYPE(ov_type_cell, OV_QSTRnull, OV_TYPE_FLAG_NONE);

ov_obj_t ov_obj_new_cell(ov_obj_t obj) {
    ov_obj_cell_t *o = ov_obj_malloc(ov_obj_cell_t, &ov_type_cell);
    o->obj = obj;
    return ov_obj_from_ptr(o);
}

// py/objbool.cpp: False and True, immediate words that behave as the small
// ints 0 and 1 in arithmetic.
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// False and True are two fixed words, so printing and conversion only compare self with
// ov_const_true. Both operator slots swap self for the small int 0 or 1 and dispatch again, so
// integer code does the arithmetic, and True + True is computed as 1 + 1.
static void bool_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    bool v = self == ov_const_true;
    if (kind == PRINT_JSON) {
        ov_print_str(print, v ? "true" : "false");
    } else {
        ov_print_str(print, v ? "True" : "False");
    }
}

static ov_obj_t bool_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    // With no argument the result is False; otherwise the argument's own truth test decides.
    return n_args == 0 ? ov_const_false : ov_obj_new_bool(ov_obj_is_true(args[0]));
}

static ov_obj_t bool_as_small_int(ov_obj_t self) { return ov_obj_new_small_int(self == ov_const_true ? 1 : 0); }

static ov_obj_t bool_unary_op(ov_unary_op_t op, ov_obj_t self) {
    // Length is answered here with null, the no-result answer, so it never reaches the small int
    // path.
    if (op == OV_UNARY_OP_LEN) {
        return OV_OBJ_NULL;
    }
    return ov_unary_op(op, bool_as_small_int(self));
}

// Every operator as the small int 0 or 1 (so True + 0.5 is 1.5).
static ov_obj_t bool_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return ov_binary_op(op, bool_as_small_int(lhs), rhs);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bool, OV_QSTR_bool, OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OV_TYPE_FLAG_PRINT_JSON,
                         ov_slot_make_new(bool_make_new), ov_slot_print(bool_print), ov_slot_unary_op(bool_unary_op),
                         ov_slot_binary_op(bool_binary_op));

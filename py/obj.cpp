// py/obj.cpp: the generic object helpers: type lookup, printing, conversions to
// C values, sequence indexing, subscription, buffers, identity, truth and
// equality. Everything dispatches through the slots of the type record; the
// helpers only add the fast paths for words that carry their value inline.
#include "py/obj.h"

#include <utility>

#include "py/gc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"

// Reads an exact complex object; defined with the complex type (objcomplex.cpp).
void ov_obj_complex_get(ov_obj_t self, float *real, float *imag);

// ---- type and classification --------------------------------------------------

// Qstr and immediate words: the type comes from bits 3..4 of the word.
static constinit const ov_obj_type_t *const immediate_types[4] = {
    &ov_type_str, &ov_type_NoneType, &ov_type_str, &ov_type_bool,
};

// The tests follow the order of the word layout: qstrs and immediates share their two low bits
// with floats, so the table is reached only after ov_obj_is_float has said no. The word must be a
// real value. OV_OBJ_NULL (0) and OV_OBJ_SENTINEL (4) both pass ov_obj_is_obj and would be
// dereferenced as records.
const ov_obj_type_t *ov_obj_get_type(ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return &ov_type_int;
    }
    if (ov_obj_is_obj(o)) {
        return ov_obj_to_ptr<ov_obj_base_t>(o)->type;
    }
    if (ov_obj_is_float(o)) {
        return &ov_type_float;
    }
    // None 0x0e gives entry 1, False 0x1e and True 0x3e both give entry 3. A qstr has bit 3 clear
    // and the lowest bit of its index in bit 4, so it lands on entry 0 or 2, which is why str is
    // listed twice.
    return immediate_types[(ov_obj_word(o) >> 3) & 3];
}

const char *ov_obj_get_type_str(ov_obj_t o) { return qstr_str(ov_obj_get_type_qstr(o)); }

// Records are recognised by the binary operator handler they share, not by the address of their
// type. A qstr has no record, so it is tested first.
bool ov_obj_is_str_or_bytes(ov_obj_t o) {
    return ov_obj_is_qstr(o) ||
           (ov_obj_is_obj(o) && ov_type_get_binary_op(ov_obj_get_type(o)) == ov_obj_str_binary_op);
}

bool ov_obj_is_tuple_compatible(ov_obj_t o) {
    if (!ov_obj_is_obj(o)) {
        return false;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    // The iter slot is a union, so the flags must say it holds a getiter before that member is
    // read. ITER_IS_GETITER is 0, hence the comparison under the mask instead of a bit test.
    return ov_type_has_iter(t) && (t->flags & OV_TYPE_FLAG_ITER_MASK) == OV_TYPE_FLAG_ITER_IS_GETITER &&
           ov_type_get_iter(t).getiter == ov_obj_tuple_getiter;
}

bool ov_obj_is_callable(ov_obj_t o) {
    // Every class has the call slot; its instances also need a __call__.
    ov_call_fun_t call = ov_type_get_call(ov_obj_get_type(o));
    if (call == ov_obj_instance_call) {
        return ov_obj_instance_is_callable(o);
    }
    return call != nullptr;
}

const void *ov_proto_get(qstr name, ov_obj_t o) {
    const void *proto = ov_type_get_protocol(ov_obj_get_type(o));
    // A protocol record must begin with its 16-bit qstr name, since that is read here before the
    // caller casts the record to its real type.
    if (proto == nullptr || *static_cast<const uint16_t *>(proto) != name) {
        return nullptr;
    }
    return proto;
}

// A slot that already has a position is overwritten in place; otherwise it gets the lowest free
// one. With positions 1, 2 and 4 taken, the new slot gets 4 - 1 = 3 and its function goes to
// slots[2].
void ov_type_set_slot(ov_obj_full_type_t *t, ov_slot_t which, ov_slot_fn_t fn) {
    uint8_t pos = t->slot_index[which];
    if (pos == 0) {
        // The first position no other slot uses.
        bool used[OV_SLOT_NUM + 1] = {};
        for (uint8_t i : t->slot_index) {
            used[i] = true;
        }
        pos = 1;
        // Absent slots mark used[0], which the search never looks at. It ends within the array
        // because the slot being added is itself absent, so at most eleven of the twelve positions
        // are taken.
        while (used[pos]) {
            ++pos;
        }
        t->slot_index[which] = pos;
    }
    t->slots[pos - 1] = fn;
}

// ---- printing -----------------------------------------------------------------

void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_cstack_check();
    // Printing may take long (a big container to a slow console): keep the
    // supervisor's work going, and stop at once when an interrupt is waiting.
    background_callback_run_all();
    if (OV_STATE_THREAD(ov_pending_exception) != OV_OBJ_NULL) {
        // The output simply stops here; the exception stays pending and is not raised by this
        // function.
        return;
    }
    if (o == OV_OBJ_NULL) {
        ov_print_str(print, "(nil)");
        return;
    }
    const ov_obj_type_t *type = ov_obj_get_type(o);
    if (kind == PRINT_JSON && (type->flags & OV_TYPE_FLAG_PRINT_JSON) == 0) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %q to %q"), qstr(type->name), qstr(OV_QSTR_json));
    }
    ov_print_fun_t fn = ov_type_get_print(type);
    if (fn != nullptr) {
        fn(print, o, kind);
    } else {
        ov_printf(print, "<%q>", qstr(type->name));
    }
}

void ov_obj_print(ov_obj_t o, ov_print_kind_t kind) { ov_obj_print_helper(&ov_sys_stdout_print, o, kind); }

// ---- conversions to C values --------------------------------------------------

// The value of an exact int object; one that does not fit a machine word raises.
static ov_int_t int_obj_get_checked(ov_obj_t o) {
    ov_int_t v;
    if (!ov_obj_int_get_checked_maybe(o, &v)) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

// False means that the object has no integer conversion. An int too large for a machine word does
// not return false but raises OverflowError, so callers of the "maybe" form must still expect a
// jump.
bool ov_obj_get_int_maybe(ov_obj_t o, ov_int_t *value) {
    if (o == ov_const_false) {
        *value = 0;
    } else if (o == ov_const_true) {
        *value = 1;
    } else if (ov_obj_is_small_int(o)) {
        *value = ov_obj_small_int_value(o);
    } else if (ov_obj_is_exact_type(o, &ov_type_int)) {
        *value = int_obj_get_checked(o);
    } else {
        ov_obj_t res = ov_unary_op(OV_UNARY_OP_INT_MAYBE, o);
        if (res == OV_OBJ_NULL) {
            return false;
        }
        // Only a genuine int is accepted as the result of the conversion; even a bool counts as no
        // conversion.
        if (ov_obj_is_small_int(res)) {
            *value = ov_obj_small_int_value(res);
        } else if (ov_obj_is_exact_type(res, &ov_type_int)) {
            *value = int_obj_get_checked(res);
        } else {
            return false;
        }
    }
    return true;
}

ov_int_t ov_obj_get_int(ov_obj_t o) {
    ov_int_t v;
    if (!ov_obj_get_int_maybe(o, &v)) {
        ov_raise_TypeError_int_conversion(o);
    }
    return v;
}

// Only an exact int is truncated. Anything else takes the checked path, so a converted result that
// is too large still raises.
ov_int_t ov_obj_get_int_truncated(ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o);
    }
    if (ov_obj_is_exact_type(o, &ov_type_int)) {
        return ov_obj_int_get_truncated(o);
    }
    return ov_obj_get_int(o);
}

bool ov_obj_get_float_maybe(ov_obj_t o, float *value) {
    if (o == ov_const_false) {
        *value = 0.0f;
    } else if (o == ov_const_true) {
        *value = 1.0f;
    } else if (ov_obj_is_small_int(o)) {
        *value = float(ov_obj_small_int_value(o));
    } else if (ov_obj_is_exact_type(o, &ov_type_int)) {
        *value = ov_obj_int_as_float(o);
    } else if (ov_obj_is_float(o)) {
        *value = ov_obj_float_value(o);
    } else {
        ov_obj_t res = ov_unary_op(OV_UNARY_OP_FLOAT_MAYBE, o);
        // This also rejects OV_OBJ_NULL, whose low bits are not those of a float.
        if (!ov_obj_is_float(res)) {
            return false;
        }
        *value = ov_obj_float_value(res);
    }
    return true;
}

float ov_obj_get_float(ov_obj_t o) {
    float f;
    if (!ov_obj_get_float_maybe(o, &f)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to float"), ov_obj_get_type_str(o));
    }
    return f;
}

// The float conversion is tried first, so every real number comes back with a zero imaginary part.
// When the result is false, neither output has been written.
bool ov_obj_get_complex_maybe(ov_obj_t o, float *real, float *imag) {
    if (ov_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    if (ov_obj_is_exact_type(o, &ov_type_complex)) {
        ov_obj_complex_get(o, real, imag);
        return true;
    }
    ov_obj_t res = ov_unary_op(OV_UNARY_OP_COMPLEX_MAYBE, o);
    // The null test must come first: a null word looks like a pointer, and the type test would
    // read through it.
    if (res == OV_OBJ_NULL || !ov_obj_is_exact_type(res, &ov_type_complex)) {
        return false;
    }
    ov_obj_complex_get(res, real, imag);
    return true;
}

void ov_obj_get_complex(ov_obj_t o, float *real, float *imag) {
    if (!ov_obj_get_complex_maybe(o, real, imag)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to complex"), ov_obj_get_type_str(o));
    }
}

void ov_obj_get_array(ov_obj_t o, size_t *len, ov_obj_t **items) {
    // For a tuple the returned pointer leads into the record itself, not to a copy, so it is
    // usable only as long as the tuple is. An instance of a list subclass is not an exact list and
    // raises.
    if (ov_obj_is_tuple_compatible(o)) {
        // Named and attribute tuples share the tuple's layout.
        ov_obj_tuple_t *t = ov_obj_to_ptr<ov_obj_tuple_t>(o);
        *len = t->len;
        *items = t->items;
    } else if (ov_obj_is_exact_type(o, &ov_type_list)) {
        ov_obj_list_get(o, len, items);
    } else {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("object '%s' isn't a tuple or list"), ov_obj_get_type_str(o));
    }
}

void ov_obj_get_array_fixed_n(ov_obj_t o, size_t n, ov_obj_t **items) {
    size_t len;
    ov_obj_get_array(o, &len, items);
    if (len != n) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("requested length %d but object has length %d"), int(n), int(len));
    }
}

// ---- sequences, subscription, buffers, identity -------------------------------

size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice) {
    ov_int_t i;
    if (ov_obj_is_small_int(index)) {
        i = ov_obj_small_int_value(index);
    } else if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q indices must be integers, not %s"), qstr(type->name),
                                ov_obj_get_type_str(index));
    }
    // The length is made signed so that adding it to a negative index is signed arithmetic: with
    // len 5, index -1 becomes 4.
    ov_int_t n = ov_int_t(len);
    if (i < 0) {
        i += n;
    }
    // A slice bound is clamped to 0..len, and len itself is allowed as an end. With len 5, -7
    // becomes -2 and then 0, and 9 becomes 5. A plain index of 5 or -7 raises instead.
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (i > n) {
            i = n;
        }
    } else if (i < 0 || i >= n) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q out of range"), qstr(OV_QSTR_index));
    }
    return size_t(i);
}

// OV_OBJ_NULL means that the type has no length, either for want of a unary operator slot or
// because the slot declined the operation.
ov_obj_t ov_obj_len_maybe(ov_obj_t o) {
    if (ov_obj_is_exact_type(o, &ov_type_bytes)) {
        return ov_obj_new_small_int(ov_int_t(ov_obj_to_ptr<ov_obj_str_t>(o)->len));
    }
    ov_unary_op_fun_t unary_op = ov_type_get_unary_op(ov_obj_get_type(o));
    return unary_op != nullptr ? unary_op(OV_UNARY_OP_LEN, o) : OV_OBJ_NULL;
}

ov_obj_t ov_obj_len(ov_obj_t o) {
    ov_obj_t len = ov_obj_len_maybe(o);
    if (len == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("object of type '%s' has no len()"), ov_obj_get_type_str(o));
    }
    return len;
}

// One entry serves three operations, told apart by `value`: OV_OBJ_NULL deletes the item,
// OV_OBJ_SENTINEL loads it, and anything else is stored. A slot returns OV_OBJ_NULL for an
// operation it doesn't support, which leads to the matching error below.
ov_obj_t ov_obj_subscr(ov_obj_t o, ov_obj_t index, ov_obj_t value) {
    const ov_obj_type_t *type = ov_obj_get_type(o);
    ov_subscr_fun_t subscr = ov_type_get_subscr(type);
    if (subscr != nullptr) {
        ov_obj_t ret = subscr(o, index, value);
        // A deep subscript chain in native code can overrun the stack
        // without passing a depth check: the guard word tells.
        assert_heap_ok();
        if (ret != OV_OBJ_NULL) {
            return ret;
        }
    }
    if (value == OV_OBJ_NULL) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%s' object doesn't support item deletion"), ov_obj_get_type_str(o));
    } else if (value == OV_OBJ_SENTINEL) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%s' object isn't subscriptable"), ov_obj_get_type_str(o));
    } else {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%s' object doesn't support item assignment"),
                                ov_obj_get_type_str(o));
    }
}

bool ov_get_buffer(ov_obj_t o, ov_buffer_info_t *info, unsigned flags) {
    ov_buffer_fun_t buffer = ov_type_get_buffer(ov_obj_get_type(o));
    // The slot returns 0 on success and is given only the access bits; RAISE_IF_UNSUPPORTED is
    // meant for this function alone.
    if (buffer != nullptr && buffer(o, info, flags & OV_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & OV_BUFFER_RAISE_IF_UNSUPPORTED) {
        ov_raise_TypeError(OV_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void ov_get_buffer_raise(ov_obj_t o, ov_buffer_info_t *info, unsigned flags) {
    (void)ov_get_buffer(o, info, flags | OV_BUFFER_RAISE_IF_UNSUPPORTED);
}

ov_obj_t ov_obj_id(ov_obj_t o) {
    uint32_t w = ov_obj_word(o);
    if (!ov_obj_is_obj(o)) {
        // Values held in the word are identified by the word.
        return ov_obj_new_int(ov_int_t(w));
    }
    if ((w & 0x80000000u) == 0) {
        // This builds a small int word directly, without allocating: address 0x20001000 becomes
        // the word 0x40002001, whose value is 0x20001000 again.
        return ov_obj_from_word((w << 1) | 1);
    }
    // With the top bit set the address is converted as unsigned, so the id does not turn negative.
    return ov_obj_new_int_from_uint(w);
}

// ---- truth and equality -------------------------------------------------------

bool ov_obj_is_true(ov_obj_t o) {
    if (o == ov_const_false || o == ov_const_none) {
        return false;
    }
    if (o == ov_const_true) {
        return true;
    }
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o) != 0;
    }
    ov_unary_op_fun_t unary_op = ov_type_get_unary_op(ov_obj_get_type(o));
    if (unary_op != nullptr) {
        ov_obj_t res = unary_op(OV_UNARY_OP_BOOL, o);
        // A null result means that the type has no truth test of its own, and the length decides
        // next. An object with neither counts as true.
        if (res != OV_OBJ_NULL) {
            return res == ov_const_true;
        }
    }
    ov_obj_t len = ov_obj_len_maybe(o);
    if (len != OV_OBJ_NULL) {
        // The length is decoded as a small int without a check, so a LEN slot must return one.
        return ov_obj_small_int_value(len) != 0;
    }
    return true;
}

// Answers both == and != by asking the operands' types in turn. `yes` is the answer for equal
// operands, so for != it is False.
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    ov_obj_t yes = op == OV_BINARY_OP_EQUAL ? ov_const_true : ov_const_false;
    ov_obj_t no = op == OV_BINARY_OP_EQUAL ? ov_const_false : ov_const_true;
    // The same word settles the matter unless the type is flagged as not reflexive; such a type
    // must be asked even about one and the same object.
    if (a == b && (ov_obj_is_small_int(a) || (ov_obj_get_type(a)->flags & OV_TYPE_FLAG_EQ_NOT_REFLEXIVE) == 0)) {
        return yes;
    }

    int passes = 2;
    if (ov_obj_is_str(a)) {
        if (ov_obj_is_str(b)) {
            return ov_obj_str_equal(a, b) ? yes : no;
        }
        // A str against another kind leaves the decision to the other operand's type, in a single
        // pass. The small int branch does the same, so 3 == x asks the type of x.
        std::swap(a, b);
        passes = 1;
    } else if (ov_obj_is_small_int(a)) {
        if (ov_obj_is_small_int(b)) {
            // Equal small ints have equal words and were answered above, so these two differ.
            return no;
        }
        std::swap(a, b);
        passes = 1;
    }

    for (; passes > 0; --passes) {
        const ov_obj_type_t *t = ov_obj_get_type(a);
        ov_binary_op_fun_t binary_op = ov_type_get_binary_op(t);
        // A handler sees an operand of a foreign type only if its type declares that it checks for
        // one.
        if (binary_op != nullptr && ((t->flags & OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) || ov_obj_get_type(b) == t)) {
            if (op == OV_BINARY_OP_NOT_EQUAL && (t->flags & OV_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
                ov_obj_t r = binary_op(OV_BINARY_OP_NOT_EQUAL, a, b);
                if (r != OV_OBJ_NULL) {
                    return r;
                }
            }
            // Also reached for != when the type has no separate test or that test returned null;
            // the result of == is then inverted.
            ov_obj_t r = binary_op(OV_BINARY_OP_EQUAL, a, b);
            if (r != OV_OBJ_NULL) {
                if (op == OV_BINARY_OP_EQUAL) {
                    return r;
                }
                // For !=, a true r selects `yes`, which is False here. For == the handler's result
                // is passed on as it stands, and it need not be a bool.
                return ov_obj_is_true(r) ? yes : no;
            }
        }
        // If the first type gave no answer, the second pass asks the other operand's type with the
        // operands exchanged.
        std::swap(a, b);
    }
    // Neither type gave an answer, so identity decides.
    return a == b ? yes : no;
}

// Only the True constant itself counts as equal; no truth test is applied to any other result.
bool ov_obj_equal(ov_obj_t a, ov_obj_t b) {
    return ov_obj_equal_not_equal(OV_BINARY_OP_EQUAL, a, b) == ov_const_true;
}

// py/persistentcode_save.cpp: writing precompiled modules (.ovy files), for
// the host's cross compiler and the tests; the firmware only loads them.
//
// A code unit does not record the length of its bytecode nor the size of its
// child table, so the compiler's inspector collects both while it compiles:
// the length of every unit, and which scope each unit's scope sits in (the
// children of a unit are the units made in its scope).
#include <bit>
#include <cstdio>
#include <cstring>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/gc.h"
#include "py/objfloat.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

namespace {

struct unit_t {
    const ov_raw_code_t *rc;
    const ov_raw_code_t *parent;  // null for the module
    size_t len;
};

struct units_t {
    size_t n;
    size_t alloc;
    unit_t *u;
};

void record_unit(void *data, const scope_t *s, size_t fun_data_len) {
    units_t *units = static_cast<units_t *>(data);
    if (units->n == units->alloc) {
        size_t alloc = units->alloc == 0 ? 8 : units->alloc * 2;
        units->u = m_renew(unit_t, units->u, units->alloc, alloc);
        units->alloc = alloc;
    }
    units->u[units->n++] = {s->raw_code, s->parent != nullptr ? s->parent->raw_code : nullptr, fun_data_len};
}

[[noreturn]] void raise_cannot_save() { ov_raise_ValueError(OV_ERROR_TEXT("can't save constant")); }

void write_uint(vstr_t *out, size_t v) {
    uint8_t buf[OV_BC_UINT_MAX_BYTES];
    size_t n = ov_bc_encode_uint(buf, ov_uint_t(v));
    vstr_add_strn(out, reinterpret_cast<const char *>(buf), n);
}

void write_bytes(vstr_t *out, const void *data, size_t len) {
    write_uint(out, len);
    vstr_add_strn(out, static_cast<const char *>(data), len);
}

// ---- the tables ------------------------------------------------------------------

// The static pool's order is shared by every build, so its names go by
// number; any other name goes as text, found or interned again on loading.
void save_qstr(vstr_t *out, qstr q) {
    if (q < OV_QSTR_STATIC_POOL_LEN) {
        write_uint(out, (q << 1) | 1);
        return;
    }
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    write_uint(out, len << 1);
    vstr_add_strn(out, reinterpret_cast<const char *>(data), len);
    vstr_add_byte(out, 0);
}

// The shortest text that the firmware's own parser reads back as exactly
// this float (all NaNs are one value, and the sign of a zero counts).
void float_text(float f, char *buf, size_t size) {
    const uint32_t want = ov_obj_word(ov_obj_new_float(f));
    for (int prec = 1; prec <= 17; ++prec) {
        int n = std::snprintf(buf, size, "%.*g", prec, double(f));
        if (n <= 0 || size_t(n) >= size) {
            break;
        }
        ov_obj_t back = ov_parse_num_decimal(buf, size_t(n), false, false, nullptr);
        if (ov_obj_is_float(back) && ov_obj_word(back) == want) {
            return;
        }
    }
    raise_cannot_save();
}

void save_text_obj(vstr_t *out, ov_persistent_obj_type_t type, const char *text) {
    vstr_add_byte(out, type);
    write_bytes(out, text, std::strlen(text));
}

void save_obj(vstr_t *out, ov_obj_t o) {
    ov_cstack_check();
    if (o == ov_const_none) {
        vstr_add_byte(out, OV_PERSISTENT_OBJ_NONE);
    } else if (o == ov_const_false) {
        vstr_add_byte(out, OV_PERSISTENT_OBJ_FALSE);
    } else if (o == ov_const_true) {
        vstr_add_byte(out, OV_PERSISTENT_OBJ_TRUE);
    } else if (o == ov_const_ellipsis) {
        vstr_add_byte(out, OV_PERSISTENT_OBJ_ELLIPSIS);
    } else if (ov_obj_is_str(o) || ov_obj_is_exact_type(o, &ov_type_bytes)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data(o, &len);
        vstr_add_byte(out, ov_obj_is_str(o) ? OV_PERSISTENT_OBJ_STR : OV_PERSISTENT_OBJ_BYTES);
        write_bytes(out, data, len);
        vstr_add_byte(out, 0);
    } else if (ov_obj_is_int(o)) {
        vstr_t digits;
        ov_print_t print;
        vstr_init_print(&digits, 16, &print);
        ov_obj_print_helper(&print, o, PRINT_STR);
        vstr_add_byte(out, OV_PERSISTENT_OBJ_INT);
        write_bytes(out, digits.buf, digits.len);
        vstr_clear(&digits);
    } else if (ov_obj_is_float(o)) {
        char buf[40];
        float_text(ov_obj_float_value(o), buf, sizeof(buf));
        save_text_obj(out, OV_PERSISTENT_OBJ_FLOAT, buf);
    } else if (ov_obj_is_exact_type(o, &ov_type_complex)) {
        // Literals give pure imaginary numbers only: "<imag>j" reads back as
        // complex(0, imag).
        float real, imag;
        ov_obj_complex_get(o, &real, &imag);
        if (std::bit_cast<uint32_t>(real) != 0) {
            raise_cannot_save();
        }
        char buf[41];
        float_text(imag, buf, sizeof(buf) - 1);
        std::strcat(buf, "j");
        ov_obj_t back = ov_parse_num_decimal(buf, std::strlen(buf), true, false, nullptr);
        float back_real, back_imag;
        ov_obj_complex_get(back, &back_real, &back_imag);
        if (std::bit_cast<uint32_t>(back_real) != 0 ||
            ov_obj_word(ov_obj_new_float(back_imag)) != ov_obj_word(ov_obj_new_float(imag))) {
            raise_cannot_save();
        }
        save_text_obj(out, OV_PERSISTENT_OBJ_COMPLEX, buf);
    } else if (ov_obj_is_exact_type(o, &ov_type_tuple)) {
        size_t n;
        ov_obj_t *items;
        ov_obj_tuple_get(o, &n, &items);
        vstr_add_byte(out, OV_PERSISTENT_OBJ_TUPLE);
        write_uint(out, n);
        for (size_t i = 0; i < n; ++i) {
            save_obj(out, items[i]);
        }
    } else {
        raise_cannot_save();
    }
}

// ---- the code units ----------------------------------------------------------------

const unit_t *find_unit(const units_t *units, const ov_raw_code_t *rc) {
    for (size_t i = 0; i < units->n; ++i) {
        if (units->u[i].rc == rc) {
            return &units->u[i];
        }
    }
    return nullptr;
}

void save_raw_code(vstr_t *out, const units_t *units, const ov_raw_code_t *rc) {
    ov_cstack_check();
    const unit_t *unit = find_unit(units, rc);
    if (unit == nullptr || rc->kind != OV_CODE_BYTECODE) {
        ov_raise_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("can't save code unit"));
    }
    size_t n_children = 0;
    for (size_t i = 0; i < units->n; ++i) {
        n_children += units->u[i].parent == rc;
    }
    write_uint(out, (unit->len << 3) | (n_children > 0 ? 4 : 0));
    vstr_add_strn(out, reinterpret_cast<const char *>(rc->fun_data), unit->len);
    if (n_children > 0) {
        write_uint(out, n_children);
        for (size_t i = 0; i < n_children; ++i) {
            const ov_raw_code_t *child = rc->children[i];
            const unit_t *c = child == nullptr ? nullptr : find_unit(units, child);
            if (c == nullptr || c->parent != rc) {
                ov_raise_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("can't save code unit"));
            }
            save_raw_code(out, units, child);
        }
    }
}

}  // namespace

void ov_persistent_code_compile(ov_lexer_t *lex, qstr source_file, vstr_t *out) {
    ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
    ov_module_context_t *context = m_new0(ov_module_context_t, 1);
    context->module.base.type = &ov_type_module;
    units_t units = {0, 0, nullptr};
    const ov_compile_inspector_t inspector = {record_unit, &units};
    ov_raw_code_t *rc = ov_compile_to_raw_code(&tree, source_file, false, context, &inspector);

    // The table sizes are not recorded either: the one block holds the qstrs
    // (the last 16-bit slot may be padding, and no entry is the null qstr),
    // then the objects up to the end of the block (spare slots are null, and
    // no constant is).
    const ov_module_constants_t *c = &context->constants;
    size_t n_qstr = size_t(reinterpret_cast<const uint8_t *>(c->obj_table) -
                           reinterpret_cast<const uint8_t *>(c->qstr_table)) /
                    sizeof(qstr_short_t);
    if (n_qstr > 0 && c->qstr_table[n_qstr - 1] == OV_QSTRnull) {
        --n_qstr;
    }
    size_t n_obj = (gc_nbytes(c->qstr_table) - size_t(reinterpret_cast<const uint8_t *>(c->obj_table) -
                                                     reinterpret_cast<const uint8_t *>(c->qstr_table))) /
                   sizeof(ov_obj_t);
    while (n_obj > 0 && c->obj_table[n_obj - 1] == OV_OBJ_NULL) {
        --n_obj;
    }

    vstr_add_byte(out, OVY_MAGIC);
    vstr_add_byte(out, OVY_VERSION);
    vstr_add_byte(out, ovy_feature_encode(OV_NATIVE_ARCH_NONE, OVY_SUB_VERSION));
    vstr_add_byte(out, OVY_SMALL_INT_BITS);
    write_uint(out, n_qstr);
    write_uint(out, n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        save_qstr(out, c->qstr_table[i]);
    }
    for (size_t i = 0; i < n_obj; ++i) {
        save_obj(out, c->obj_table[i]);
    }
    save_raw_code(out, &units, rc);
    m_del(unit_t, units.u, units.alloc);
}

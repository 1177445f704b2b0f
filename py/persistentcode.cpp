// py/persistentcode.cpp: loading precompiled modules (.ovy files).
//
// The file is read once, front to back, through a byte reader: the header,
// the qstr table, the object table, then the tree of code units depth first.
// Nothing in the file is trusted. Every count and length is read with the end
// of input in mind, and every code unit is checked before it becomes one: its
// prelude must fit, each byte must belong to a known instruction, jumps must
// land on instructions, and names, constants, locals and children named by
// operands must exist. What the interpreter takes on trust beyond that (the
// value-stack and exception-block discipline) is left to the compiler that
// made the file.
#include "py/persistentcode.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// A bound that keeps the size arithmetic below from wrapping; a real module
// is far below it.
constexpr size_t COUNT_MAX = size_t(1) << 24;
// Prelude fields held in 16 bits by the compiler.
constexpr size_t PRELUDE_FIELD_MAX = 0xffff;
// Every length and count is believed only as far as the file bears it out:
// what it sizes is allocated in steps of at most this many entries, doubling
// as the entries arrive, so that a length or count running past the end of a
// short file is refused as truncated before it costs much memory. Anything
// smaller (nearly everything) is allocated once at its final size.
constexpr size_t READ_FIRST_STEP = 256;

struct loader_t {
    ov_reader_t *reader;
    ov_module_constants_t *constants;
    size_t n_qstr;
    size_t n_obj;
};

[[noreturn]] void raise_incompatible() { ov_raise_ValueError(OV_ERROR_TEXT("incompatible .ovy file")); }

uint8_t read_byte(loader_t *ld) {
    uintptr_t b = ld->reader->readbyte(ld->reader->data);
    if (b == OV_READER_EOF) {
        // A truncated file: the end must never pass for a byte.
        raise_incompatible();
    }
    return uint8_t(b);
}

size_t read_uint(loader_t *ld) {
    size_t v = 0;
    uint8_t b;
    do {
        b = read_byte(ld);
        if (v >> (8 * sizeof(size_t) - 7) != 0) {
            raise_incompatible();  // more than a machine word
        }
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// n entries, each from read_one, into a new heap block of n + spare entries
// (the spare ones zeroed), allocated in steps (see READ_FIRST_STEP).
template <class T, class ReadOne>
T *read_entries(loader_t *ld, size_t n, size_t spare, ReadOne read_one) {
    if (n > (SIZE_MAX / 2) / sizeof(T) - spare) {
        raise_incompatible();  // more than the address space
    }
    size_t cap = n < READ_FIRST_STEP ? n : READ_FIRST_STEP;
    T *buf = m_new0(T, cap + spare);
    for (size_t have = 0; have < n; ++have) {
        if (have == cap) {
            size_t next = cap > n / 2 ? n : cap * 2;
            buf = m_renew(T, buf, cap + spare, next + spare);
            std::memset(static_cast<void *>(buf + cap), 0, (next - cap + spare) * sizeof(T));
            cap = next;
        }
        buf[have] = read_one(ld);
    }
    return buf;
}

uint8_t *read_bytes(loader_t *ld, size_t n, size_t spare) { return read_entries<uint8_t>(ld, n, spare, read_byte); }

void read_terminator(loader_t *ld) {
    if (read_byte(ld) != 0) {
        raise_incompatible();
    }
}

// ---- the tables ------------------------------------------------------------------

qstr load_qstr(loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        // A name of the static pool, whose order every build shares; the null
        // qstr is no name.
        size_t q = v >> 1;
        if (q == OV_QSTRnull || q >= OV_QSTR_STATIC_POOL_LEN) {
            raise_incompatible();
        }
        return q;
    }
    size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_incompatible();
    }
    if (len == 0) {
        read_terminator(ld);
        return OV_QSTR_;
    }
    uint8_t *text = read_bytes(ld, len, 0);
    read_terminator(ld);
    // Interned text is also a str value (LOAD_CONST_STRING), so it must be UTF-8.
    if (!utf8_check(text, len)) {
        raise_incompatible();
    }
    qstr q = qstr_from_strn(reinterpret_cast<const char *>(text), len);
    m_del(uint8_t, text, len);
    return q;
}

// A str or bytes constant: the bytes become the object's own buffer.
ov_obj_t load_str_or_bytes(loader_t *ld, bool is_str) {
    size_t len = read_uint(ld);
    if (len == 0) {
        read_terminator(ld);
        return is_str ? ov_obj_new_qstr(OV_QSTR_) : ov_const_empty_bytes;
    }
    uint8_t *data = read_bytes(ld, len, 1);
    read_terminator(ld);
    vstr_t vstr = {len + 1, len, reinterpret_cast<char *>(data), false};
    if (!is_str) {
        return ov_obj_new_bytes_from_vstr(&vstr);
    }
    if (!utf8_check(data, len)) {
        raise_incompatible();
    }
    return ov_obj_new_str_from_utf8_vstr(&vstr);
}

ov_obj_t load_obj(loader_t *ld) {
    ov_cstack_check();  // tuples nest
    uint8_t type = read_byte(ld);
    switch (type) {
        case OV_PERSISTENT_OBJ_NONE:
            return ov_const_none;
        case OV_PERSISTENT_OBJ_FALSE:
            return ov_const_false;
        case OV_PERSISTENT_OBJ_TRUE:
            return ov_const_true;
        case OV_PERSISTENT_OBJ_ELLIPSIS:
            return ov_const_ellipsis;
        case OV_PERSISTENT_OBJ_STR:
        case OV_PERSISTENT_OBJ_BYTES:
            return load_str_or_bytes(ld, type == OV_PERSISTENT_OBJ_STR);
        case OV_PERSISTENT_OBJ_INT:
        case OV_PERSISTENT_OBJ_FLOAT:
        case OV_PERSISTENT_OBJ_COMPLEX: {
            size_t len = read_uint(ld);
            if (len == 0) {
                raise_incompatible();
            }
            uint8_t *text = read_bytes(ld, len, 0);
            const char *s = reinterpret_cast<const char *>(text);
            ov_obj_t o = type == OV_PERSISTENT_OBJ_INT ? ov_parse_num_integer(s, len, 10, nullptr)
                                                       : ov_parse_num_decimal(s, len, type == OV_PERSISTENT_OBJ_COMPLEX,
                                                                              false, nullptr);
            m_del(uint8_t, text, len);
            return o;
        }
        case OV_PERSISTENT_OBJ_TUPLE: {
            size_t n = read_uint(ld);
            if (n <= READ_FIRST_STEP) {
                ov_obj_t tuple = ov_obj_new_tuple(n, nullptr);
                ov_obj_t *items = ov_obj_to_ptr<ov_obj_tuple_t>(tuple)->items;
                // Items not read yet stay null, which the collector passes over.
                for (size_t i = 0; i < n; ++i) {
                    items[i] = load_obj(ld);
                }
                return tuple;
            }
            ov_obj_t *items = read_entries<ov_obj_t>(ld, n, 0, load_obj);
            ov_obj_t tuple = ov_obj_new_tuple(n, items);
            m_del(ov_obj_t, items, n);
            return tuple;
        }
        default:
            // The function table belongs to native code; above 10 is unknown.
            raise_incompatible();
    }
}

// ---- checking a code unit ----------------------------------------------------------

// A variable-length integer inside [*p, end) that fits a word; moves *p past it.
bool decode_uint_within(const uint8_t **p, const uint8_t *end, size_t *v) {
    const uint8_t *q = *p;
    size_t x = 0;
    uint8_t b;
    do {
        if (q >= end || (x >> (8 * sizeof(size_t) - 7)) != 0) {
            return false;
        }
        b = *q++;
        x = (x << 7) | (b & 0x7f);
    } while (b & 0x80);
    *p = q;
    *v = x;
    return true;
}

// The bytes of a continuation-bit field (signature, size field) inside
// [p, end), at most max_bytes of them; 0 if it runs off either.
size_t field_length(const uint8_t *p, const uint8_t *end, size_t max_bytes) {
    for (size_t n = 1; n <= max_bytes && p + n <= end; ++n) {
        if ((p[n - 1] & 0x80) == 0) {
            return n;
        }
    }
    return 0;
}

// The instruction at ip inside [ip, end): its length, or 0 when the byte is
// no opcode or the operand runs past end.
size_t instruction_length(const uint8_t *ip, const uint8_t *end) {
    const uint8_t op = *ip;
    const ov_bc_byte_info_t &info = ov_bc_byte_table.b[op];
    if (info.name == nullptr) {
        return 0;
    }
    const uint8_t *p = ip + 1;
    switch (ov_bc_form(op)) {
        case OV_BC_FORM_BYTE:
            break;
        case OV_BC_FORM_QSTR:
        case OV_BC_FORM_UINT: {
            size_t n = field_length(p, end, OV_BC_UINT_MAX_BYTES);
            if (n == 0) {
                return 0;
            }
            p += n;
            break;
        }
        case OV_BC_FORM_OFFSET:
            if (p >= end) {
                return 0;
            }
            p += (*p & 0x80) ? 2 : 1;
            break;
    }
    if (ov_bc_has_extra_byte(op)) {
        ++p;
    }
    return p <= end ? size_t(p - ip) : 0;
}

bool is_local_slot_op(uint8_t op) {
    return op == OV_BC_LOAD_FAST_N || op == OV_BC_STORE_FAST_N || op == OV_BC_DELETE_FAST ||
           op == OV_BC_LOAD_DEREF || op == OV_BC_STORE_DEREF || op == OV_BC_DELETE_DEREF;
}

// The operands of every instruction in [code, end), whose starts are marked
// in `starts` (one bit per byte).
bool check_operands(const uint8_t *code, const uint8_t *end, const uint8_t *starts, const loader_t *ld,
                    size_t n_state, size_t n_children) {
    const size_t code_len = size_t(end - code);
    for (const uint8_t *ip = code; ip < end; ip += instruction_length(ip, end)) {
        const uint8_t op = *ip;
        const ov_bc_byte_info_t &info = ov_bc_byte_table.b[op];
        const uint8_t *p = ip + 1;
        size_t v;
        switch (info.arg) {
            case OV_BC_ARG_NONE:
                if ((info.first == OV_BC_LOAD_FAST_MULTI || info.first == OV_BC_STORE_FAST_MULTI) &&
                    size_t(op - info.first) >= n_state) {
                    return false;
                }
                break;
            case OV_BC_ARG_QSTR:
                if (!decode_uint_within(&p, end, &v) || v >= ld->n_qstr) {
                    return false;
                }
                break;
            case OV_BC_ARG_UINT:
                if (!decode_uint_within(&p, end, &v) || (is_local_slot_op(op) && v >= n_state)) {
                    return false;
                }
                break;
            case OV_BC_ARG_INT: {
                // Small integers of this machine only.
                ov_int_t x = ov_bc_decode_sint(&p);
                if (!ov_small_int_fits(x)) {
                    return false;
                }
                break;
            }
            case OV_BC_ARG_CONST:
                if (!decode_uint_within(&p, end, &v) || v >= ld->n_obj) {
                    return false;
                }
                break;
            case OV_BC_ARG_CHILD:
                if (!decode_uint_within(&p, end, &v) || v >= n_children) {
                    return false;
                }
                break;
            case OV_BC_ARG_SJUMP:
            case OV_BC_ARG_UJUMP: {
                ov_int_t offset = ov_bc_decode_jump(&p, info.arg == OV_BC_ARG_SJUMP);
                ptrdiff_t target = (p - code) + offset;
                if (target < 0 || size_t(target) >= code_len || (starts[target >> 3] & (1u << (target & 7))) == 0) {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

// Everything the interpreter relies on in one unit's bytecode (see the top of
// the file). `len` is at least 1.
bool bytecode_is_sound(const uint8_t *fun_data, size_t len, size_t n_children, const loader_t *ld) {
    const uint8_t *const end = fun_data + len;
    const uint8_t *p = fun_data;

    size_t n = field_length(p, end, OV_BC_SIGNATURE_MAX_BYTES);
    if (n == 0) {
        return false;
    }
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    const size_t n_args = sig.n_pos_args + sig.n_kwonly_args;
    const size_t n_star = ((sig.scope_flags & OV_SCOPE_FLAG_VARARGS) != 0) +
                          ((sig.scope_flags & OV_SCOPE_FLAG_VARKEYWORDS) != 0);
    if (sig.n_state > PRELUDE_FIELD_MAX || sig.n_exc_stack > PRELUDE_FIELD_MAX ||
        sig.n_pos_args > PRELUDE_FIELD_MAX || sig.n_kwonly_args > PRELUDE_FIELD_MAX ||
        n_args + n_star > sig.n_state || sig.n_def_pos_args > sig.n_pos_args) {
        return false;
    }

    if (field_length(p, end, OV_BC_SIZE_MAX_BYTES) == 0) {
        return false;
    }
    size_t n_info, n_cell;
    ov_bc_decode_size(&p, &n_info, &n_cell);
    // The info and cell sections, and at least one opcode after them.
    if (n_info > size_t(end - p) || n_cell >= size_t(end - p) - n_info) {
        return false;
    }
    const uint8_t *const info_end = p + n_info;
    const uint8_t *const code = info_end + n_cell;

    size_t v;
    if (!decode_uint_within(&p, info_end, &v) || v >= ld->n_qstr) {
        return false;  // the simple name
    }
    for (size_t i = 0; i < n_args; ++i) {
        if (!decode_uint_within(&p, info_end, &v) || v >= ld->n_qstr) {
            return false;
        }
    }
    // The line table: whole entries.
    while (p < info_end) {
        p += (*p & 0x80) ? 2 : 1;
    }
    if (p != info_end) {
        return false;
    }
    for (const uint8_t *c = info_end; c < code; ++c) {
        if (*c >= sig.n_state) {
            return false;
        }
    }

    // First the instruction starts, then the operands against them. The code
    // must end in a transfer, so that it cannot run off its end.
    const size_t code_len = size_t(end - code);
    uint8_t *starts = m_new0(uint8_t, code_len / 8 + 1);
    bool ok = true;
    uint8_t last_op = 0;
    for (const uint8_t *ip = code; ok && ip < end;) {
        size_t ilen = instruction_length(ip, end);
        if (ilen == 0) {
            ok = false;
            break;
        }
        size_t at = size_t(ip - code);
        starts[at >> 3] = uint8_t(starts[at >> 3] | (1u << (at & 7)));
        last_op = *ip;
        ip += ilen;
    }
    ok = ok &&
         (last_op == OV_BC_RETURN_VALUE || last_op == OV_BC_JUMP || last_op == OV_BC_RAISE_LAST ||
          last_op == OV_BC_RAISE_OBJ || last_op == OV_BC_RAISE_FROM) &&
         check_operands(code, end, starts, ld, sig.n_state, n_children);
    m_del(uint8_t, starts, code_len / 8 + 1);
    return ok;
}

// ---- the code units ----------------------------------------------------------------

ov_raw_code_t *load_raw_code(loader_t *ld) {
    ov_cstack_check();  // units nest
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        raise_incompatible();  // native code
    }
    const bool has_children = (kind_len & 4) != 0;
    const size_t len = kind_len >> 3;
    if (len == 0) {
        raise_incompatible();
    }
    uint8_t *fun_data = read_bytes(ld, len, 0);

    size_t n_children = 0;
    ov_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = read_uint(ld);
        if (n_children > 0) {
            children = read_entries<ov_raw_code_t *>(ld, n_children, 0, load_raw_code);
        }
    }
    if (!bytecode_is_sound(fun_data, len, n_children, ld)) {
        raise_incompatible();
    }

    ov_raw_code_t *rc = ov_emit_glue_new_raw_code();
    const uint8_t *p = fun_data;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    ov_emit_glue_assign_bytecode(rc, fun_data, children, uint16_t(sig.scope_flags));
    return rc;
}

void check_header(const uintptr_t header[4]) {
    if (header[0] == OVY_MAGIC_ORVANE) {
        ov_raise_ValueError(OV_ERROR_TEXT("Orvane .ovy file; use Lumaro ovy-cross"));
    }
    // An end of input in the header reads as a value no byte has.
    const uint8_t feature = uint8_t(header[2]);
    const uint8_t arch = ovy_feature_decode_arch(feature);
    if (header[0] == OVY_MAGIC && header[1] == OVY_VERSION && header[2] != OV_READER_EOF &&
        (arch == OV_NATIVE_ARCH_NONE || ovy_feature_decode_sub_version(feature) == OVY_SUB_VERSION) &&
        header[3] < 32) {
        if (arch != OV_NATIVE_ARCH_NONE) {
            ov_raise_ValueError(OV_ERROR_TEXT("native code in .ovy unsupported"));
        }
        if (feature & OVY_FEATURE_ARCH_FLAGS) {
            raise_incompatible();
        }
        return;
    }
    raise_incompatible();
}

}  // namespace

void ov_raw_code_load(ov_reader_t *reader, ov_compiled_module_t *cm) {
    // The source is closed on every path, the raising ones included.
    nlr_jump_callback_node_call_function_1_t close_reader = {{nullptr, nullptr}, reader->close, reader->data};
    nlr_push_jump_callback(&close_reader.callback, nlr_call_function_1);

    loader_t ld = {reader, &cm->context->constants, 0, 0};
    uintptr_t header[4];
    for (uintptr_t &h : header) {
        h = reader->readbyte(reader->data);
    }
    check_header(header);

    ld.n_qstr = read_uint(&ld);
    ld.n_obj = read_uint(&ld);
    // Entry 0 names the source file, so there is always one.
    if (ld.n_qstr == 0 || ld.n_qstr > COUNT_MAX || ld.n_obj > COUNT_MAX) {
        raise_incompatible();
    }
    ov_module_constants_t *c = ld.constants;
    if (ld.n_qstr <= READ_FIRST_STEP && ld.n_obj <= READ_FIRST_STEP) {
        ov_module_constants_alloc(c, ld.n_qstr, ld.n_obj);
        for (size_t i = 0; i < ld.n_qstr; ++i) {
            c->qstr_table[i] = qstr_short_t(load_qstr(&ld));
        }
        for (size_t i = 0; i < ld.n_obj; ++i) {
            c->obj_table[i] = load_obj(&ld);
        }
    } else {
        // Counts this large are believed once the entries are there.
        auto *qstrs = read_entries<qstr_short_t>(&ld, ld.n_qstr, 0, [](loader_t *l) {
            return qstr_short_t(load_qstr(l));
        });
        ov_obj_t *objs = read_entries<ov_obj_t>(&ld, ld.n_obj, 0, load_obj);
        ov_module_constants_alloc(c, ld.n_qstr, ld.n_obj);
        std::memcpy(c->qstr_table, qstrs, ld.n_qstr * sizeof(qstr_short_t));
        std::memcpy(c->obj_table, objs, ld.n_obj * sizeof(ov_obj_t));
        m_del(qstr_short_t, qstrs, ld.n_qstr);
        m_del(ov_obj_t, objs, ld.n_obj);
    }
    cm->rc = load_raw_code(&ld);

    nlr_pop_jump_callback(true);
}

void ov_raw_code_load_file(qstr filename, ov_compiled_module_t *cm) {
    ov_reader_t reader;
    ov_reader_new_file(&reader, filename);
    ov_raw_code_load(&reader, cm);
}

void ov_raw_code_load_mem(const uint8_t *buf, size_t len, ov_compiled_module_t *cm) {
    ov_reader_t reader;
    ov_reader_new_mem(&reader, buf, len, 0);
    ov_raw_code_load(&reader, cm);
}

// py/objstr.cpp: str and bytes.
// A str is UTF-8 text held either as a qstr word or as an ov_obj_str_t; bytes
// are always records. The stored hash of a record is 0 until computed; records
// on the heap cache it, records in read-only memory compute it every time.
#include "py/objstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/ovprint.h"
#include "py/runtime.h"

extern const ov_obj_str_t ov_const_empty_bytes_obj;
constinit const ov_obj_str_t ov_const_empty_bytes_obj = {
    {&ov_type_bytes}, 0, 0, reinterpret_cast<const uint8_t *>("")};

// ---- making text objects ------------------------------------------------------

ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    o->hash = 0;
    o->len = len;
    o->data = nullptr;
    // The bytes hold no pointers, so the collector need not scan them.
    uint8_t *copy = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (data != nullptr) {
        std::memcpy(copy, data, len);
        o->hash = qstr_compute_hash(copy, len);
    }
    copy[len] = 0;
    o->data = copy;
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_str(const char *data, size_t len) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    if (!utf8_check(bytes, len)) {
        ov_raise_msg(&ov_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != OV_QSTRnull) {
        return ov_obj_new_qstr(q);
    }
    return ov_obj_new_str_copy(&ov_type_str, bytes, len);
}

ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return ov_obj_from_ptr(&ov_const_empty_bytes_obj);
    }
    return ov_obj_new_str_copy(&ov_type_bytes, data, len);
}

// ---- reading text out of objects ----------------------------------------------

const uint8_t *ov_obj_str_get_data(ov_obj_t self, size_t *len) {
    if (ov_obj_is_qstr(self)) {
        return qstr_data(ov_obj_qstr_value(self), len);
    }
    if (ov_obj_is_str_or_bytes(self)) {
        const ov_obj_str_t *o = ov_obj_to_ptr<const ov_obj_str_t>(self);
        *len = o->len;
        return o->data;
    }
    qstr type_name = ov_obj_get_type_qstr(self);
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"), type_name,
                            qstr(type_name == OV_QSTR_str ? OV_QSTR_bytes : OV_QSTR_str));
}

const char *ov_obj_str_get_str(ov_obj_t self) {
    size_t len;
    return reinterpret_cast<const char *>(ov_obj_str_get_data(self, &len));
}

size_t ov_obj_str_get_len(ov_obj_t self) {
    size_t len;
    (void)ov_obj_str_get_data(self, &len);
    return len;
}

size_t ov_obj_str_get_hash(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return qstr_hash(ov_obj_qstr_value(self));
    }
    ov_obj_str_t *o = ov_obj_to_ptr<ov_obj_str_t>(self);
    if (o->hash != 0) {
        return o->hash;
    }
    size_t h = qstr_compute_hash(o->data, o->len);
    if (gc_ptr_on_heap(o)) {
        o->hash = h;
    }
    return h;
}

// The stored hash, 0 when not known yet.
static size_t str_known_hash(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return qstr_hash(ov_obj_qstr_value(self));
    }
    return ov_obj_to_ptr<const ov_obj_str_t>(self)->hash;
}

bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b) {
    if (ov_obj_is_qstr(a) && ov_obj_is_qstr(b)) {
        return a == b;
    }
    size_t ha = str_known_hash(a);
    size_t hb = str_known_hash(b);
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    size_t la, lb;
    const uint8_t *da = ov_obj_str_get_data(a, &la);
    const uint8_t *db = ov_obj_str_get_data(b, &lb);
    return la == lb && std::memcmp(da, db, la) == 0;
}

// ---- printing -----------------------------------------------------------------

// Double quotes when the text holds single quotes and no double quotes.
static char str_choose_quote(const uint8_t *data, size_t len) {
    bool has_single = false;
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == '"') {
            return '\'';
        }
        if (data[i] == '\'') {
            has_single = true;
        }
    }
    return has_single ? '"' : '\'';
}

// The escape of a quote, a backslash or a line control, or null.
static const char *str_simple_escape(unichar c, char quote) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            if (c == unichar(quote)) {
                return quote == '\'' ? "\\'" : "\\\"";
            }
            return nullptr;
    }
}

// Byte-wise quoted form, shared by bytes (is_bytes) and non-text uses.
static void str_print_quoted(const ov_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    char quote = str_choose_quote(data, len);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
    size_t run = 0;  // start of the bytes not printed yet
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        const char *esc = str_simple_escape(b, quote);
        bool plain = esc == nullptr && ((b >= 0x20 && b < 0x7f) || (!is_bytes && b >= 0x80));
        if (plain) {
            continue;
        }
        ov_print_strn(print, reinterpret_cast<const char *>(data + run), i - run, 0, ' ', 0);
        if (esc != nullptr) {
            ov_print_str(print, esc);
        } else {
            ov_printf(print, "\\x%02x", unsigned(b));
        }
        run = i + 1;
    }
    ov_print_strn(print, reinterpret_cast<const char *>(data + run), len - run, 0, ' ', 0);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
}

// The repr of text: decoded character by character so that printable non-ASCII
// text stays readable and only controls and invisible characters are escaped.
static void str_print_quoted_unicode(const ov_print_t *print, const uint8_t *data, size_t len) {
    char quote = str_choose_quote(data, len);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
    const uint8_t *end = data + len;
    const uint8_t *run = data;
    const uint8_t *s = data;
    while (s < end) {
        const uint8_t *start = s;
        unichar c = utf8_get_char(s);
        s = utf8_next_char(s);
        if (s > end) {
            s = end;
        }
        const char *esc = str_simple_escape(c, quote);
        bool hex2 = c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad;
        bool hex4 = (c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff;
        bool hex8 = c == 0x1ffff;
        if (esc == nullptr && !hex2 && !hex4 && !hex8) {
            continue;
        }
        ov_print_strn(print, reinterpret_cast<const char *>(run), size_t(start - run), 0, ' ', 0);
        if (esc != nullptr) {
            ov_print_str(print, esc);
        } else if (hex2) {
            ov_printf(print, "\\x%02x", unsigned(c));
        } else if (hex4) {
            ov_printf(print, "\\u%04x", unsigned(c));
        } else {
            ov_printf(print, "\\U%08x", unsigned(c));
        }
        run = s;
    }
    ov_print_strn(print, reinterpret_cast<const char *>(run), size_t(end - run), 0, ' ', 0);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
}

static void str_print_json(const ov_print_t *print, const uint8_t *data, size_t len) {
    ov_print_str(print, "\"");
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;
        }
        ov_print_strn(print, reinterpret_cast<const char *>(data + run), i - run, 0, ' ', 0);
        if (b == '"' || b == '\\') {
            ov_printf(print, "\\%c", int(b));
        } else if (b == '\n') {
            ov_print_str(print, "\\n");
        } else if (b == '\r') {
            ov_print_str(print, "\\r");
        } else if (b == '\t') {
            ov_print_str(print, "\\t");
        } else {
            ov_printf(print, "\\u%04x", unsigned(b));
        }
        run = i + 1;
    }
    ov_print_strn(print, reinterpret_cast<const char *>(data + run), len - run, 0, ' ', 0);
    ov_print_str(print, "\"");
}

static void uni_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(self, &len);
    if (kind == PRINT_STR) {
        ov_print_strn(print, reinterpret_cast<const char *>(data), len, 0, ' ', 0);
    } else if (kind == PRINT_JSON) {
        str_print_json(print, data, len);
    } else {
        str_print_quoted_unicode(print, data, len);
    }
}

static void bytes_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(self, &len);
    if (kind == PRINT_JSON) {
        str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        ov_print_strn(print, reinterpret_cast<const char *>(data), len, 0, ' ', 0);
    } else {
        ov_print_str(print, "b");
        str_print_quoted(print, data, len, true);
    }
}

// ---- operators ----------------------------------------------------------------

static ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t self) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(self, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(utf8_charlen(data, len)));
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(ov_int_t(ov_obj_str_get_hash(self)));
        default:
            return OV_OBJ_NULL;
    }
}

// Comparisons between values of the same type; concatenation, repetition,
// containment and formatting join this slot with the full string type.
ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (ov_obj_get_type(rhs) != ov_obj_get_type(lhs)) {
        return OV_OBJ_NULL;
    }
    if (op == OV_BINARY_OP_EQUAL) {
        return ov_obj_new_bool(ov_obj_str_equal(lhs, rhs));
    }
    if (op == OV_BINARY_OP_NOT_EQUAL) {
        return ov_obj_new_bool(!ov_obj_str_equal(lhs, rhs));
    }
    size_t la, lb;
    const uint8_t *a = ov_obj_str_get_data(lhs, &la);
    const uint8_t *b = ov_obj_str_get_data(rhs, &lb);
    int cmp = std::memcmp(a, b, la < lb ? la : lb);
    if (cmp == 0) {
        cmp = la < lb ? -1 : (la > lb ? 1 : 0);
    }
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(cmp < 0);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(cmp > 0);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(cmp <= 0);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(cmp >= 0);
        default:
            return OV_OBJ_NULL;
    }
}

// Read-only buffer over the bytes; any request to write fails.
static int str_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags) {
    if (flags & OV_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(self, &len);
    info->buf = const_cast<uint8_t *>(data);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_str, OV_QSTR_str, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(uni_print),
                         ov_slot_unary_op(uni_unary_op), ov_slot_binary_op(ov_obj_str_binary_op),
                         ov_slot_buffer(str_get_buffer));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytes, OV_QSTR_bytes, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(bytes_print),
                         ov_slot_binary_op(ov_obj_str_binary_op), ov_slot_buffer(str_get_buffer));

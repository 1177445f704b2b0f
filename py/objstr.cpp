// py/objstr.cpp: str and bytes.
// A str is UTF-8 text held either as a qstr word or as an ov_obj_str_t; bytes
// are always records. Most methods work on bytes and are right for UTF-8
// because they split only at ASCII bytes or at positions found by matching
// whole UTF-8 sequences; only indexing, counting and iteration walk by
// character. The methods take a receiver that is not a str or bytes (a
// bytearray) through its buffer, so the array types share the method table.
#include "py/objstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Defined with the array and class-wrapper types (py/objarray.cpp).
// (bytearray is seen with room for every slot, so that reading its slots by
// index is known to stay inside the record.)
extern const ov_obj_full_type_t ov_type_bytearray;
extern const ov_obj_type_t ov_type_classmethod;
// These two functions fill the first entries of the shared method table below, which the str and
// bytes windows leave out.
extern const ov_obj_fun_builtin_fixed_t ov_obj_array_append_obj;
extern const ov_obj_fun_builtin_fixed_t ov_obj_array_extend_obj;

// The one empty bytes value handed out by the constructors here. Its hash field stays 0, meaning
// not known, because ov_obj_str_get_hash writes the field only in heap records.
constinit const ov_obj_str_t ov_const_empty_bytes_obj = {
    {&ov_type_bytes}, 0, 0, reinterpret_cast<const uint8_t *>("")};

namespace {

// bytes and bytearray count as one kind for arguments and join items.
bool is_bytes_kind(const ov_obj_type_t *t) { return t == &ov_type_bytes || t == &ov_type_bytearray; }

const char *as_chars(const uint8_t *p) { return reinterpret_cast<const char *>(p); }
const uint8_t *as_bytes(const char *p) { return reinterpret_cast<const uint8_t *>(p); }

// Bytes of the UTF-8 character starting at s (never past top).
size_t utf8_char_bytes(const uint8_t *s, const uint8_t *top) {
    // Needs s < top. The first byte is taken without looking at it, so the result is at least 1
    // and loops that advance by it make progress. For the two bytes C3 A9 (é) it returns 2.
    const uint8_t *e = s + 1;
    while (e < top && utf8_is_continuation(*e)) {
        ++e;
    }
    return size_t(e - s);
}

// The receiver's bytes: a str or bytes directly, anything else through its
// read buffer.
const uint8_t *self_data(ov_obj_t self, size_t *len) {
    if (ov_obj_is_str_or_bytes(self)) {
        return ov_obj_str_get_data_no_check(self, len);
    }
    ov_buffer_info_t info;
    // Raises when the object offers no readable buffer, so info is filled in whenever the next
    // lines run.
    ov_get_buffer_raise(self, &info, OV_BUFFER_READ);
    *len = info.len;
    // An empty buffer may have no memory at all; the byte helpers want a pointer.
    return info.buf != nullptr ? static_cast<const uint8_t *>(info.buf) : as_bytes("");
}

// An argument that must be of the receiver's kind, and its bytes.
const uint8_t *arg_data(const ov_obj_type_t *self_type, ov_obj_t arg, size_t *len) {
    const ov_obj_type_t *t = ov_obj_get_type(arg);
    // bytes and bytearray may be mixed freely, but str goes only with str: a bytes separator given
    // to a str method ends in a TypeError here. This check is what lets the methods compare raw
    // bytes afterwards without looking at types again.
    if (t != self_type && !(is_bytes_kind(self_type) && is_bytes_kind(t))) {
        ov_obj_str_raise_implicit_conversion(arg);
    }
    return self_data(arg, len);
}

// A new value of a type that is neither str nor bytes, made by its
// constructor from a bytes view of the data (the constructor copies it).
ov_obj_t new_via_make_new(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    // The view lives on this stack frame and borrows data, so it is good only during the
    // constructor call. Its hash is left at 0, the mark for not computed yet.
    ov_obj_str_t view = {{&ov_type_bytes}, 0, len, data};
    ov_obj_t arg = ov_obj_from_ptr(&view);
    return ov_type_get_make_new(type)(type, 1, 0, &arg);
}

// A value of `type` from text that is valid UTF-8 already (pieces of a str).
ov_obj_t new_of_type_nocheck(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ov_type_str) {
        // This only looks for an existing qstr and adds none, so cutting up a large text does not
        // fill the qstr pool with its pieces. A hit saves the allocation of a new record.
        qstr q = qstr_find_strn(as_chars(data), len);
        if (q != OV_QSTRnull) {
            return ov_obj_new_qstr(q);
        }
        return ov_obj_new_str_copy(type, data, len);
    }
    // bytes and bytearray need no UTF-8 check, so the general constructor serves them. Only the
    // str branch above depends on the caller having cut at character boundaries.
    return ov_obj_new_str_of_type(type, data, len);
}

// The empty str and empty bytes are shared values, while a bytearray is built anew by its
// constructor, since it can be changed later.
ov_obj_t empty_of_type(const ov_obj_type_t *type) {
    if (type == &ov_type_str) {
        return ov_obj_new_qstr(OV_QSTR_);
    }
    return ov_obj_new_str_of_type(type, nullptr, 0);
}

// Called once the buffer has been freed or has passed to a text object. Without it the caller's
// vstr would still point at memory it no longer owns, and a later clear or append would damage the
// new owner's data.
void vstr_forget(vstr_t *vstr) {
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

// Start and end of the [start, end) range given by args[first] and
// args[first + 1] (absent or None: the whole text), clamped.
void get_range(const ov_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args, const ov_obj_t *args,
               size_t first, const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    // The two bounds are clamped to the text separately and never compared, so *start can lie past
    // *end, as for "abc" with 2 and 1. Callers must test for that before they subtract the
    // pointers.
    if (n_args > first && args[first] != ov_const_none) {
        *start = str_index_to_ptr(type, data, len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != ov_const_none) {
        *end = str_index_to_ptr(type, data, len, args[first + 1], true);
    }
}

}  // namespace

// ---- making text objects ------------------------------------------------------

ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    // Neither checks UTF-8 nor looks for a qstr; callers that need either do it first. A null data
    // asks for len bytes without contents to copy, and then the hash stays 0 for the caller to
    // fill in.
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    o->hash = 0;
    o->len = len;
    // The pointer stays null until the copy is complete, so the record never refers to unfinished
    // bytes while the second allocation runs.
    o->data = nullptr;
    // The bytes hold no pointers, so the collector need not scan them.
    uint8_t *copy = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (data != nullptr) {
        std::memcpy(copy, data, len);
        o->hash = qstr_compute_hash(copy, len);
    }
    // The extra byte allocated above holds a terminating zero that is not part of len, so the data
    // can also be read as a C string.
    copy[len] = 0;
    o->data = copy;
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_str(const char *data, size_t len) {
    const uint8_t *bytes = as_bytes(data);
    // Validation comes before the qstr lookup and the copy, so malformed input raises without
    // allocating a str.
    if (!utf8_check(bytes, len)) {
        ov_raise_msg(&ov_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn(data, len);
    if (q != OV_QSTRnull) {
        return ov_obj_new_qstr(q);
    }
    return ov_obj_new_str_copy(&ov_type_str, bytes, len);
}

ov_obj_t ov_obj_new_str_from_cstr(const char *s) { return ov_obj_new_str(s, std::strlen(s)); }

// Unlike ov_obj_new_str this adds the text to the qstr pool when it is new, and it makes no UTF-8
// check. It suits short texts that recur, such as the single characters produced by indexing and
// iteration.
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len) {
    return ov_obj_new_qstr(qstr_from_strn(data, len));
}

ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return ov_const_empty_bytes;
    }
    return ov_obj_new_str_copy(&ov_type_bytes, data, len);
}

ov_obj_t ov_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return ov_const_empty_bytes;
    }
    ov_obj_t o = ov_obj_new_str_copy(&ov_type_bytes, nullptr, len);
    // Heap memory comes zeroed; only the hash is left to set.
    ov_obj_str_t *s = ov_obj_to_ptr<ov_obj_str_t>(o);
    // The copy routine hashes only when it has source bytes, so the hash of the zeros is computed
    // here, over the finished data.
    s->hash = qstr_compute_hash(s->data, len);
    return o;
}

// The str path validates because the bytes may come from anywhere. A type other than str and
// bytearray yields plain bytes, whatever type was passed.
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ov_type_str) {
        return ov_obj_new_str(as_chars(data), len);
    }
    if (type == &ov_type_bytearray) {
        return new_via_make_new(type, data, len);
    }
    return ov_obj_new_bytes(data, len);
}

// Consumes the vstr: on return it is empty, whichever way the result was made, and the caller must
// not use its old buffer. The result is either a shortcut value that did not need the buffer, or a
// record that adopts the buffer without copying. No UTF-8 check is made, so str callers must have
// valid text already.
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    const uint8_t *text = as_bytes(vstr->buf);
    // A null shortcut means that the buffer itself should become the object's data. Existing
    // qstrs, the shared empty bytes and bytearrays each replace that step.
    ov_obj_t shortcut = OV_OBJ_NULL;
    if (type == &ov_type_str) {
        qstr q = qstr_find_strn(vstr->buf, len);
        if (q != OV_QSTRnull) {
            shortcut = ov_obj_new_qstr(q);
        }
    } else if (type == &ov_type_bytes && len == 0) {
        shortcut = ov_const_empty_bytes;
    } else if (type == &ov_type_bytearray) {
        shortcut = new_via_make_new(type, text, len);
    }
    if (shortcut == OV_OBJ_NULL && vstr->fixed_buf) {
        // A buffer on the caller's stack cannot be adopted.
        shortcut = ov_obj_new_str_copy(type, text, len);
    }
    if (shortcut != OV_OBJ_NULL) {
        // The order matters: text points into this buffer, so it may be cleared only after the
        // shortcut has been built from it.
        vstr_clear(vstr);
        vstr_forget(vstr);
        return shortcut;
    }
    // Resizes to exactly the text plus its terminating zero, giving back spare capacity or adding
    // the one byte that is missing. The block may move, so data replaces both vstr->buf and text
    // from here on.
    uint8_t *data = static_cast<uint8_t *>(m_realloc(vstr->buf, len + 1));
    data[len] = 0;
    // Ownership has moved to data. Forgetting it in the vstr right away leaves one owner while the
    // record is allocated.
    vstr_forget(vstr);
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    o->hash = qstr_compute_hash(data, len);
    o->len = len;
    o->data = data;
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr) {
    // A failed check raises before the vstr is consumed, so its buffer has not been adopted by any
    // object at that point.
    if (!utf8_check(as_bytes(vstr->buf), vstr->len)) {
        ov_raise_msg(&ov_type_UnicodeError, nullptr);
    }
    return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr);
}

// For builders whose output is UTF-8 by construction; it saves the validating pass that
// ov_obj_new_str_from_vstr makes.
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr); }

ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr) { return ov_obj_new_str_type_from_vstr(&ov_type_bytes, vstr); }

// ---- reading text out of objects ----------------------------------------------

void ov_obj_str_raise_implicit_conversion(ov_obj_t arg) {
    // The message names the kind that was wanted by assuming the opposite of what was given: a str
    // argument reports a conversion to bytes, while an int, a list or a bytes argument reports a
    // conversion to str.
    qstr type_name = ov_obj_get_type_qstr(arg);
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"), type_name,
                            qstr(type_name == OV_QSTR_str ? OV_QSTR_bytes : OV_QSTR_str));
}

// The value must be a qstr or an ov_obj_str_t record, because any other object would be read with
// the wrong layout. The returned pointer is borrowed from the qstr pool or the record, so the
// bytes must not be written or freed.
const uint8_t *ov_obj_str_get_data_no_check(ov_obj_t self, size_t *len) {
    if (ov_obj_is_qstr(self)) {
        return qstr_data(ov_obj_qstr_value(self), len);
    }
    const ov_obj_str_t *o = ov_obj_to_ptr<const ov_obj_str_t>(self);
    *len = o->len;
    return o->data;
}

const uint8_t *ov_obj_str_get_data(ov_obj_t self, size_t *len) {
    if (!ov_obj_is_str_or_bytes(self)) {
        ov_obj_str_raise_implicit_conversion(self);
    }
    return ov_obj_str_get_data_no_check(self, len);
}

// The length is dropped, so a reader that stops at the first zero byte misses whatever follows a
// zero embedded in the text.
const char *ov_obj_str_get_str(ov_obj_t self) {
    size_t len;
    return as_chars(ov_obj_str_get_data(self, &len));
}

// Counts bytes, not characters: "é" gives 2 here, while len() in uni_unary_op gives 1.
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
    // 0 stands for not known yet. Text whose computed hash really is 0 still works; it is just
    // computed again on each call.
    if (o->hash != 0) {
        return o->hash;
    }
    size_t h = qstr_compute_hash(o->data, o->len);
    // Only heap records are written. Constant records such as the empty bytes object are defined
    // const and may sit in read-only memory, so for them the hash is recomputed each time.
    if (gc_ptr_on_heap(o)) {
        o->hash = h;
    }
    return h;
}

qstr ov_obj_str_get_qstr(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return ov_obj_qstr_value(self);
    }
    // bytes are refused even though their record has the same layout, since a qstr stands for str
    // text.
    if (!ov_obj_is_exact_type(self, &ov_type_str)) {
        ov_obj_str_raise_implicit_conversion(self);
    }
    const ov_obj_str_t *o = ov_obj_to_ptr<const ov_obj_str_t>(self);
    return qstr_from_strn(as_chars(o->data), o->len);
}

ov_obj_t ov_obj_str_intern_checked(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return self;
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(self, &len);
    // Always ends in a qstr word, adding the text to the pool if needed. Interned texts can then
    // be compared as words, which is the fast path in ov_obj_str_equal.
    return ov_obj_new_qstr(qstr_from_strn(as_chars(data), len));
}

int ov_obj_str_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags) {
    // Write access is refused with a nonzero result. These values are immutable, and their bytes
    // may be shared with a qstr or with another str or bytes object, so a write would change all
    // of them.
    if (flags & OV_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    // The cast only fits the type of the buf field; readers must still treat the bytes as
    // constant.
    info->buf = const_cast<uint8_t *>(data);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

// The stored hash, 0 when not known yet.
static size_t str_known_hash(ov_obj_t self) {
    // Never computes anything, so asking costs the same for a long text as for a short one.
    // ov_obj_str_equal relies on that to use hashes only when they come for free.
    if (ov_obj_is_qstr(self)) {
        return qstr_hash(ov_obj_qstr_value(self));
    }
    return ov_obj_to_ptr<const ov_obj_str_t>(self)->hash;
}

bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b) {
    // Each text has one qstr, so two qstr words are equal exactly when the texts are equal.
    if (ov_obj_is_qstr(a) && ov_obj_is_qstr(b)) {
        return a == b;
    }
    size_t ha = str_known_hash(a);
    size_t hb = str_known_hash(b);
    // Different hashes prove that the texts differ; equal or missing hashes prove nothing, and the
    // bytes are compared. This depends on qstr_hash and qstr_compute_hash agreeing for the same
    // bytes.
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    size_t la, lb;
    const uint8_t *da = ov_obj_str_get_data_no_check(a, &la);
    const uint8_t *db = ov_obj_str_get_data_no_check(b, &lb);
    // The lengths are compared first, which also keeps memcmp inside both texts.
    return la == lb && std::memcmp(da, db, la) == 0;
}

// ---- printing -----------------------------------------------------------------

// Double quotes when the text holds single quotes and no double quotes.
static char str_choose_quote(const uint8_t *data, size_t len) {
    bool has_single = false;
    for (size_t i = 0; i < len; ++i) {
        // A double quote settles the matter at once, wherever single quotes stand. So it's is
        // printed as "it's", while a text holding both kinds goes in single quotes with its single
        // quotes escaped.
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
            // Only the quote that surrounds the text needs an escape; the other kind falls through
            // to null and is printed as it is.
            if (c == unichar(quote)) {
                return quote == '\'' ? "\\'" : "\\\"";
            }
            return nullptr;
    }
}

// The printing loops below gather unescaped bytes into runs and send each run with one call. Two
// escapes in a row leave an empty run, which is skipped here.
static void print_run(const ov_print_t *print, const uint8_t *from, const uint8_t *to) {
    if (to > from) {
        ov_print_strn(print, as_chars(from), size_t(to - from), 0, ' ', 0);
    }
}

// Works byte by byte. With is_bytes set, bytes from 0x80 up are written as \x escapes; without it
// they pass through, which keeps UTF-8 sequences whole. For the bytes a, 00, b the output inside
// the quotes is the run a, the escape \x00 and the run b.
void ov_str_print_quoted(const ov_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    char quote = str_choose_quote(data, len);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
    const uint8_t *run = data;  // the bytes not printed yet start here
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        const char *esc = str_simple_escape(b, quote);
        bool plain = esc == nullptr && ((b >= 0x20 && b < 0x7f) || (!is_bytes && b >= 0x80));
        if (plain) {
            continue;
        }
        print_run(print, run, data + i);
        if (esc != nullptr) {
            ov_print_str(print, esc);
        } else {
            ov_printf(print, "\\x%02x", unsigned(b));
        }
        // The byte just escaped is left out of the next run.
        run = data + i + 1;
    }
    print_run(print, run, data + len);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
}

// The code point of the character at s, which holds n bytes.
static unichar utf8_decode(const uint8_t *s, size_t n) {
    if (n == 1) {
        return s[0];
    }
    // The mask keeps the payload bits of the lead byte: 0x1f for 2 bytes, 0x0f for 3, 0x07 for 4.
    // For C3 A9, n is 2, so 0x03 is shifted left by 6 and joined with 0x29, giving 0xe9. The
    // sequence must be valid, as nothing is checked here.
    unichar c = s[0] & (0x7fu >> n);
    for (size_t i = 1; i < n; ++i) {
        c = (c << 6) | (s[i] & 0x3fu);
    }
    return c;
}

// The repr of text: decoded character by character so that printable non-ASCII
// text stays readable and only controls and invisible characters are escaped.
static void str_print_quoted_unicode(const ov_print_t *print, const uint8_t *data, size_t len) {
    char quote = str_choose_quote(data, len);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
    const uint8_t *top = data + len;
    const uint8_t *run = data;
    for (const uint8_t *s = data; s < top;) {
        size_t n = utf8_char_bytes(s, top);
        unichar c = utf8_decode(s, n);
        const char *esc = str_simple_escape(c, quote);
        // The three flags pick the escape width, two, four or eight hex digits, by the size of the
        // code point. str_simple_escape has priority, so a newline is printed as \n and not as
        // \x0a although hex2 is also set.
        bool hex2 = c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad;
        bool hex4 = (c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff;
        bool hex8 = c == 0x1ffff;
        if (esc != nullptr || hex2 || hex4 || hex8) {
            print_run(print, run, s);
            if (esc != nullptr) {
                ov_print_str(print, esc);
            } else if (hex2) {
                ov_printf(print, "\\x%02x", unsigned(c));
            } else if (hex4) {
                ov_printf(print, "\\u%04x", unsigned(c));
            } else {
                ov_printf(print, "\\U%08x", unsigned(c));
            }
            // The whole character is skipped, all n bytes of it. Restarting the run at s + 1 would
            // print stray continuation bytes after the escape.
            run = s + n;
        }
        s += n;
    }
    print_run(print, run, top);
    ov_print_strn(print, &quote, 1, 0, ' ', 0);
}

void ov_str_print_json(const ov_print_t *print, const uint8_t *data, size_t len) {
    ov_print_str(print, "\"");
    const uint8_t *run = data;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = data[i];
        // JSON strings always use double quotes, so single quotes need nothing. Bytes from 0x80 up
        // pass unchanged, which keeps multi-byte characters intact although the loop looks at
        // single bytes.
        if (b >= 0x20 && b != '"' && b != '\\') {
            continue;
        }
        print_run(print, run, data + i);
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
        run = data + i + 1;
    }
    print_run(print, run, data + len);
    ov_print_str(print, "\"");
}

// The print slot of str. Only PRINT_STR and PRINT_JSON are singled out; other kinds get the quoted
// repr form.
static void uni_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    if (kind == PRINT_STR) {
        print_run(print, data, data + len);
    } else if (kind == PRINT_JSON) {
        ov_str_print_json(print, data, len);
    } else {
        str_print_quoted_unicode(print, data, len);
    }
}

// The print slot of bytes, despite its name. Only PRINT_RAW writes the bare contents; PRINT_STR
// gives the b'...' form as well, so str(b"ab") with one argument yields the text b'ab'.
static void str_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    if (kind == PRINT_JSON) {
        ov_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        print_run(print, data, data + len);
    } else {
        ov_print_str(print, "b");
        ov_str_print_quoted(print, data, len, true);
    }
}

// ---- construction -------------------------------------------------------------

ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    if (n_kw != 0) {
        ov_arg_error_unimpl_kw();
    }
    // Keywords have been ruled out above, so 0 is passed as their count and only the limit of
    // three positional arguments is tested.
    ov_arg_check_num(n_args, 0, 0, 3, false);
    if (n_args == 0) {
        return ov_obj_new_qstr(OV_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        ov_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // With one argument, str(x) is whatever the object's print slot writes for PRINT_STR,
        // collected in the vstr and then adopted as the new text.
        ov_obj_print_helper(&print, args[0], PRINT_STR);
        return ov_obj_new_str_type_from_vstr(type, &vstr);
    }
    // str(b, encoding[, errors]): always UTF-8, whatever the arguments say.
    if (ov_obj_is_exact_type(args[0], &ov_type_bytes)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(args[0], &len);
        // bytes may hold anything, so they must pass the check before their data is presented as
        // str; the str code elsewhere walks characters without validating again.
        if (!utf8_check(data, len)) {
            ov_raise_msg(&ov_type_UnicodeError, nullptr);
        }
        qstr q = qstr_find_strn(as_chars(data), len);
        if (q != OV_QSTRnull) {
            return ov_obj_new_qstr(q);
        }
        // Both values are immutable: the str shares the bytes' data.
        ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
        // The same bytes have the same hash, so it is carried over. Asking for it also stores it
        // in the bytes record when that is on the heap.
        o->hash = ov_obj_str_get_hash(args[0]);
        o->len = len;
        o->data = data;
        return ov_obj_from_ptr(o);
    }
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[0], &info, OV_BUFFER_READ);
    // Other buffers, such as a bytearray, can change later, so the text is checked and copied
    // instead of sharing memory.
    return ov_obj_new_str(static_cast<const char *>(info.buf), info.len);
}

// Tries the forms of bytes() from the most specific to the most general: an existing bytes object,
// a str with an encoding, a size, a __bytes__ method, a buffer, and last an iterable of integers.
// The order decides the outcome for objects that fit several forms.
static ov_obj_t bytes_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return ov_const_empty_bytes;
    }
    ov_obj_t arg = args[0];
    // Immutable, so the same object can serve as its own copy.
    if (ov_obj_is_exact_type(arg, &ov_type_bytes)) {
        return arg;
    }
    if (ov_obj_is_str(arg)) {
        // The encoding itself is not looked at, but it must be present: bytes("ab") raises, while
        // bytes("ab", "utf-8") succeeds. str_encode supplies one for this reason.
        if (n_args < 2 || n_args > 3) {
            ov_raise_TypeError(OV_ERROR_TEXT("string argument without an encoding"));
        }
        // The encoding is taken to be UTF-8; the bytes share the str's data.
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(arg, &len);
        if (len == 0) {
            return ov_const_empty_bytes;
        }
        ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, &ov_type_bytes);
        // The new record has its own header but points at the str's bytes, so the hash is valid
        // for both.
        o->hash = ov_obj_str_get_hash(arg);
        o->len = len;
        o->data = data;
        return ov_obj_from_ptr(o);
    }
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    if (ov_obj_is_small_int(arg)) {
        ov_int_t n = ov_obj_small_int_value(arg);
        // An integer argument is a size, not a value: bytes(3) is three zero bytes. A negative
        // size has to be refused before the cast, which would turn it into a huge one.
        if (n < 0) {
            ov_raise_msg(&ov_type_ValueError, nullptr);
        }
        return ov_obj_new_bytes_of_zeros(size_t(n));
    }
    ov_obj_t dest[2];
    // Asked before the buffer and iterator protocols, so an object that defines __bytes__ controls
    // its own conversion. The result of that call is returned as it is.
    ov_load_method_maybe(arg, OV_QSTR___bytes__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    ov_buffer_info_t info;
    // A readable buffer is copied in one go. This comes before iteration, which would fetch and
    // range-check each item separately.
    if (ov_get_buffer(arg, &info, OV_BUFFER_READ)) {
        return ov_obj_new_bytes(static_cast<const uint8_t *>(info.buf), info.len);
    }
    ov_obj_t len_in = ov_obj_len_maybe(arg);
    ov_int_t alloc;
    // The length is only a guess at the capacity. When the object has none, or it is not a usable
    // integer, 16 is taken, and the vstr grows as items arrive.
    if (len_in == OV_OBJ_NULL || !ov_obj_get_int_maybe(len_in, &alloc) || alloc < 0) {
        alloc = 16;
    }
    vstr_t vstr;
    vstr_init(&vstr, size_t(alloc));
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(arg, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        ov_int_t v = ov_obj_get_int(item);
        // Checked before the narrowing cast, which would otherwise turn 256 into 0 and -1 into 255
        // without a word.
        if (v < 0 || v > 255) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, uint8_t(v));
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}

// ---- unary and binary operators -----------------------------------------------

static ov_obj_t uni_unary_op(ov_unary_op_t op, ov_obj_t self) {
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            // The length is in characters, so this walks the text; the byte length is already at
            // hand in len.
            return ov_obj_new_small_int(ov_int_t(utf8_charlen(data, len)));
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(ov_int_t(ov_obj_str_get_hash(self)));
        default:
            return OV_OBJ_NULL;
    }
}

// Shared by str and bytes. Modulo and multiply are settled first because their right operand need
// not be text; the rest first obtain the bytes of the right operand and then switch on the
// operator. OV_OBJ_NULL reports an operation that is not supported for these operands.
ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_type_t *lhs_type = ov_obj_get_type(lhs);
    size_t lhs_len;
    const uint8_t *lhs_data = ov_obj_str_get_data_no_check(lhs, &lhs_len);

    if (op == OV_BINARY_OP_MODULO) {
        return ov_obj_str_modulo_format(lhs, rhs);
    }
    if (op == OV_BINARY_OP_MULTIPLY) {
        ov_int_t n;
        if (!ov_obj_get_int_maybe(rhs, &n)) {
            return OV_OBJ_NULL;
        }
        // Zero and negative counts give an empty value. The test also keeps a negative n from
        // reaching the size_t casts below.
        if (n < 1) {
            return empty_of_type(lhs_type);
        }
        vstr_t vstr;
        vstr_init_len(&vstr, ov_seq_multiply_len(lhs_len, size_t(n)));
        // The item size is 1 because the text is repeated as plain bytes: "ab" * 3 fills 6 bytes.
        // Repeating whole valid text keeps it valid, so no UTF-8 check follows.
        ov_seq_multiply(lhs_data, 1, lhs_len, size_t(n), vstr.buf);
        return ov_obj_new_str_type_from_vstr(lhs_type, &vstr);
    }

    // The right operand's bytes.
    const ov_obj_type_t *rhs_type = ov_obj_get_type(rhs);
    size_t rhs_len;
    const uint8_t *rhs_data;
    // With equal types both sides are read directly. A bytes left operand accepts any readable
    // buffer on the right. A str accepts only str: a containment test with something else raises,
    // and other operators return OV_OBJ_NULL.
    if (rhs_type == lhs_type) {
        rhs_data = ov_obj_str_get_data_no_check(rhs, &rhs_len);
    } else if (lhs_type == &ov_type_bytes) {
        ov_buffer_info_t info;
        if (!ov_get_buffer(rhs, &info, OV_BUFFER_READ)) {
            return OV_OBJ_NULL;
        }
        rhs_data = static_cast<const uint8_t *>(info.buf);
        rhs_len = info.len;
    } else {
        if (op == OV_BINARY_OP_CONTAINS) {
            ov_obj_str_raise_implicit_conversion(rhs);
        }
        return OV_OBJ_NULL;
    }

    switch (op) {
        case OV_BINARY_OP_EQUAL:
            // ov_obj_str_equal reads both operands as qstr or ov_obj_str_t. A right operand known
            // only through its buffer does not have that layout, so it falls through to the plain
            // byte comparison.
            if (rhs_type == lhs_type) {
                return ov_obj_new_bool(ov_obj_str_equal(lhs, rhs));
            }
            [[fallthrough]];
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(ov_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        case OV_BINARY_OP_ADD: {
            // The result must have the left operand's type, so an empty left side may hand back
            // the right one only when the types match: b"" added to a bytearray must still give
            // bytes. The next test needs no such condition, as it returns the left operand.
            if (lhs_len == 0 && rhs_type == lhs_type) {
                return rhs;
            }
            if (rhs_len == 0) {
                return lhs;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            std::memcpy(vstr.buf, lhs_data, lhs_len);
            std::memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            return ov_obj_new_str_type_from_vstr(lhs_type, &vstr);
        }
        case OV_BINARY_OP_CONTAINS:
            // The container is the left operand here and the item searched for is the right one,
            // so "b" in "abc" arrives with lhs "abc". An empty right operand is found in any text.
            return ov_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        default:
            return OV_OBJ_NULL;
    }
}

// ---- indexing, slicing and iteration --------------------------------------------

const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction) {
    // Also keeps the subtraction below from wrapping around, since both lengths are unsigned.
    if (nlen > hlen) {
        return nullptr;
    }
    // The last offset at which the needle still fits. An empty needle matches at the first offset
    // tried: 0 going forward and hlen going backward.
    size_t last = hlen - nlen;
    if (direction > 0) {
        for (size_t i = 0; i <= last; ++i) {
            if (std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    } else {
        // The decrement sits in the condition because i is unsigned and i >= 0 would never turn
        // false. Searching "ab" in "abcab" backward, last is 3, so the first offset tried is 3 and
        // it matches.
        for (size_t i = last + 1; i-- > 0;) {
            if (std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// Turns an index into a pointer, counting characters for str and bytes for the rest. With is_slice
// set, an index out of range is clamped to the nearer end and top is a valid answer; otherwise it
// raises IndexError, and for a str the result points at a character that exists.
const uint8_t *str_index_to_ptr(const ov_obj_type_t *type, const uint8_t *data, size_t len, ov_obj_t index,
                                bool is_slice) {
    if (type != &ov_type_str) {
        return data + ov_get_index(type, len, index, is_slice);
    }
    ov_int_t i;
    if (ov_obj_is_small_int(index)) {
        i = ov_obj_small_int_value(index);
    } else if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("string indices must be integers, not %s"),
                                ov_obj_get_type_str(index));
    }
    const uint8_t *top = data + len;
    const uint8_t *s;
    if (i >= 0) {
        s = data;
        // Stops at the end of the text even when i is not used up, so a huge index costs no more
        // than one walk. In "héllo", index 2 steps over 1 and then 2 bytes and lands at offset 3.
        for (; i > 0 && s < top; --i) {
            s += utf8_char_bytes(s, top);
        }
        // When i has reached 0 the character was reached. For plain indexing s must also lie
        // before top, as index 5 of a five-character text ends exactly on it.
        if (i == 0 && (is_slice || s < top)) {
            return s;
        }
        if (is_slice) {
            return top;
        }
    } else {
        s = top;
        for (; i < 0 && s > data; ++i) {
            // Steps back over continuation bytes to the start of the previous character. For "é",
            // index -1 moves from offset 2 past the byte A9 to offset 0.
            do {
                --s;
            } while (s > data && utf8_is_continuation(*s));
        }
        // A remaining negative count means that the beginning came first: -3 on "ab" leaves -1,
        // which a slice clamps to the start and an index reports as an error.
        if (i == 0) {
            return s;
        }
        if (is_slice) {
            return data;
        }
    }
    ov_raise_IndexError(OV_ERROR_TEXT("string index out of range"));
}

ov_obj_t ov_obj_str_slice(ov_obj_t self, ov_obj_t start, ov_obj_t stop, ov_obj_t step) {
    // None and 1 both mean a contiguous piece, which is the only kind the pointer range below can
    // express.
    if (step != ov_const_none && step != ov_obj_new_small_int(1)) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t len;
    const uint8_t *data = self_data(self, &len);
    const ov_obj_t bounds[2] = {start, stop};
    const uint8_t *from, *to;
    get_range(type, data, len, 2, bounds, 0, &from, &to);
    // Covers crossed bounds as well as equal ones. Without it, "abc"[2:1] would turn a negative
    // difference into a huge size.
    if (to <= from) {
        return empty_of_type(type);
    }
    // Cut at character boundaries, so str pieces stay valid text.
    return new_of_type_nocheck(type, from, size_t(to - from));
}

static ov_obj_t str_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // The sentinel marks a read. Any other value is a store or a delete, which immutable text does
    // not support.
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_obj_t start, stop, step;
        ov_obj_slice_get(index, &start, &stop, &step);
        return ov_obj_str_slice(self, start, stop, step);
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    const uint8_t *s = str_index_to_ptr(ov_obj_get_type(self), data, len, index, false);
    // The result is one whole character, up to 4 bytes long, interned so that repeated indexing
    // yields the same qstr word and not a new record each time.
    return ov_obj_new_str_via_qstr(as_chars(s), utf8_char_bytes(s, data + len));
}

static ov_obj_t bytes_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value != OV_OBJ_SENTINEL) {
        return OV_OBJ_NULL;
    }
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_obj_t start, stop, step;
        ov_obj_slice_get(index, &start, &stop, &step);
        return ov_obj_str_slice(self, start, stop, step);
    }
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(self, &len);
    // Indexing bytes yields the integer value: b"abc"[0] is 97, where the same index on a str
    // would give a one-character text.
    return ov_obj_new_small_int(*str_index_to_ptr(ov_obj_get_type(self), data, len, index, false));
}

// The polymorph iterator's cur is a byte offset.
static ov_obj_t str_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    size_t len;
    // The data pointer is fetched again on each step, so the iterator holds only the object and an
    // offset. The offset always rests on a character boundary, because it starts at 0 and grows by
    // whole characters.
    const uint8_t *data = ov_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return OV_OBJ_STOP_ITERATION;
    }
    const uint8_t *s = data + it->cur;
    size_t n = utf8_char_bytes(s, data + len);
    it->cur += n;
    return ov_obj_new_str_via_qstr(as_chars(s), n);
}

static ov_obj_t bytes_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    size_t len;
    const uint8_t *data = ov_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return ov_obj_new_small_int(data[it->cur++]);
}

// The polymorph iterator keeps the step function next to the object. That is all that separates
// str iteration, which yields texts, from bytes iteration, which yields integers.
ov_obj_t ov_obj_new_str_iterator(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(str_it_iternext, self, iter_buf);
}

ov_obj_t ov_obj_new_bytes_iterator(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(bytes_it_iternext, self, iter_buf);
}

// ---- searching ------------------------------------------------------------------

// find, rfind, index, rindex: (self, sub[, start[, end]]).
static ov_obj_t str_finder(size_t n_args, const ov_obj_t *args, int direction, bool is_index) {
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len, nlen;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    // A range whose start lies past its end finds nothing, not even the empty text. The test also
    // protects the size computed from the two pointers.
    const uint8_t *p = end >= start ? find_subbytes(start, size_t(end - start), needle, nlen, direction) : nullptr;
    if (p == nullptr) {
        if (is_index) {
            ov_raise_ValueError(OV_ERROR_TEXT("substring not found"));
        }
        return ov_obj_new_small_int(-1);
    }
    if (type == &ov_type_str) {
        // The position is counted from the beginning of the whole text, not from start, and in
        // characters: searching "l" in "héllo" matches at byte 3 and returns 2.
        return ov_obj_new_small_int(ov_int_t(utf8_ptr_to_index(data, p)));
    }
    return ov_obj_new_small_int(ov_int_t(p - data));
}

static ov_obj_t str_find(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, 1, false); }
static ov_obj_t str_rfind(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, -1, false); }
static ov_obj_t str_index(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, 1, true); }
static ov_obj_t str_rindex(size_t n_args, const ov_obj_t *args) { return str_finder(n_args, args, -1, true); }

static ov_obj_t str_count(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len, nlen;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *needle = arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    if (end < start) {
        return ov_obj_new_small_int(0);
    }
    bool is_str = type == &ov_type_str;
    size_t range = size_t(end - start);
    // The empty text fits before each character and at the end, so "abc" gives 4. It needs its own
    // branch, since the loop below would never advance on a match of length 0.
    if (nlen == 0) {
        return ov_obj_new_small_int(ov_int_t((is_str ? utf8_charlen(start, range) : range) + 1));
    }
    size_t n = 0;
    // p never passes end, because a match needs nlen remaining bytes and a character step is
    // limited by end; the cast is therefore always of a value of at least 0.
    for (const uint8_t *p = start; size_t(end - p) >= nlen;) {
        if (std::memcmp(p, needle, nlen) == 0) {
            ++n;
            // Skipping the whole match makes the count non-overlapping: "aa" occurs 2 times in
            // "aaaa", not 3.
            p += nlen;
        } else {
            p += is_str ? utf8_char_bytes(p, end) : 1;
        }
    }
    return ov_obj_new_small_int(ov_int_t(n));
}

// startswith, endswith: (self, prefix or tuple of prefixes[, start[, end]]).
static ov_obj_t str_starts_ends(size_t n_args, const ov_obj_t *args, bool at_end) {
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    // A crossed range is treated as empty, so the size cannot wrap around.
    size_t range = end > start ? size_t(end - start) : 0;
    size_t n_cand = 1;
    const ov_obj_t *cands = &args[1];
    // A tuple supplies several candidates, and the first match decides. A single prefix is handled
    // as a list of one, so both cases share the loop; an empty tuple gives False.
    if (ov_obj_is_tuple_compatible(args[1])) {
        ov_obj_t *items;
        ov_obj_tuple_get(args[1], &n_cand, &items);
        cands = items;
    }
    for (size_t i = 0; i < n_cand; ++i) {
        size_t clen;
        const uint8_t *cand = ov_obj_str_get_data(cands[i], &clen);
        // The length test has to come first: it keeps start + range - clen from going before the
        // range and memcmp from reading past it. For "main.py" ending in ".py", 7 - 3 compares
        // from offset 4.
        if (clen <= range && std::memcmp(at_end ? start + range - clen : start, cand, clen) == 0) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

static ov_obj_t str_startswith(size_t n_args, const ov_obj_t *args) { return str_starts_ends(n_args, args, false); }
static ov_obj_t str_endswith(size_t n_args, const ov_obj_t *args) { return str_starts_ends(n_args, args, true); }

// ---- splitting and joining ----------------------------------------------------------

static ov_obj_t str_split(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len;
    const uint8_t *s = self_data(args[0], &len);
    const uint8_t *top = s + len;
    // -1 stands for no limit. Since only positive values are counted down, a negative limit never
    // reaches the 0 that ends splitting.
    ov_int_t maxsplit = n_args > 2 ? ov_obj_get_int(args[2]) : -1;
    ov_obj_t res = ov_obj_new_list(0, nullptr);
    if (n_args < 2 || args[1] == ov_const_none) {
        // Words between runs of white space; the ends never give empty words.
        while (s < top && unichar_isspace(*s)) {
            ++s;
        }
        while (s < top) {
            // The limit is used up, so the rest goes in as one piece, inner and trailing space
            // included: "a b  c " split once gives "a" and "b  c ". The space before the rest has
            // been skipped already.
            if (maxsplit == 0) {
                ov_obj_list_append(res, new_of_type_nocheck(type, s, size_t(top - s)));
                break;
            }
            const uint8_t *word = s;
            while (s < top && !unichar_isspace(*s)) {
                ++s;
            }
            ov_obj_list_append(res, new_of_type_nocheck(type, word, size_t(s - word)));
            while (s < top && unichar_isspace(*s)) {
                ++s;
            }
            if (maxsplit > 0) {
                --maxsplit;
            }
        }
        return res;
    }
    size_t sep_len;
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    // An empty separator would match at s every time and never move it forward, so the loop below
    // would not end.
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    for (;;) {
        const uint8_t *p = maxsplit == 0 ? nullptr : find_subbytes(s, size_t(top - s), sep, sep_len, 1);
        // The tail is appended even when empty, so n separators give n + 1 pieces: "a,,b" gives
        // "a", "", "b", and an empty text gives one empty piece. The white space branch gives an
        // empty list for that.
        if (p == nullptr) {
            ov_obj_list_append(res, new_of_type_nocheck(type, s, size_t(top - s)));
            return res;
        }
        ov_obj_list_append(res, new_of_type_nocheck(type, s, size_t(p - s)));
        s = p + sep_len;
        if (maxsplit > 0) {
            --maxsplit;
        }
    }
}

static ov_obj_t str_rsplit(size_t n_args, const ov_obj_t *args) {
    if (n_args < 3) {
        return str_split(n_args, args);
    }
    ov_int_t maxsplit = ov_obj_get_int(args[2]);
    // Without a limit, splitting from the right finds the same pieces as from the left, apart from
    // separators that overlap themselves, so the simpler function does the work.
    if (maxsplit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == ov_const_none) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("rsplit(None,n)"));
    }
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len, sep_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    // Count the splits first, so that the list is made at its final length
    // and filled from the right.
    size_t n = 0;
    // Each round searches only the part before the previous match, so matches do not overlap. For
    // "a,b,c" with a limit of 1 the loop stops at n = 1.
    for (const uint8_t *top = data + len; n < size_t(maxsplit); ++n) {
        const uint8_t *p = find_subbytes(data, size_t(top - data), sep, sep_len, -1);
        if (p == nullptr) {
            break;
        }
        top = p;
    }
    ov_obj_t res = ov_obj_new_list(n + 1, nullptr);
    size_t res_len;
    ov_obj_t *items;
    ov_obj_list_get(res, &res_len, &items);
    const uint8_t *top = data + len;
    for (size_t i = n; i > 0; --i) {
        // Repeats the searches of the counting loop on the same data, so each of the n searches
        // succeeds and p is not null. In the example, items[1] becomes "c" and top moves to the
        // comma before it.
        const uint8_t *p = find_subbytes(data, size_t(top - data), sep, sep_len, -1);
        items[i] = new_of_type_nocheck(type, p + sep_len, size_t(top - (p + sep_len)));
        top = p;
    }
    // Whatever lies left of the last match used goes in slot 0: "a,b" in the example, or the whole
    // text when no separator was found.
    items[0] = new_of_type_nocheck(type, data, size_t(top - data));
    return res;
}

static ov_obj_t str_splitlines(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    static constinit const ov_arg_t allowed[] = {
        {OV_QSTR_keepends, OV_ARG_BOOL, {.u_bool = false}},
    };
    ov_arg_val_t vals[1];
    // The receiver is left out of the parsing, so keepends is the first argument after it and can
    // be given by position or by name.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    bool keepends = vals[0].u_bool;
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len;
    const uint8_t *s = self_data(args[0], &len);
    const uint8_t *top = s + len;
    ov_obj_t res = ov_obj_new_list(0, nullptr);
    while (s < top) {
        const uint8_t *line = s;
        while (s < top && *s != '\n' && *s != '\r') {
            ++s;
        }
        const uint8_t *line_end = s;
        if (s < top) {
            // A carriage return followed by a newline counts as one line end; treating them
            // separately would produce an empty line between them. The look at s[1] is guarded by
            // the bound before it.
            s += (*s == '\r' && s + 1 < top && s[1] == '\n') ? 2 : 1;
        }
        // s already stands behind the line end, so keepends only selects where the piece stops.
        // The outer loop ends at top, so a final newline adds no empty last line: "a\n" gives just
        // "a".
        ov_obj_list_append(res, new_of_type_nocheck(type, line, size_t((keepends ? s : line_end) - line)));
    }
    return res;
}

static ov_obj_t str_join(ov_obj_t self, ov_obj_t arg) {
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t sep_len;
    const uint8_t *sep = self_data(self, &sep_len);
    // The items are walked twice, once to add up the size and once to copy. An iterator could be
    // consumed only once, so anything but a tuple or list is first collected into a list.
    if (!ov_obj_is_tuple_compatible(arg) && !ov_obj_is_exact_type(arg, &ov_type_list)) {
        ov_obj_t list = ov_obj_new_list(0, nullptr);
        ov_obj_list_extend(list, arg);
        arg = list;
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_get_array(arg, &n, &items);

    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const ov_obj_type_t *t = ov_obj_get_type(items[i]);
        // A str joins only str. Any other receiver accepts both bytes and bytearray items, and the
        // result takes the receiver's type.
        if (type == &ov_type_str ? t != &ov_type_str : !is_bytes_kind(t)) {
            ov_raise_TypeError(OV_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t item_len;
        (void)self_data(items[i], &item_len);
        size_t add = item_len + (i > 0 ? sep_len : 0);
        // An unsigned sum that comes out smaller than before has wrapped around. It is reported as
        // a failed allocation, since otherwise a buffer too small for the copies below would be
        // made.
        if (total + add < total) {
            m_malloc_fail(SIZE_MAX);
        }
        total += add;
    }

    vstr_t vstr;
    // The exact size is known, so the copy loop needs no bounds checks. Joining "a", "b", "c" with
    // ", " takes 1 + 3 + 3 = 7 bytes.
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t item_len;
        const uint8_t *item = self_data(items[i], &item_len);
        std::memcpy(out, item, item_len);
        out += item_len;
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

// partition (direction 1) and rpartition (direction -1).
static ov_obj_t str_partitioner(ov_obj_t self, ov_obj_t arg, int direction) {
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t len, sep_len;
    const uint8_t *data = self_data(self, &len);
    const uint8_t *sep = arg_data(type, arg, &sep_len);
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    ov_obj_t parts[3];
    const uint8_t *p = find_subbytes(data, len, sep, sep_len, direction);
    if (p != nullptr) {
        parts[0] = new_of_type_nocheck(type, data, size_t(p - data));
        // The given separator is reused when it has the receiver's type. A bytearray separator for
        // a bytes receiver is converted, so that all parts share one type.
        parts[1] = ov_obj_get_type(arg) == type ? arg : ov_obj_new_str_of_type(type, sep, sep_len);
        parts[2] = new_of_type_nocheck(type, p + sep_len, size_t(data + len - (p + sep_len)));
    } else {
        // Without a match the whole text goes first for partition and last for rpartition, which
        // is where the unsplit remainder stands in each.
        size_t whole = direction > 0 ? 0 : 2;
        for (size_t i = 0; i < 3; ++i) {
            parts[i] = i == whole ? self : empty_of_type(type);
        }
    }
    return ov_obj_new_tuple(3, parts);
}

static ov_obj_t str_partition(ov_obj_t self, ov_obj_t arg) { return str_partitioner(self, arg, 1); }
static ov_obj_t str_rpartition(ov_obj_t self, ov_obj_t arg) { return str_partitioner(self, arg, -1); }

// ---- other methods ------------------------------------------------------------------

enum class strip_kind : uint8_t { both, left, right };

static ov_obj_t str_strip_common(strip_kind kind, size_t n_args, const ov_obj_t *args) {
    // sizeof counts the terminating zero as well, and the length below leaves it out; otherwise
    // zero bytes at the ends would be stripped too.
    static constexpr char whitespace[] = " \t\n\r\v\f";
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const void *chars = whitespace;
    size_t chars_len = sizeof(whitespace) - 1;
    // The argument is a set of bytes, not a prefix or suffix: stripping "xy" from "xxyhix" removes
    // x, x, y at the front and x at the end and leaves "hi".
    if (n_args > 1) {
        chars = arg_data(type, args[1], &chars_len);
    }
    size_t first = 0;
    size_t last = len;
    if (kind != strip_kind::right) {
        while (first < len && std::memchr(chars, data[first], chars_len) != nullptr) {
            ++first;
        }
    }
    if (kind != strip_kind::left) {
        // Bounded by first, so text made up entirely of strippable bytes ends with first == last
        // and the two ends never cross.
        while (last > first && std::memchr(chars, data[last - 1], chars_len) != nullptr) {
            --last;
        }
    }
    if (first == 0 && last == len) {
        return args[0];
    }
    if (first == last) {
        return empty_of_type(type);
    }
    // Stripping goes byte by byte, so a str result is checked again.
    return ov_obj_new_str_of_type(type, data + first, last - first);
}

static ov_obj_t str_strip(size_t n_args, const ov_obj_t *args) {
    return str_strip_common(strip_kind::both, n_args, args);
}
static ov_obj_t str_lstrip(size_t n_args, const ov_obj_t *args) {
    return str_strip_common(strip_kind::left, n_args, args);
}
static ov_obj_t str_rstrip(size_t n_args, const ov_obj_t *args) {
    return str_strip_common(strip_kind::right, n_args, args);
}

// The output position of a two-pass builder: the first pass only counts.
struct str_out_t {
    char *buf;
    size_t len;
};

static void out_add(str_out_t *out, const uint8_t *data, size_t n) {
    if (out->buf != nullptr) {
        std::memcpy(out->buf + out->len, data, n);
    }
    // The sum can wrap only while counting, as the second pass repeats lengths that have already
    // been added up without wrapping.
    if (out->len + n < out->len) {
        m_malloc_fail(SIZE_MAX);
    }
    out->len += n;
}

// Runs the same replacement twice, first to measure and then to write into a buffer of exactly
// that size. Replacing "X" by "--" in "aXbX" adds 1, 2, 1, 2 and 0 bytes, so 6 are allocated. A
// negative count means no limit.
static ov_obj_t str_replace(size_t n_args, const ov_obj_t *args) {
    ov_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = ov_obj_get_int(args[3]);
        if (max_rep == 0) {
            return args[0];
        }
    }
    const ov_obj_type_t *type = ov_obj_get_type(args[0]);
    size_t len, old_len, new_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *old = arg_data(type, args[1], &old_len);
    const uint8_t *repl = arg_data(type, args[2], &new_len);
    if (old_len > len) {
        return args[0];
    }
    bool is_str = type == &ov_type_str;
    const uint8_t *top = data + len;
    vstr_t vstr{};
    str_out_t out = {nullptr, 0};
    for (int pass = 0; pass < 2; ++pass) {
        // The search state starts afresh in each pass, so both make the same decisions. Carrying
        // reps over would use up the limit in the first pass and write fewer bytes than were
        // counted.
        size_t reps = 0;
        const uint8_t *s = data;
        if (old_len == 0) {
            // Before every character (every byte of bytes) and at the end; a
            // str is never cut inside a character.
            for (;;) {
                // When the limit is reached the insertions stop but the copying goes on. "ab" with
                // "-" inserted gives "-a-b-", and with a limit of 2 it gives "-a-b". An empty
                // receiver still gets one insertion.
                if (max_rep < 0 || reps < size_t(max_rep)) {
                    out_add(&out, repl, new_len);
                    ++reps;
                }
                if (s >= top) {
                    break;
                }
                size_t n = is_str ? utf8_char_bytes(s, top) : 1;
                out_add(&out, s, n);
                s += n;
            }
        } else {
            while (max_rep < 0 || reps < size_t(max_rep)) {
                const uint8_t *p = find_subbytes(s, size_t(top - s), old, old_len, 1);
                if (p == nullptr) {
                    break;
                }
                out_add(&out, s, size_t(p - s));
                out_add(&out, repl, new_len);
                // Continues behind the match in the source, so inserted text is never searched
                // again and replacing "a" by "aa" comes to an end.
                s = p + old_len;
                ++reps;
            }
            out_add(&out, s, size_t(top - s));
        }
        if (pass == 0) {
            // Nothing matched, so the receiver is returned before a buffer is made. This can only
            // be decided after the first pass has looked at the whole text.
            if (reps == 0) {
                return args[0];
            }
            vstr_init_len(&vstr, out.len);
            // From here out_add writes from offset 0, and the length counted before is discarded.
            out = {vstr.buf, 0};
        }
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

static ov_obj_t str_center(ov_obj_t self, ov_obj_t width_in) {
    ov_int_t width = ov_obj_get_int(width_in);
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t len;
    const uint8_t *data = self_data(self, &len);
    // The sign is tested first, because the cast would turn a negative width into a huge one. Text
    // that already fills the width is returned as it is.
    if (width <= 0 || len >= size_t(width)) {
        return self;
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(width));
    // The buffer is filled with spaces and the text laid over them, so no separate padding is
    // needed. With width 7 and "ab", (7 - 2) / 2 puts the text at offset 2, with 3 spaces after
    // it.
    std::memset(vstr.buf, ' ', size_t(width));
    // An odd extra space goes on the right.
    std::memcpy(vstr.buf + (size_t(width) - len) / 2, data, len);
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

static ov_obj_t str_map_case(ov_obj_t self, unichar (*map)(unichar)) {
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t len;
    const uint8_t *data = self_data(self, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; ++i) {
        // One byte in gives one byte out, so the result has the receiver's length and the buffer
        // can be sized before the loop.
        vstr.buf[i] = char(map(data[i]));
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

static ov_obj_t str_lower(ov_obj_t self) { return str_map_case(self, unichar_tolower); }
static ov_obj_t str_upper(ov_obj_t self) { return str_map_case(self, unichar_toupper); }

// Every byte in the class; false for an empty value.
static ov_obj_t str_class_test(ov_obj_t self, bool (*in_class)(unichar)) {
    size_t len;
    const uint8_t *data = self_data(self, &len);
    // Without this test the loop would not run and an empty value would pass each of the class
    // tests.
    if (len == 0) {
        return ov_const_false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (!in_class(data[i])) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

// At least one letter, and every letter in the case; other bytes are ignored.
static ov_obj_t str_case_test(ov_obj_t self, bool (*in_case)(unichar)) {
    size_t len;
    const uint8_t *data = self_data(self, &len);
    bool has_letter = false;
    for (size_t i = 0; i < len; ++i) {
        if (unichar_isalpha(data[i])) {
            if (!in_case(data[i])) {
                return ov_const_false;
            }
            // Remembers that a letter was seen, so "A1" counts as upper case, while "123", where
            // nothing contradicts the case, still gives False.
            has_letter = true;
        }
    }
    return ov_obj_new_bool(has_letter);
}

static ov_obj_t str_isspace(ov_obj_t self) { return str_class_test(self, unichar_isspace); }
static ov_obj_t str_isalpha(ov_obj_t self) { return str_class_test(self, unichar_isalpha); }
static ov_obj_t str_isdigit(ov_obj_t self) { return str_class_test(self, unichar_isdigit); }
static ov_obj_t str_isupper(ov_obj_t self) { return str_case_test(self, unichar_isupper); }
static ov_obj_t str_islower(ov_obj_t self) { return str_case_test(self, unichar_islower); }

// encode and decode pass their arguments on (the text is always UTF-8).
static ov_obj_t str_encode(size_t n_args, const ov_obj_t *args) {
    // bytes_make_new refuses a str without an encoding, so a default is put in place first and the
    // caller's arguments then overwrite it. The method table admits at most 3 arguments with the
    // receiver, which is the size of call.
    ov_obj_t call[3] = {args[0], ov_obj_new_qstr(OV_QSTR_utf_hyphen_8), OV_OBJ_NULL};
    for (size_t i = 1; i < n_args; ++i) {
        call[i] = args[i];
    }
    return bytes_make_new(&ov_type_bytes, n_args < 2 ? 2 : n_args, 0, call);
}

static ov_obj_t bytes_decode(size_t n_args, const ov_obj_t *args) {
    // The default encoding matters for more than form: with a single argument ov_obj_str_make_new
    // would print the bytes as b'...' and not decode them.
    ov_obj_t call[3] = {args[0], ov_obj_new_qstr(OV_QSTR_utf_hyphen_8), OV_OBJ_NULL};
    for (size_t i = 1; i < n_args; ++i) {
        call[i] = args[i];
    }
    return ov_obj_str_make_new(&ov_type_str, n_args < 2 ? 2 : n_args, 0, call);
}

// The caller picks the result type; bytes_hex asks for str. Each byte becomes two digits, high
// half first, with the separator between bytes but not at the ends.
ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args, const ov_obj_type_t *type) {
    static constexpr char digits[] = "0123456789abcdef";
    ov_buffer_info_t info;
    ov_get_buffer_raise(args[0], &info, OV_BUFFER_READ);
    const uint8_t *sep = reinterpret_cast<const uint8_t *>("");
    size_t sep_len = 0;
    if (n_args > 1) {
        // The separator is the first character of the text.
        size_t len;
        sep = ov_obj_str_get_data(args[1], &len);
        sep_len = len == 0 ? 0 : utf8_char_bytes(sep, sep + len);
    }
    // Must come before the size computation, where info.len - 1 would wrap around for an empty
    // buffer.
    if (info.len == 0) {
        return empty_of_type(type);
    }
    const uint8_t *in = static_cast<const uint8_t *>(info.buf);
    vstr_t vstr;
    // Two digits for each byte and one separator fewer than there are bytes: 3 bytes with ":" take
    // 6 + 2 = 8. The loop fills exactly that many.
    vstr_init_len(&vstr, info.len * 2 + (info.len - 1) * sep_len);
    char *out = vstr.buf;
    for (size_t i = 0; i < info.len; ++i) {
        if (i > 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0xf];
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

// Works as a class method, so type is the class it was called on and bytearray.fromhex builds a
// bytearray through the same code.
ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type, ov_obj_t data) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(data, &info, OV_BUFFER_READ);
    const uint8_t *s = static_cast<const uint8_t *>(info.buf);
    const uint8_t *top = s + info.len;
    vstr_t vstr;
    // Each output byte uses up two input bytes, so half the input length is always enough; white
    // space only makes the result shorter.
    vstr_init(&vstr, info.len / 2);
    while (s < top) {
        if (unichar_isspace(*s)) {
            ++s;
            continue;
        }
        // White space may separate pairs but not split one: "0a ff" gives two bytes, while "0 a"
        // and a lone last digit raise. The length test comes first, so s[1] is read only when it
        // exists.
        if (top - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            ov_raise_ValueError(OV_ERROR_TEXT("non-hex digit"));
        }
        // The first digit is the high half: for "1f", 1 shifted left by 4 and joined with 15 gives
        // 31.
        vstr_add_byte(&vstr, uint8_t((unichar_xdigit_value(s[0]) << 4) | unichar_xdigit_value(s[1])));
        s += 2;
    }
    return ov_obj_new_str_type_from_vstr(ov_obj_to_ptr<const ov_obj_type_t>(type), &vstr);
}

static ov_obj_t bytes_hex(size_t n_args, const ov_obj_t *args) { return ov_obj_bytes_hex(n_args, args, &ov_type_str); }

// ---- the method table and the types ---------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);
static OV_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, ov_obj_bytes_fromhex);
// The class method wrapper is what makes a lookup pass the class, and not an instance, as the
// first argument of ov_obj_bytes_fromhex.
static constinit const ov_obj_static_class_method_t bytes_fromhex_obj = {{&ov_type_classmethod},
                                                                         OV_ROM_PTR(&bytes_fromhex_fun_obj)};
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);
// The argument counts in these definitions include the receiver. The functions index args without
// testing again, so a limit may be raised only together with the code that reads the arguments.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
static OV_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);
static OV_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
static OV_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, ov_obj_str_format);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
static OV_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static OV_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
static OV_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);
static OV_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static OV_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static OV_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

// The order is significant, because each type sees one contiguous window: append and extend come
// first, then hex, fromhex and decode, then the methods common to str and the byte types, and
// encode last. An entry that is added or moved shifts the positions behind it, so the windows
// below must be adjusted too.
constinit const ov_rom_map_elem_t array_bytearray_str_bytes_locals_table[OV_STR_LOCALS_TABLE_LEN] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&ov_obj_array_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&ov_obj_array_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&bytes_hex_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromhex), OV_ROM_PTR(&bytes_fromhex_obj)},
    {OV_ROM_QSTR(OV_QSTR_decode), OV_ROM_PTR(&bytes_decode_obj)},
    {OV_ROM_QSTR(OV_QSTR_find), OV_ROM_PTR(&str_find_obj)},
    {OV_ROM_QSTR(OV_QSTR_rfind), OV_ROM_PTR(&str_rfind_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&str_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_rindex), OV_ROM_PTR(&str_rindex_obj)},
    {OV_ROM_QSTR(OV_QSTR_join), OV_ROM_PTR(&str_join_obj)},
    {OV_ROM_QSTR(OV_QSTR_split), OV_ROM_PTR(&str_split_obj)},
    {OV_ROM_QSTR(OV_QSTR_splitlines), OV_ROM_PTR(&str_splitlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_rsplit), OV_ROM_PTR(&str_rsplit_obj)},
    {OV_ROM_QSTR(OV_QSTR_startswith), OV_ROM_PTR(&str_startswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_endswith), OV_ROM_PTR(&str_endswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_strip), OV_ROM_PTR(&str_strip_obj)},
    {OV_ROM_QSTR(OV_QSTR_lstrip), OV_ROM_PTR(&str_lstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_rstrip), OV_ROM_PTR(&str_rstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_format), OV_ROM_PTR(&str_format_obj)},
    {OV_ROM_QSTR(OV_QSTR_replace), OV_ROM_PTR(&str_replace_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&str_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_partition), OV_ROM_PTR(&str_partition_obj)},
    {OV_ROM_QSTR(OV_QSTR_rpartition), OV_ROM_PTR(&str_rpartition_obj)},
    {OV_ROM_QSTR(OV_QSTR_center), OV_ROM_PTR(&str_center_obj)},
    {OV_ROM_QSTR(OV_QSTR_lower), OV_ROM_PTR(&str_lower_obj)},
    {OV_ROM_QSTR(OV_QSTR_upper), OV_ROM_PTR(&str_upper_obj)},
    {OV_ROM_QSTR(OV_QSTR_isspace), OV_ROM_PTR(&str_isspace_obj)},
    {OV_ROM_QSTR(OV_QSTR_isalpha), OV_ROM_PTR(&str_isalpha_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdigit), OV_ROM_PTR(&str_isdigit_obj)},
    {OV_ROM_QSTR(OV_QSTR_isupper), OV_ROM_PTR(&str_isupper_obj)},
    {OV_ROM_QSTR(OV_QSTR_islower), OV_ROM_PTR(&str_islower_obj)},
    {OV_ROM_QSTR(OV_QSTR_encode), OV_ROM_PTR(&str_encode_obj)},
};

// A read-only dict over entries [first, first + n) of the shared table.
template <size_t first, size_t n>
consteval ov_obj_dict_t locals_window() {
    // Catches a window that runs past the table while compiling. It cannot notice one that lies
    // inside the table but covers the wrong methods.
    static_assert(first + n <= OV_STR_LOCALS_TABLE_LEN);
    // The map's table pointer is not const, hence the cast. The table itself is a constant, so
    // these dicts must never be written to.
    return {{&ov_type_dict},
            {1, 1, 1, n, n, const_cast<ov_map_elem_t *>(array_bytearray_str_bytes_locals_table + first)}};
}
// Just entries 0 and 1, append and extend.
constinit const ov_obj_dict_t ov_obj_array_locals_dict = locals_window<0, 2>();
// Entries 0 to 30: everything but encode, which only makes sense for text.
constinit const ov_obj_dict_t ov_obj_bytearray_locals_dict = locals_window<0, 31>();
// Entries 2 to 30, from hex to islower, which leaves out the two methods that would change the
// value.
constinit const ov_obj_dict_t ov_obj_bytes_locals_dict = locals_window<2, 29>();
// Entries 5 to 31, from find to encode, so the methods that only make sense for bytes stay hidden
// from str.
constinit const ov_obj_dict_t ov_obj_str_locals_dict = locals_window<5, 27>();

// Differs from the bytes type in its unary operator slot and in how it prints, indexes and
// iterates, since these work by character. Binary operators and buffer access are the same
// functions for both.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_str, OV_QSTR_str, OV_TYPE_FLAG_PRINT_JSON, ov_slot_make_new(ov_obj_str_make_new),
                         ov_slot_print(uni_print), ov_slot_unary_op(uni_unary_op),
                         ov_slot_binary_op(ov_obj_str_binary_op), ov_slot_subscr(str_subscr),
                         ov_slot_getiter(ov_obj_new_str_iterator), ov_slot_buffer(ov_obj_str_get_buffer),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&ov_obj_str_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytes, OV_QSTR_bytes, OV_TYPE_FLAG_PRINT_JSON, ov_slot_make_new(bytes_make_new),
                         ov_slot_print(str_print), ov_slot_binary_op(ov_obj_str_binary_op),
                         ov_slot_subscr(bytes_subscr), ov_slot_getiter(ov_obj_new_bytes_iterator),
                         ov_slot_buffer(ov_obj_str_get_buffer),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&ov_obj_bytes_locals_dict)));

// py/objarray.cpp: array.array, bytearray and memoryview over one record.
// The items of an array or bytearray live in a heap block that is never
// scanned; a memoryview keeps the start of the viewed buffer plus an offset.
// See py/objarray.h for why growth never frees the old block.
#include "py/objarray.h"

#include <cstring>

#include "py/binary.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

namespace {

// Items added by an append that finds no spare room.
constexpr size_t ARRAY_GROW_STEP = 8;

ov_obj_array_t *as_array(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_array_t>(o); }

char item_code(const ov_obj_array_t *o) { return char(o->typecode & ~OV_OBJ_ARRAY_TYPECODE_FLAG_RW); }
size_t item_size(const ov_obj_array_t *o) { return ov_binary_get_size(OV_BINARY_MODE_NATIVE, item_code(o), nullptr); }
bool is_memoryview(const ov_obj_array_t *o) { return o->base.type == &ov_type_memoryview; }
bool is_array_kind(const ov_obj_type_t *t) {
    return t == &ov_type_array || t == &ov_type_bytearray || t == &ov_type_memoryview;
}

// Index of the first item in `items`: a view starts at its offset.
size_t first_item(const ov_obj_array_t *o) { return is_memoryview(o) ? o->free : 0; }

uint8_t *byte_ptr(void *items, size_t offset) { return static_cast<uint8_t *>(items) + offset; }

// memcpy/memmove that accept a null pointer with a zero length (an empty
// array has no items block).
void copy_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        std::memmove(dest, src, n);
    }
}
void zero_bytes(void *dest, size_t n) {
    if (n != 0) {
        std::memset(dest, 0, n);
    }
}

size_t bytes_for(size_t n_items, size_t size) {
    if (size != 0 && n_items > SIZE_MAX / size) {
        m_malloc_fail(SIZE_MAX);
    }
    return n_items * size;
}

// A type code from Python: the first character of a string, one of the
// codes arrays can hold (padding, half floats and the bytearray code are not).
char user_typecode(ov_obj_t arg) {
    size_t len;
    const uint8_t *s = ov_obj_str_get_data(arg, &len);
    char code = len != 0 ? char(s[0]) : '\0';
    switch (code) {
        case 'b':
        case 'B':
        case 'h':
        case 'H':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q':
        case 'f':
        case 'd':
            return code;
        default:
            ov_raise_ValueError(OV_ERROR_TEXT("bad typecode"));
    }
}

ov_obj_array_t *array_new(const ov_obj_type_t *type, char typecode, size_t n) {
    size_t size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, typecode, nullptr);
    ov_obj_array_t *o = ov_obj_malloc(ov_obj_array_t, type);
    o->typecode = uint8_t(typecode);
    o->free = 0;
    o->len = n;
    o->items = nullptr;
    o->items = m_malloc_without_collect(bytes_for(n, size));
    return o;
}

ov_obj_array_t *view_new(unsigned typecode, size_t n, void *items, size_t offset) {
    if (offset > OV_OBJ_ARRAY_FREE_MAX) {
        ov_raise_OverflowError_varg(OV_ERROR_TEXT("memoryview offset too large"));
    }
    ov_obj_array_t *v = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
    v->typecode = typecode & 0xff;
    v->free = offset;
    v->len = n;
    v->items = items;
    return v;
}

// Reallocates the items for new_len items plus `spare` spare ones (at most
// OV_OBJ_ARRAY_FREE_MAX) and sets len and free; the items up to the old len
// are kept and the rest are zero. The block grows in place when it can;
// otherwise the items move and the old block stays for the collector (a
// memoryview may still be looking at it).
void array_resize(ov_obj_array_t *o, size_t new_len, size_t spare) {
    size_t size = item_size(o);
    size_t used = o->len * size;
    if (spare > SIZE_MAX - new_len) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t want = bytes_for(new_len + spare, size);
    void *items = nullptr;
    if (o->items != nullptr && gc_ptr_on_heap(o->items)) {
        items = m_realloc_maybe(o->items, want, false);
    }
    if (items == nullptr) {
        items = m_malloc_without_collect(want);
        copy_bytes(items, o->items, used);
    }
    o->items = items;
    zero_bytes(byte_ptr(items, used), want - used);
    o->len = new_len;
    o->free = spare;
}

// Adds `extra` zero items after len: in the spare room when it is big
// enough (spare room is always zero), otherwise in exactly enough new room.
void array_add_len(ov_obj_array_t *o, size_t extra) {
    if (extra <= o->free) {
        o->free -= extra;
        o->len += extra;
    } else {
        if (extra > SIZE_MAX - o->len) {
            m_malloc_fail(SIZE_MAX);
        }
        array_resize(o, o->len + extra, 0);
    }
}

// Drops the last n items; they become zeroed spare room. When the spare
// count would not fit its field the items are compacted into a new block.
void array_truncate(ov_obj_array_t *o, size_t n) {
    size_t size = item_size(o);
    o->len -= n;
    zero_bytes(byte_ptr(o->items, o->len * size), n * size);
    if (o->free + n <= OV_OBJ_ARRAY_FREE_MAX) {
        o->free += n;
        return;
    }
    void *items = m_malloc_without_collect(o->len * size);
    copy_bytes(items, o->items, o->len * size);
    o->items = items;
    o->free = 0;
}

// ---- construction -------------------------------------------------------------

// array(typecode, init) and bytearray(init): raw bytes from a buffer where the
// rules allow it, otherwise the items of an iterable.
ov_obj_t array_from_initializer(const ov_obj_type_t *type, char typecode, ov_obj_t init) {
    size_t size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, typecode, nullptr);
    bool raw = type == &ov_type_bytearray || ov_obj_is_exact_type(init, &ov_type_bytes) ||
               ov_obj_is_exact_type(init, &ov_type_bytearray);
    ov_buffer_info_t info;
    if (raw && ov_get_buffer(init, &info, OV_BUFFER_READ)) {
        if (info.len % size != 0) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        ov_obj_array_t *o = array_new(type, typecode, info.len / size);
        copy_bytes(o->items, info.buf, info.len);
        return ov_obj_from_ptr(o);
    }
    ov_obj_t len_in = ov_obj_len_maybe(init);
    ov_int_t known = 0;
    if (len_in == OV_OBJ_NULL || !ov_obj_get_int_maybe(len_in, &known) || known < 0) {
        known = 0;
    }
    ov_obj_array_t *o = array_new(type, typecode, size_t(known));
    ov_obj_t self = ov_obj_from_ptr(o);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(init, &iter_buf);
    size_t filled = 0;
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        if (filled < size_t(known)) {
            ov_binary_set_val_array(typecode, o->items, filled++, item);
        } else {
            ov_obj_array_append(self, item);
        }
    }
    if (filled < size_t(known)) {
        // The iterable gave fewer items than its length promised.
        array_truncate(o, size_t(known) - filled);
    }
    return self;
}

ov_obj_t array_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 2, false);
    char typecode = user_typecode(args[0]);
    if (n_args == 1) {
        return ov_obj_from_ptr(array_new(&ov_type_array, typecode, 0));
    }
    return array_from_initializer(&ov_type_array, typecode, args[1]);
}

ov_obj_t bytearray_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return ov_obj_new_bytearray(0, nullptr);
    }
    ov_obj_t arg = args[0];
    if (ov_obj_is_str(arg)) {
        if (n_args == 1) {
            ov_raise_TypeError(OV_ERROR_TEXT("string argument without an encoding"));
        }
        // The encoding is not examined: the text's bytes are copied.
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(arg, &len);
        return ov_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    if (ov_obj_is_small_int(arg)) {
        ov_int_t n = ov_obj_small_int_value(arg);
        if (n < 0) {
            ov_raise_ValueError(nullptr);
        }
        return ov_obj_new_bytearray(size_t(n), nullptr);
    }
    return array_from_initializer(&ov_type_bytearray, OV_BINARY_BYTEARRAY_TYPECODE, arg);
}

ov_obj_t memoryview_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t arg = args[0];
    if (ov_obj_is_exact_type(arg, &ov_type_memoryview)) {
        const ov_obj_array_t *src = as_array(arg);
        return ov_obj_from_ptr(view_new(src->typecode, src->len, src->items, src->free));
    }
    ov_buffer_info_t info;
    unsigned rw = 0;
    if (ov_get_buffer(arg, &info, OV_BUFFER_RW)) {
        rw = OV_OBJ_ARRAY_TYPECODE_FLAG_RW;
    } else {
        ov_get_buffer_raise(arg, &info, OV_BUFFER_READ);
    }
    char code = char(info.typecode);
    size_t size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, code, nullptr);
    return ov_obj_from_ptr(view_new(unsigned(uint8_t(code)) | rw, info.len / size, info.buf, 0));
}

// ---- printing and operators ---------------------------------------------------

void array_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_array_t *o = as_array(self);
    if (o->typecode == OV_BINARY_BYTEARRAY_TYPECODE) {
        ov_print_str(print, "bytearray(b");
        ov_str_print_quoted(print, static_cast<const uint8_t *>(o->items), o->len, true);
        ov_print_str(print, ")");
        return;
    }
    ov_printf(print, "array('%c'", int(item_code(o)));
    if (o->len > 0) {
        ov_print_str(print, ", [");
        for (size_t i = 0; i < o->len; ++i) {
            if (i > 0) {
                ov_print_str(print, ", ");
            }
            ov_obj_print_helper(print, ov_binary_get_val_array(item_code(o), o->items, i), PRINT_REPR);
        }
        ov_print_str(print, "]");
    }
    ov_print_str(print, ")");
}

ov_obj_t array_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_array_t *o = as_array(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(o->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(o->len));
        default:
            return OV_OBJ_NULL;
    }
}

// The comparison form of a type code: bytearray counts as 'B', and an upper
// case code becomes lower case and is marked unsigned.
int code_for_comparison(int typecode, bool *is_unsigned) {
    if (typecode == OV_BINARY_BYTEARRAY_TYPECODE) {
        typecode = 'B';
    }
    *is_unsigned = typecode <= 'Z';
    return *is_unsigned ? typecode + ('a' - 'A') : typecode;
}

// The bytes of a read buffer, never a null pointer.
const uint8_t *buffer_bytes(const ov_buffer_info_t &info) {
    static constexpr uint8_t none[1] = {0};
    return info.buf != nullptr ? static_cast<const uint8_t *>(info.buf) : none;
}

ov_obj_t array_compare(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_buffer_info_t l, r;
    (void)ov_obj_array_get_buffer(lhs, &l, OV_BUFFER_READ);
    if (!ov_get_buffer(rhs, &r, OV_BUFFER_READ)) {
        return ov_const_false;
    }
    // One memory comparison is right only for equal representations, and
    // for ordering only when the bytes are unsigned.
    bool l_unsigned, r_unsigned;
    int l_code = code_for_comparison(l.typecode, &l_unsigned);
    int r_code = code_for_comparison(r.typecode, &r_unsigned);
    if (l_code != r_code || l_code == 'f' || l_code == 'd' ||
        (op != OV_BINARY_OP_EQUAL && (!l_unsigned || !r_unsigned))) {
        ov_raise_NotImplementedError(nullptr);
    }
    return ov_obj_new_bool(ov_seq_cmp_bytes(op, buffer_bytes(l), l.len, buffer_bytes(r), r.len));
}

ov_obj_t array_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_array_t *o = as_array(lhs);
    bool view = is_memoryview(o);
    switch (op) {
        case OV_BINARY_OP_ADD: {
            ov_buffer_info_t r;
            if (view || !ov_get_buffer(rhs, &r, OV_BUFFER_READ)) {
                return OV_OBJ_NULL;
            }
            // A right operand that is not a whole number of items is cut short.
            size_t size = item_size(o);
            size_t r_items = r.len / size;
            ov_obj_array_t *res = array_new(o->base.type, item_code(o), o->len + r_items);
            copy_bytes(res->items, o->items, o->len * size);
            copy_bytes(byte_ptr(res->items, o->len * size), r.buf, r_items * size);
            return ov_obj_from_ptr(res);
        }
        case OV_BINARY_OP_INPLACE_ADD:
            if (view) {
                return OV_OBJ_NULL;
            }
            ov_obj_array_extend(lhs, rhs);
            return lhs;
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY: {
            ov_int_t n;
            if (view || !ov_obj_get_int_maybe(rhs, &n)) {
                return OV_OBJ_NULL;
            }
            size_t times = n < 0 ? 0 : size_t(n);
            size_t size = item_size(o);
            size_t total = ov_seq_multiply_len(o->len, times);
            if (op == OV_BINARY_OP_MULTIPLY) {
                ov_obj_array_t *res = array_new(o->base.type, item_code(o), total);
                if (total != 0) {
                    ov_seq_multiply(o->items, size, o->len, times, res->items);
                }
                return ov_obj_from_ptr(res);
            }
            if (total < o->len) {
                array_truncate(o, o->len - total);
                return lhs;
            }
            size_t chunk = o->len * size;
            array_add_len(o, total - o->len);
            for (size_t i = 1; i < times; ++i) {
                copy_bytes(byte_ptr(o->items, i * chunk), o->items, chunk);
            }
            return lhs;
        }
        case OV_BINARY_OP_CONTAINS: {
            if (ov_obj_is_int(rhs) || ov_obj_is_float(rhs)) {
                ov_raise_NotImplementedError(nullptr);
            }
            ov_buffer_info_t r;
            if (!ov_get_buffer(rhs, &r, OV_BUFFER_READ) || o->base.type != &ov_type_bytearray) {
                return ov_const_false;
            }
            ov_buffer_info_t l;
            (void)ov_obj_array_get_buffer(lhs, &l, OV_BUFFER_READ);
            return ov_obj_new_bool(find_subbytes(buffer_bytes(l), l.len, buffer_bytes(r), r.len, 1) != nullptr);
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs);
        default:
            return OV_OBJ_NULL;
    }
}

// ---- subscription -------------------------------------------------------------

ov_obj_t slice_load(ov_obj_array_t *o, size_t start, size_t stop) {
    size_t n = stop - start;
    if (is_memoryview(o)) {
        return ov_obj_from_ptr(view_new(o->typecode, n, o->items, o->free + start));
    }
    size_t size = item_size(o);
    ov_obj_array_t *res = array_new(o->base.type, item_code(o), n);
    copy_bytes(res->items, byte_ptr(o->items, start * size), n * size);
    return ov_obj_from_ptr(res);
}

// o[start:stop] = value. The source bytes are read before anything moves;
// when they lie in o's own items they are copied aside first.
void slice_store(ov_obj_array_t *o, size_t start, size_t stop, ov_obj_t value) {
    size_t size = item_size(o);
    const ov_obj_type_t *src_type = ov_obj_get_type(value);
    ov_buffer_info_t src;
    if (is_array_kind(src_type)) {
        if (item_size(as_array(value)) != size) {
            ov_raise_ValueError(OV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        (void)ov_obj_array_get_buffer(value, &src, OV_BUFFER_READ);
    } else if (src_type == &ov_type_bytes) {
        if (size != 1) {
            ov_raise_ValueError(OV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        ov_get_buffer_raise(value, &src, OV_BUFFER_READ);
    } else {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t src_items = src.len / size;
    size_t old_items = stop - start;
    size_t base = first_item(o);
    if (is_memoryview(o)) {
        if (src_items != old_items) {
            ov_raise_ValueError(OV_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        copy_bytes(byte_ptr(o->items, (base + start) * size), src.buf, src.len);
        return;
    }

    void *scratch = nullptr;
    uintptr_t s = reinterpret_cast<uintptr_t>(src.buf);
    uintptr_t lo = reinterpret_cast<uintptr_t>(o->items);
    uintptr_t hi = lo + (o->len + o->free) * size;
    if (src.len != 0 && s < hi && s + src.len > lo) {
        scratch = m_malloc_without_collect(src.len);
        std::memcpy(scratch, src.buf, src.len);
        src.buf = scratch;
    }
    size_t tail = (o->len - stop) * size;
    if (src_items > old_items) {
        array_add_len(o, src_items - old_items);
        copy_bytes(byte_ptr(o->items, (start + src_items) * size), byte_ptr(o->items, stop * size), tail);
    } else if (src_items < old_items) {
        copy_bytes(byte_ptr(o->items, (start + src_items) * size), byte_ptr(o->items, stop * size), tail);
        array_truncate(o, old_items - src_items);
    }
    copy_bytes(byte_ptr(o->items, start * size), src.buf, src.len);
    if (scratch != nullptr) {
        m_free(scratch);
    }
}

ov_obj_t array_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value == OV_OBJ_NULL) {
        return OV_OBJ_NULL;  // deleting items is not supported
    }
    ov_obj_array_t *o = as_array(self);
    bool load = value == OV_OBJ_SENTINEL;
    if (!load && is_memoryview(o) && (o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW) == 0) {
        return OV_OBJ_NULL;  // a read-only view refuses every store
    }
    if (ov_obj_is_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        if (!ov_seq_get_fast_slice_indexes(o->len, index, &b)) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (load) {
            return slice_load(o, size_t(b.start), size_t(b.stop));
        }
        slice_store(o, size_t(b.start), size_t(b.stop), value);
        return ov_const_none;
    }
    size_t i = ov_get_index(o->base.type, o->len, index, false);
    if (load) {
        return ov_binary_get_val_array(item_code(o), o->items, i + first_item(o));
    }
    // Converted before the array is touched: an __int__ or __float__ may run
    // Python code that resizes the array and moves its items.
    uint8_t item[8];
    ov_binary_set_val_array(item_code(o), item, 0, value);
    if (i >= o->len) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q out of range"), qstr(OV_QSTR_index));
    }
    size_t size = item_size(o);
    memcpy(static_cast<uint8_t *>(o->items) + (i + first_item(o)) * size, item, size);
    return ov_const_none;
}

// ---- iteration ----------------------------------------------------------------

// The length is read at every step: the array may change while iterated.
ov_obj_t array_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    const ov_obj_array_t *o = as_array(it->obj);
    if (it->cur >= o->len) {
        return OV_OBJ_STOP_ITERATION;
    }
    return ov_binary_get_val_array(item_code(o), o->items, first_item(o) + it->cur++);
}

ov_obj_t array_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_obj_new_polymorph_iter(array_it_iternext, self, iter_buf);
}

// ---- memoryview methods ---------------------------------------------------------

ov_obj_t memoryview_cast(ov_obj_t self, ov_obj_t typecode_in) {
    const ov_obj_array_t *o = as_array(self);
    char code = user_typecode(typecode_in);
    size_t new_size = ov_binary_get_size(OV_BINARY_MODE_NATIVE, code, nullptr);
    size_t old_size = item_size(o);
    size_t len_bytes = o->len * old_size;
    size_t offset_bytes = o->free * old_size;
    // The offset is kept in items of the new size, so it must be whole too.
    if (len_bytes % new_size != 0 || offset_bytes % new_size != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    unsigned typecode = unsigned(uint8_t(code)) | (o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW);
    return ov_obj_from_ptr(view_new(typecode, len_bytes / new_size, o->items, offset_bytes / new_size));
}

ov_obj_t memoryview_hex(size_t n_args, const ov_obj_t *args) { return ov_obj_bytes_hex(n_args, args, &ov_type_str); }

OV_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

constinit const ov_rom_map_elem_t memoryview_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_cast), OV_ROM_PTR(&memoryview_cast_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&memoryview_hex_obj)},
};
constinit const ov_obj_dict_t memoryview_locals_dict = ov_rom_dict(memoryview_locals_table);

}  // namespace

// ---- the C interface ----------------------------------------------------------

ov_obj_t ov_obj_new_array(char typecode, size_t n) { return ov_obj_from_ptr(array_new(&ov_type_array, typecode, n)); }

ov_obj_t ov_obj_new_bytearray(size_t n, const void *bytes) {
    ov_obj_array_t *o = array_new(&ov_type_bytearray, OV_BINARY_BYTEARRAY_TYPECODE, n);
    if (bytes != nullptr) {
        copy_bytes(o->items, bytes, n);
    }
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items) {
    ov_obj_array_t *o = ov_obj_malloc(ov_obj_array_t, &ov_type_bytearray);
    o->typecode = OV_BINARY_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_obj_new_memoryview(unsigned typecode, size_t n, void *items) {
    return ov_obj_from_ptr(view_new(typecode, n, items, 0));
}

ov_obj_t ov_obj_array_append(ov_obj_t self, ov_obj_t arg) {
    ov_obj_array_t *o = as_array(self);
    // Converted before the array is touched: the conversion may run Python
    // code that changes the array.
    uint8_t item[8];
    ov_binary_set_val_array(item_code(o), item, 0, arg);
    if (o->free == 0) {
        array_resize(o, o->len, ARRAY_GROW_STEP);
    }
    size_t size = item_size(o);
    std::memcpy(byte_ptr(o->items, o->len * size), item, size);
    ++o->len;
    --o->free;
    return ov_const_none;
}

ov_obj_t ov_obj_array_extend(ov_obj_t self, ov_obj_t arg) {
    ov_obj_array_t *o = as_array(self);
    ov_buffer_info_t info;
    if (!ov_get_buffer(arg, &info, OV_BUFFER_READ)) {
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(arg, &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
            ov_obj_array_append(self, item);
        }
        return ov_const_none;
    }
    size_t size = item_size(o);
    size_t n = info.len / size;
    size_t old_len = o->len;
    void *old_items = o->items;
    array_add_len(o, n);
    if (o->items != old_items) {
        // The items moved: read the argument again, since it may be this
        // array (its length in items is still n).
        (void)ov_get_buffer(arg, &info, OV_BUFFER_READ);
    }
    copy_bytes(byte_ptr(o->items, old_len * size), info.buf, n * size);
    return ov_const_none;
}

int ov_obj_array_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags) {
    const ov_obj_array_t *o = as_array(self);
    size_t size = item_size(o);
    info->buf = o->items;
    if (is_memoryview(o)) {
        if ((flags & OV_BUFFER_WRITE) && (o->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG_RW) == 0) {
            return 1;
        }
        info->buf = byte_ptr(o->items, o->free * size);
    }
    info->len = o->len * size;
    info->typecode = item_code(o);
    return 0;
}

OV_DEFINE_CONST_FUN_OBJ_2(ov_obj_array_append_obj, ov_obj_array_append);
OV_DEFINE_CONST_FUN_OBJ_2(ov_obj_array_extend_obj, ov_obj_array_extend);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_array, OV_QSTR_array, OV_TYPE_FLAG_NONE, ov_slot_make_new(array_make_new),
                         ov_slot_print(array_print), ov_slot_unary_op(array_unary_op),
                         ov_slot_binary_op(array_binary_op), ov_slot_subscr(array_subscr),
                         ov_slot_getiter(array_getiter), ov_slot_buffer(ov_obj_array_get_buffer),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&ov_obj_array_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytearray, OV_QSTR_bytearray,
                         OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         ov_slot_make_new(bytearray_make_new), ov_slot_print(array_print),
                         ov_slot_unary_op(array_unary_op), ov_slot_binary_op(array_binary_op),
                         ov_slot_subscr(array_subscr), ov_slot_getiter(array_getiter),
                         ov_slot_buffer(ov_obj_array_get_buffer),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&ov_obj_bytearray_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_memoryview, OV_QSTR_memoryview,
                         OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | OV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE,
                         ov_slot_make_new(memoryview_make_new), ov_slot_unary_op(array_unary_op),
                         ov_slot_binary_op(array_binary_op), ov_slot_subscr(array_subscr),
                         ov_slot_getiter(array_getiter), ov_slot_buffer(ov_obj_array_get_buffer),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&memoryview_locals_dict)));

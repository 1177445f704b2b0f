// shared-module/struct/__init__.cpp: walking formats, and packing and
// unpacking records with the binary codec.
#include <cstring>

#include "py/binary.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/struct/__init__.h"

namespace {

// Walks struct format strings and uses the walk to measure, pack and unpack binary records. A
// walker holds the unread part of the format and its byte-order mode, and yields one count and
// code at a time. Packing and unpacking first measure the whole format to check the buffer, then
// walk it again from the start to move the data. Values that are class instances can be turned
// into plain numbers beforehand by a separate preparation pass.
struct fmt_walk_t {
    const char *p;
    const char *end;
    char mode;
};

// The walker points into the format string's own data, so that object must outlive it. A prefix
// character is consumed here; an empty format or one without a prefix stays in native mode.
fmt_walk_t fmt_begin(ov_obj_t fmt_in) {
    size_t len;
    const char *s = reinterpret_cast<const char *>(ov_obj_str_get_data(fmt_in, &len));
    fmt_walk_t f = {s, s + len, OV_BINARY_MODE_NATIVE};
    if (len > 0) {
        switch (*s) {
            case '@':
            case '<':
            case '>':
            case '=':
                f.mode = *s;
                ++f.p;
                break;
            case '!':
                // Network order is big-endian, so the codec only has to know one code for both.
                f.mode = '>';
                ++f.p;
                break;
            default:
                break;
        }
    }
    return f;
}

[[noreturn]] void raise_too_large() {
    ov_raise_OverflowError_varg(OV_ERROR_TEXT("overflow converting long int to machine word"));
}

// The next item's count and code; false at the end of the format.
bool fmt_next(fmt_walk_t *f, size_t *count, char *code) {
    if (f->p == f->end) {
        return false;
    }
    // A code without digits counts once, while an explicit 0 stays 0.
    size_t n = 1;
    if (unichar_isdigit(uint8_t(*f->p))) {
        n = 0;
        while (f->p < f->end && unichar_isdigit(uint8_t(*f->p))) {
            size_t digit = size_t(*f->p++ - '0');
            // Tested before multiplying, since a wrapped count would pass the later size checks as
            // a small one.
            if (n > (SIZE_MAX - digit) / 10) {
                raise_too_large();
            }
            n = n * 10 + digit;
        }
        if (f->p == f->end) {
            ov_raise_ValueError(OV_ERROR_TEXT("bad typecode"));  // a count with no code
        }
    }
    *count = n;
    *code = *f->p++;
    return true;
}

size_t checked_add(size_t a, size_t b) {
    // Compares against the room left, because a + b itself could wrap.
    if (b > SIZE_MAX - a) {
        raise_too_large();
    }
    return a + b;
}

size_t checked_mul(size_t a, size_t b) {
    if (b != 0 && a > SIZE_MAX / b) {
        raise_too_large();
    }
    return a * b;
}

// `size` rounded up to `align` (1, 2, 4 or 8).
size_t align_up(size_t size, size_t align) { return checked_add(size, align - 1) & ~(align - 1); }

}  // namespace

// Padding goes before an item, not after the last: with a 4-byte, 4-aligned int, native "bi" takes
// 1, is aligned to 4 and ends at 8, while "ib" ends at 5.
size_t shared_modules_struct_calcsize(ov_obj_t fmt_in) {
    fmt_walk_t f = fmt_begin(fmt_in);
    size_t size = 0;
    size_t count;
    char code;
    while (fmt_next(&f, &count, &code)) {
        // For this code the count is a byte length of one unaligned field, not a repetition.
        if (code == 's') {
            size = checked_add(size, count);
            continue;
        }
        size_t align;
        size_t item = ov_binary_get_size(f.mode, code, &align);
        // Every size is a multiple of its alignment: once the first repetition
        // is aligned, so are the rest.
        if (count > 0) {
            size = checked_add(align_up(size, align), checked_mul(item, count));
        }
    }
    return size;
}

// Converts instances to plain numbers ahead of packing, as the conversion may run Python code. The
// caller's array is never modified: it is returned as it is when nothing needs converting,
// otherwise a copy is.
const ov_obj_t *shared_modules_struct_prepare_values(ov_obj_t fmt_in, size_t n_args, const ov_obj_t *args) {
    // A bad format is refused first, as it would be without instances.
    (void)shared_modules_struct_calcsize(fmt_in);
    ov_obj_t *converted = nullptr;
    fmt_walk_t f = fmt_begin(fmt_in);
    size_t used = 0;
    size_t count;
    char code;
    // Stops at whichever ends first; a mismatch in number is left to the length check in
    // pack_into.
    while (used < n_args && fmt_next(&f, &count, &code)) {
        if (code == 's') {
            ++used;  // its buffer is read without running Python code
            continue;
        }
        if (code == 'x') {
            continue;
        }
        for (size_t i = 0; i < count && used < n_args; ++i, ++used) {
            ov_obj_t value = args[used];
            if (!ov_obj_is_obj(value) || !ov_obj_is_instance_type(ov_obj_get_type(value))) {
                continue;
            }
            if (converted == nullptr) {
                converted = m_new(ov_obj_t, n_args);
                std::memcpy(converted, args, n_args * sizeof(ov_obj_t));
            }
            bool is_float = code == 'e' || code == 'f' || code == 'd';
            converted[used] =
                is_float ? ov_obj_new_float(ov_obj_get_float(value)) : ov_obj_new_int(ov_obj_get_int(value));
        }
    }
    return converted != nullptr ? converted : args;
}

void shared_modules_struct_pack_into(ov_obj_t fmt_in, uint8_t *p, uint8_t *end, size_t n_args, const ov_obj_t *args) {
    // Measured up front so that a short buffer is refused before any byte is written.
    size_t size = shared_modules_struct_calcsize(fmt_in);
    if (size > size_t(end - p)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("Buffer too small"));
    }
    fmt_walk_t f = fmt_begin(fmt_in);
    // Alignment is counted from the start of the record, not from the memory address.
    uint8_t *base = p;
    size_t used = 0;       // arguments taken
    size_t positions = 0;  // values the format has room for
    size_t count;
    char code;
    while (fmt_next(&f, &count, &code)) {
        if (code == 's') {
            ++positions;
            if (used < n_args) {
                ov_buffer_info_t info;
                ov_get_buffer_raise(args[used++], &info, OV_BUFFER_READ);
                // Longer data is cut and shorter data zero-filled: "4s" given 2 bytes writes them
                // and two zeros, given 6 it writes the first 4.
                size_t n = info.len < count ? info.len : count;
                // The source may be a view of the destination buffer itself.
                std::memmove(p, info.buf, n);
                std::memset(p + n, 0, count - n);
            }
            p += count;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            // Pad bytes are written as zero and use up no argument.
            if (code == 'x') {
                ov_binary_set_val(f.mode, code, ov_obj_new_small_int(0), base, &p);
                continue;
            }
            ++positions;
            if (used < n_args) {
                ov_binary_set_val(f.mode, code, args[used++], base, &p);
            } else {
                // No value: the field keeps what it held.
                size_t align;
                size_t item = ov_binary_get_size(f.mode, code, &align);
                // Steps over the field just as a write would: from offset 1, a 4-byte item aligned
                // to 4 moves to 4 + 4 = 8.
                p = base + align_up(size_t(p - base), align) + item;
            }
        }
    }
    // The number of positions is known only after the full walk, so a wrong argument count raises
    // after the supplied fields have been written.
    ov_arg_validate_length(ov_int_t(n_args), ov_int_t(positions), OV_QSTR_values);
}

ov_obj_t shared_modules_struct_unpack_from(ov_obj_t fmt_in, const uint8_t *p, size_t len, bool exact) {
    size_t size = shared_modules_struct_calcsize(fmt_in);
    // Checked before the tuple is made, so that a format far larger than the
    // data cannot ask for a huge tuple.
    if (exact && len != size) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("buffer size must match format"));
    }
    // Without exact, surplus bytes after the record are accepted and ignored.
    if (len < size) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("buffer too small"));
    }
    fmt_walk_t f = fmt_begin(fmt_in);
    size_t n_values = 0;
    size_t count;
    char code;
    while (fmt_next(&f, &count, &code)) {
        // Must agree with the filling loop below: "2h3s4x" gives 2 + 1 + 0 = 3 values.
        n_values += code == 's' ? 1 : code == 'x' ? 0 : count;
    }
    ov_obj_t tuple = ov_obj_new_tuple(n_values, nullptr);
    ov_obj_t *items = ov_obj_to_ptr<ov_obj_tuple_t>(tuple)->items;
    // Counting used up the walker, so it starts over.
    f = fmt_begin(fmt_in);
    const uint8_t *base = p;
    size_t v = 0;
    while (fmt_next(&f, &count, &code)) {
        if (code == 's') {
            items[v++] = ov_obj_new_bytes(p, count);
            p += count;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            // Pad bytes are read too, because the call moves p forward; their value is dropped.
            ov_obj_t item = ov_binary_get_val(f.mode, code, base, &p);
            if (code != 'x') {
                items[v++] = item;
            }
        }
    }
    return tuple;
}

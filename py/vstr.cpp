// py/vstr.cpp: growable byte buffers.
// A heap buffer grows to ((needed + 16) rounded down to 8) + 8 bytes, so a run
// of small appends reallocates rarely. A fixed buffer never grows: running out
// of room raises RuntimeError before anything is written.
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/runtime.h"

namespace {

// Keeps `len` bytes in use inside an allocation of `alloc` bytes; the appends reserve room through
// vstr_ensure_extra before they write. A heap buffer may move when it grows, so a pointer into
// `buf` holds only until the next call that adds bytes. The cutting functions shift bytes down or
// lower `len` and keep the allocation. A vstr can also stand behind an ov_print_t, whose output
// then takes the same append path. An initialiser has to run first, and vstr_clear or vstr_free
// ends the buffer's use.
[[noreturn]] void vstr_fixed_overflow() {
    ov_raise_msg(&ov_type_RuntimeError, nullptr);
}

void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

}  // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = static_cast<char *>(m_malloc_without_collect(alloc));
    vstr->fixed_buf = false;
}

// Sets the length up front for a caller that fills in the bytes afterwards. The extra byte leaves
// room for the terminator of vstr_null_terminated_str; SIZE_MAX is refused because len + 1 would
// wrap to 0.
void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

// The print object stores the address of `vstr`, so the vstr must stay in place while anything
// prints through it.
void vstr_init_print(vstr_t *vstr, size_t alloc, ov_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr == nullptr) {
        return;
    }
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    m_del(vstr_t, vstr, 1);
}

// Drops the buffer but not the struct. `len` and `alloc` keep their old values, so the vstr must
// be initialised again before it is reused.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // Testing alloc >= len first keeps the subtraction from wrapping, and comparing `size` with
    // the free room avoids computing len + size, which could overflow.
    if (vstr->alloc >= vstr->len && size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > SIZE_MAX - 24 - vstr->len) {
        m_malloc_fail(SIZE_MAX);
    }
    // With len 10 and size 5, 31 rounds down to 24 and the new size is 32. The 24 in the check
    // above covers the 16 and the 8 added here.
    size_t new_alloc = ((vstr->len + size + 16) & ~size_t(7)) + 8;
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

// Grows by exactly `size` and returns the old end of the allocation, which need not be the end of
// the contents; `len` is left alone.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, vstr->alloc + size);
    char *old_end = vstr->buf + vstr->alloc;
    vstr->alloc += size;
    return old_end;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t v) {
    *vstr_add_len(vstr, 1) = char(v);
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    assert(c < 0x110000 && "code point out of range");
    if (c < 0x80) {
        vstr_add_byte(vstr, uint8_t(c));
    } else if (c < 0x800) {
        char *p = vstr_add_len(vstr, 2);
        p[0] = char(0xc0 | (c >> 6));
        p[1] = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        // U+20AC, for example, splits into 2, 0x02 and 0x2c and is stored as e2 82 ac.
        char *p = vstr_add_len(vstr, 3);
        p[0] = char(0xe0 | (c >> 12));
        p[1] = char(0x80 | ((c >> 6) & 0x3f));
        p[2] = char(0x80 | (c & 0x3f));
    } else {
        char *p = vstr_add_len(vstr, 4);
        p[0] = char(0xf0 | (c >> 18));
        p[1] = char(0x80 | ((c >> 12) & 0x3f));
        p[2] = char(0x80 | ((c >> 6) & 0x3f));
        p[3] = char(0x80 | (c & 0x3f));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    vstr_ensure_extra(vstr, len);
    if (len != 0) {
        memmove(vstr->buf + vstr->len, str, len);
    }
    vstr->len += len;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    size_t old_len = vstr->len;
    if (byte_pos > old_len) {
        byte_pos = old_len;
    }
    // Adding the byte changes `len` and may move `buf`, so the old length is saved beforehand and
    // the addresses are worked out afterwards.
    vstr_add_len(vstr, 1);
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, old_len - byte_pos);
    vstr->buf[byte_pos] = char(b);
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    // Callers insert ASCII only (the line editor): one byte, not UTF-8.
    vstr_ins_byte(vstr, char_pos, uint8_t(chr));
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    if (bytes_to_cut >= vstr->len) {
        vstr->len = 0;
        return;
    }
    memmove(vstr->buf, vstr->buf + bytes_to_cut, vstr->len - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    // With len 10, byte_pos 3 and 4 bytes to cut, the 3 bytes at 7 move to 3 and len becomes 6.
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    ov_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    ov_vprintf(&print, fmt, ap);
    va_end(ap);
}

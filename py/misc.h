// py/misc.h: allocation wrappers, growable text buffers and character helpers.
// Heap memory comes zeroed from the collected heap. The raising wrappers call
// m_malloc_fail, which raises MemoryError; the _maybe forms return null. A
// buffer allocated "without collect" is never scanned for pointers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/ovconfig.h"

// ---- allocation ---------------------------------------------------------------

enum : unsigned {
    // Each flag is a separate bit, so they combine with |: raise plus collect is 2 | 4 = 6.
    M_MALLOC_ENSURE_ZEROED = 1,
    M_MALLOC_RAISE_ERROR = 2,
    M_MALLOC_COLLECT = 4,  // the contents may hold pointers and are scanned
    M_MALLOC_WITH_FINALISER = 8,
};

void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
[[nodiscard]] void *m_malloc_maybe(size_t num_bytes);
// An object whose only reference is stored in such a block can be reclaimed while still in use, so
// keep plain data here.
void *m_malloc_without_collect(size_t num_bytes);
[[nodiscard]] void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
// Test the result before overwriting the old pointer, or a null return loses the only reference to
// the block.
[[nodiscard]] void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Only a cast is applied and no constructor runs, so the type must be usable as raw memory. The
// product is not checked for overflow; num must keep it within size_t.
#define m_new(type, num) (static_cast<type *>(m_malloc(sizeof(type) * (num))))
// The map and set tables depend on the zeroing: a zero key word reads as OV_OBJ_NULL, an empty
// slot.
#define m_new0(type, num) (static_cast<type *>(m_malloc0(sizeof(type) * (num))))
#define m_new_maybe(type, num) (static_cast<type *>(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_new_obj_maybe(type) (m_new_maybe(type, 1))
// One block holds the object and its trailing elements: a 16-byte header with three 8-byte
// elements takes 16 + 8 * 3 = 40 bytes.
#define m_new_obj_var(obj_type, var_field, var_type, var_num) \
    (static_cast<obj_type *>(m_malloc(sizeof(obj_type) + sizeof(var_type) * (var_num))))
// The block may move, so store the result and recompute pointers into the old one. Added elements
// are the caller's to set, as ov_map_lookup does when it grows an ordered table by 4.
#define m_renew(type, ptr, old_num, new_num) \
    (static_cast<type *>(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    (static_cast<type *>(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
// Frees the whole block whatever num says, and runs no destructors.
#define m_del(type, ptr, num) (m_free(ptr))

// ---- growable byte buffers ----------------------------------------------------

struct ov_print_t;

// The first len of alloc bytes are text. fixed_buf marks a buffer the vstr did not allocate, such
// as the array of VSTR_FIXED, which must never reach m_realloc or m_free.
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// A vstr over a local array of n bytes.
#define VSTR_FIXED(name, n) \
    char name##_buf[n];     \
    vstr_t name;            \
    vstr_init_fixed_buf(&name, n, name##_buf)

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, ov_print_t *print);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
void vstr_clear(vstr_t *vstr);
// Keeps the buffer and its capacity for reuse; the old bytes stay until overwritten.
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
// Adds no terminator, so pair it with vstr_len.
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(const vstr_t *vstr) { return vstr->len; }
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, uint32_t c);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- characters (unicode.cpp) -------------------------------------------------

typedef uint32_t unichar;

// No length is passed, so s must point at a complete character.
unichar utf8_get_char(const uint8_t *s);
const uint8_t *utf8_next_char(const uint8_t *s);
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
size_t utf8_charlen(const uint8_t *str, size_t len);
bool utf8_check(const uint8_t *p, size_t len);
inline bool utf8_is_nonascii(uint8_t ch) { return ch & 0x80; }
// Matches 0x80 to 0xBF. In the pair C3 A9, C3 masks to C0 and starts the character, while A9 masks
// to 80 and continues it.
inline bool utf8_is_continuation(uint8_t ch) { return (ch & 0xc0) == 0x80; }

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
unsigned unichar_xdigit_value(unichar c);

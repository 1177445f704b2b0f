// py/objstr.h: str and bytes objects, and the text helpers the rest of the
// system uses to make text and read it out of objects.
//
// A str is valid UTF-8 text held either as a qstr word (always of type str)
// or as an ov_obj_str_t record; bytes are always records. A record's stored
// hash is the qstr hash of its data, or 0 while not computed (records in
// read-only memory keep 0 and are hashed on demand). Its data ends in a NUL
// when the record made its own copy, may be shared with another immutable
// record (str <-> bytes conversions), and is never written after creation.
//
// Interning: a str result whose text is already interned is that qstr (no
// heap block); single characters are always interned. The empty str is the
// empty qstr and the empty bytes is the one constant ov_const_empty_bytes.
//
// Every way of making a str from outside bytes checks UTF-8 (UnicodeError
// without message); code that only recombines valid text skips the check.
//
// Methods: one ordered table shared with the array types, of which each type
// takes a contiguous window: array entries 1-2, bytearray 1-31, bytes 3-31,
// str 6-32. The methods read their receiver through the buffer protocol when
// it is not a str or bytes, so bytearray shares them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

struct ov_print_t;

extern const ov_obj_str_t ov_const_empty_bytes_obj;
#define ov_const_empty_bytes (OV_OBJ_FROM_PTR(&ov_const_empty_bytes_obj))

// ---- making text objects --------------------------------------------------------

// Checks UTF-8; the interned string when the text is interned, else a copy.
ov_obj_t ov_obj_new_str(const char *data, size_t len);
ov_obj_t ov_obj_new_str_from_cstr(const char *s);
// A heap record of `type` with its own NUL-terminated copy and the hash
// computed; with `data` null only the length is set (zeroed bytes, hash 0)
// and the caller fills the data.
ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len);
// Interns the text (creating the qstr when needed) and returns it; no check.
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len);
ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes_of_zeros(size_t len);
// str -> ov_obj_new_str; bytearray -> a new bytearray; anything else bytes.
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len);
// Takes over the buffer (no UTF-8 check) and leaves the vstr empty. For str an
// already interned equal text is returned and the buffer freed; otherwise the
// buffer is shrunk to length + 1, NUL-terminated and adopted.
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr);
// The same for str after a UTF-8 check; the _utf8_ form trusts the caller.
ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr);
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr);
ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr);

// ---- reading text out of objects --------------------------------------------------

// Data and byte length of a str or bytes; anything else raises TypeError
// "can't convert '%q' object to %q implicitly".
const uint8_t *ov_obj_str_get_data(ov_obj_t self, size_t *len);
// The same without the type test: self must be a str or bytes.
const uint8_t *ov_obj_str_get_data_no_check(ov_obj_t self, size_t *len);
const char *ov_obj_str_get_str(ov_obj_t self);
// Byte length of a str or bytes (raising as ov_obj_str_get_data).
size_t ov_obj_str_get_len(ov_obj_t self);
// The stored hash, computed (and kept, for heap records) when it is 0.
size_t ov_obj_str_get_hash(ov_obj_t self);
// The qstr of a str, interning a heap str's text; other objects raise.
qstr ov_obj_str_get_qstr(ov_obj_t self);
// A str or bytes turned into its interned string (a qstr word).
ov_obj_t ov_obj_str_intern_checked(ov_obj_t self);
// The implicit-conversion TypeError for `arg` (named "str", or "bytes" when
// arg is itself a str).
[[noreturn]] void ov_obj_str_raise_implicit_conversion(ov_obj_t arg);
// The buffer slot: read-only, typecode 'B'; a write request returns 1.
int ov_obj_str_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags);
// Equal contents of two str (or two bytes) values; differing known hashes
// answer at once, two qstrs are equal only when identical.
bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b);

// ---- printing ---------------------------------------------------------------------

// The quoted byte-wise form: single quotes unless the data holds a single
// quote and no double quote. Bytes 0x80-0xff are escaped only when is_bytes.
void ov_str_print_quoted(const ov_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
// A JSON string literal: double quotes, controls as \n \r \t or \u00XX.
void ov_str_print_json(const ov_print_t *print, const uint8_t *data, size_t len);

// ---- searching and indexing ----------------------------------------------------------

// First (direction 1) or last (direction -1) position of the needle, or null;
// an empty needle matches at the start (forward) or the end (backward).
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction);
// The position of `index` in data: a byte index for bytes and bytearray, a
// character index for str (TypeError "string indices must be integers, not
// %s", IndexError "string index out of range"). With is_slice the position is
// clamped to the ends instead of raising an IndexError.
const uint8_t *str_index_to_ptr(const ov_obj_type_t *type, const uint8_t *data, size_t len, ov_obj_t index,
                                bool is_slice);
// self[start:stop:step] of a str, bytes or bytearray, the bounds as objects
// (None when absent): a new value of self's type; the step must be None or 1.
ov_obj_t ov_obj_str_slice(ov_obj_t self, ov_obj_t start, ov_obj_t stop, ov_obj_t step);

// ---- slots and methods ----------------------------------------------------------------

ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
// The binary_op slot of str and bytes; its presence marks "str or bytes".
ov_obj_t ov_obj_str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
// Iterators in iter_buf (allocated when null): one-character interned
// strings for a str, small ints for bytes.
ov_obj_t ov_obj_new_str_iterator(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_obj_new_bytes_iterator(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// hex([sep]) of args[0]'s buffer, as a value of `type` (str for the method,
// bytes for binascii's hexlify).
ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args, const ov_obj_type_t *type);
// fromhex(data): the bytes written in hexadecimal in data's buffer, as a value
// of the type object `type`.
ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type, ov_obj_t data);

// The formatters, defined with the formatting code: str.format and
// bytes.format (args[0] is the template) and the % operator with the
// template on the left; each returns a new value of the template's type.
ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs);
ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args);
// The text of the template bytes [str, top) with its fields filled from args
// (args[0] is the template, whose type decides whether the text is UTF-8) and
// kwargs (may be null), in a new buffer. *arg_i is the automatic field
// counter: 0 at the start, -1 once a field was numbered by hand. Nested
// fields of a format spec are expanded by a recursive call.
vstr_t ov_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const ov_obj_t *args,
                                ov_map_t *kwargs);

// The shared method table and its windows. Entries 1-2 (append, extend) are
// the function objects ov_obj_array_append_obj and ov_obj_array_extend_obj,
// defined with the array types.
inline constexpr size_t OV_STR_LOCALS_TABLE_LEN = 32;
extern const ov_rom_map_elem_t array_bytearray_str_bytes_locals_table[OV_STR_LOCALS_TABLE_LEN];
extern const ov_obj_dict_t ov_obj_array_locals_dict;
extern const ov_obj_dict_t ov_obj_bytearray_locals_dict;
extern const ov_obj_dict_t ov_obj_bytes_locals_dict;
extern const ov_obj_dict_t ov_obj_str_locals_dict;

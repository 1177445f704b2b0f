// py/bc.h: the bytecode format: integers, jumps, the prelude, the module
// context, and decoding helpers for the interpreter and the .ovy loader.
//
// A code unit's bytecode is one byte array:
//   signature  n_state, n_exc_stack, scope flags and argument counts, packed
//              into as few bytes as the values need (ov_bc_encode_signature)
//   size       n_info and n_cell (ov_bc_encode_size)
//   info       n_info bytes: the simple name's qstr index, one qstr index per
//              positional and keyword-only argument slot, the line table
//   cells      n_cell bytes: the slot of every cell variable
//   opcodes    (py/bc0.h)
// Operands and the info section refer to names and constants by index into the
// module context's tables, shared by all code units of a module. This layout is
// also the one stored in precompiled files, so every field is a stable format.
//
// Integers: unsigned ones are 7-bit groups, most significant first, bit 7 set
// on every byte but the last (300 is 0x82 0x2C). Signed small integers use the
// same groups in two's complement, bit 6 of the first byte being the sign.
// Jump offsets are relative to the address just after the offset (for
// UNWIND_JUMP that is before its extra byte): one byte with bit 7 clear
// (signed jumps store offset + 64), or two bytes holding 15 bits, low 7 bits
// first with bit 7 set (signed jumps store offset + 0x4000).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"
#include "py/obj.h"
#include "py/qstr.h"

struct ov_print_t;

// ---- variable-length integers --------------------------------------------------

// The longest encoding of a 32-bit value.
inline constexpr size_t OV_BC_UINT_MAX_BYTES = 5;

// Writes v into buf (at most OV_BC_UINT_MAX_BYTES bytes); returns the length.
size_t ov_bc_encode_uint(uint8_t *buf, ov_uint_t v);
// Writes a signed small integer; returns the length.
size_t ov_bc_encode_sint(uint8_t *buf, ov_int_t v);

constexpr size_t ov_bc_uint_size(ov_uint_t v) {
    size_t n = 1;
    while (v >>= 7) {
        ++n;
    }
    return n;
}

inline ov_uint_t ov_bc_decode_uint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    ov_uint_t v = 0;
    uint8_t z;
    do {
        z = *p++;
        v = (v << 7) | (z & 0x7f);
    } while (z & 0x80);
    *ptr = p;
    return v;
}

inline const uint8_t *ov_bc_skip_uint(const uint8_t *p) {
    while (*p++ & 0x80) {
    }
    return p;
}

inline ov_int_t ov_bc_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    ov_uint_t v = (*p & 0x40) ? ~ov_uint_t(0) : 0;
    uint8_t z;
    do {
        z = *p++;
        v = (v << 7) | (z & 0x7f);
    } while (z & 0x80);
    *ptr = p;
    return ov_int_t(v);
}

// ---- jumps ---------------------------------------------------------------------

inline constexpr ov_int_t OV_BC_JUMP_SHORT_SIGNED_MIN = -64;
inline constexpr ov_int_t OV_BC_JUMP_SHORT_SIGNED_MAX = 63;
inline constexpr ov_int_t OV_BC_JUMP_SHORT_UNSIGNED_MAX = 127;
inline constexpr ov_int_t OV_BC_JUMP_LONG_SIGNED_BIAS = 0x4000;
inline constexpr ov_int_t OV_BC_JUMP_LONG_MAX = 0x7fff;

// Reads the offset of a jump whose operand starts at *ptr and moves *ptr past
// it; the target is *ptr + the result.
inline ov_int_t ov_bc_decode_jump(const uint8_t **ptr, bool is_signed) {
    const uint8_t *p = *ptr;
    ov_int_t v;
    if (p[0] & 0x80) {
        v = ov_int_t(p[0] & 0x7f) | (ov_int_t(p[1]) << 7);
        if (is_signed) {
            v -= OV_BC_JUMP_LONG_SIGNED_BIAS;
        }
        p += 2;
    } else {
        v = p[0];
        if (is_signed) {
            v -= 64;
        }
        p += 1;
    }
    *ptr = p;
    return v;
}

// ---- instruction size ----------------------------------------------------------

// The total length of the instruction at ip, from its opcode byte and, for the
// variable-length operands, the continuation bits. Byte values that are not
// opcodes are sized by the same nibble rule.
inline size_t ov_bc_opcode_size(const uint8_t *ip) {
    const uint8_t op = ip[0];
    const uint8_t *p = ip + 1;
    switch (ov_bc_form(op)) {
        case OV_BC_FORM_BYTE:
            break;
        case OV_BC_FORM_QSTR:
        case OV_BC_FORM_UINT:
            p = ov_bc_skip_uint(p);
            break;
        case OV_BC_FORM_OFFSET:
            p += (*p & 0x80) ? 2 : 1;
            break;
    }
    if (ov_bc_has_extra_byte(op)) {
        p += 1;
    }
    return size_t(p - ip);
}

// ---- the prelude ---------------------------------------------------------------

struct ov_bc_signature_t {
    size_t n_state;  // locals plus the maximum stack depth, at least 1
    size_t n_exc_stack;
    size_t scope_flags;  // only the OV_SCOPE_FLAG_ALL_SIG bits are stored
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// Enough for every field up to 16 bits (one more byte per bit of the
// keyword-only count, or of n_cell, in the worst case).
inline constexpr size_t OV_BC_SIGNATURE_MAX_BYTES = 18;
inline constexpr size_t OV_BC_SIZE_MAX_BYTES = 16;
inline constexpr size_t OV_BC_SIG_FLAGS_MASK = 0x1f;

size_t ov_bc_encode_signature(uint8_t *buf, const ov_bc_signature_t *sig);
size_t ov_bc_encode_size(uint8_t *buf, size_t n_info, size_t n_cell);

// Reads the signature at *ptr and moves *ptr past it.
inline void ov_bc_decode_signature(const uint8_t **ptr, ov_bc_signature_t *sig) {
    const uint8_t *p = *ptr;
    uint8_t z = *p++;
    size_t s = (z >> 3) & 0xf;
    size_t e = (z >> 2) & 1;
    size_t a = z & 3;
    size_t f = 0, k = 0, d = 0;
    // One field may need many more bytes than another, whose bits are then
    // zero: shift counts are kept below the word size (& 31) so that those
    // zero bits never make an oversized shift.
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        f |= size_t((z >> 6) & 1) << (n & 31);
        s |= size_t((z >> 4) & 3) << ((4 + 2 * n) & 31);
        k |= size_t((z >> 3) & 1) << (n & 31);
        a |= size_t((z >> 2) & 1) << ((2 + n) & 31);
        e |= size_t((z >> 1) & 1) << ((1 + n) & 31);
        d |= size_t(z & 1) << (n & 31);
    }
    sig->n_state = s + 1;
    sig->n_exc_stack = e;
    sig->scope_flags = f;
    sig->n_pos_args = a;
    sig->n_kwonly_args = k;
    sig->n_def_pos_args = d;
    *ptr = p;
}

// Reads the size field at *ptr and moves *ptr past it.
inline void ov_bc_decode_size(const uint8_t **ptr, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ptr;
    size_t i = 0, c = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *p++;
        i |= size_t((z >> 1) & 0x3f) << ((6 * n) & 31);
        c |= size_t(z & 1) << (n & 31);
        ++n;
    } while (z & 0x80);
    *n_info = i;
    *n_cell = c;
    *ptr = p;
}

// Everything the prelude says, with pointers into the bytecode.
struct ov_bc_prelude_t {
    ov_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    size_t qstr_block_name_idx;    // the simple name, an index into the qstr table
    const uint8_t *arg_names;      // n_pos_args + n_kwonly_args qstr indices
    const uint8_t *line_info;      // the line table ...
    const uint8_t *line_info_top;  // ... up to here, where the cells start
    const uint8_t *opcodes;
};

inline void ov_bc_decode_prelude(const uint8_t *fun_data, ov_bc_prelude_t *prelude) {
    const uint8_t *p = fun_data;
    ov_bc_decode_signature(&p, &prelude->sig);
    ov_bc_decode_size(&p, &prelude->n_info, &prelude->n_cell);
    const uint8_t *info = p;
    prelude->qstr_block_name_idx = ov_bc_decode_uint(&p);
    prelude->arg_names = p;
    for (size_t i = prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i > 0; --i) {
        p = ov_bc_skip_uint(p);
    }
    prelude->line_info = p;
    prelude->line_info_top = info + prelude->n_info;
    prelude->opcodes = prelude->line_info_top + prelude->n_cell;
}

// ---- the line table ------------------------------------------------------------
//
// Pairs of (bytecode increment, line increment) from line 1 at offset 0:
//   0LLBBBBB             bytes 0..31, lines 0..3
//   1LLLBBBB LLLLLLLL    bytes 0..15, lines 0..2047 (high 3 bits first)

// Writes one entry covering as much of *bytes and *lines as fits, and takes
// what it covered off them; returns the entry's length (1 or 2).
size_t ov_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines);

// The source line of the opcode at bc_offset (counted from the first opcode).
inline size_t ov_bc_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        uint8_t z = line_info[0];
        if ((z & 0x80) == 0) {
            b = z & 0x1f;
            l = (z >> 5) & 3;
            line_info += 1;
        } else {
            b = z & 0xf;
            l = (size_t(z & 0x70) << 4) | line_info[1];
            line_info += 2;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}

// The source line of the instruction at ip, for tracebacks.
inline size_t ov_bc_source_line_of(const uint8_t *fun_data, const uint8_t *ip) {
    ov_bc_prelude_t prelude;
    ov_bc_decode_prelude(fun_data, &prelude);
    return ov_bc_get_source_line(prelude.line_info, prelude.line_info_top, size_t(ip - prelude.opcodes));
}

// ---- the module context --------------------------------------------------------

// The tables that qstr and constant operands index. Both live in one heap
// block: the qstrs first, the objects from the next word boundary.
struct ov_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0 is the source file name
    ov_obj_t *obj_table;
};

// Shared by every code unit of a compilation (or of a loaded .ovy file).
struct ov_module_context_t {
    ov_obj_module_t module;  // its globals: the dictionary current at compile time
    ov_module_constants_t constants;
};

// Allocates the one block for both tables (zeroed) and points `constants` at it.
void ov_module_constants_alloc(ov_module_constants_t *constants, size_t n_qstr, size_t n_obj);

// ---- the disassembler (host diagnostics and tests) -----------------------------

// The opcode's name ("LOAD_FAST_MULTI" for every byte of that run), or null.
inline const char *ov_bc_opcode_name(uint8_t op) { return ov_bc_byte_table.b[op].name; }

// Prints the instruction at ip as one line "  offset NAME operand\n" (offset
// from code_start) and returns its size. With `constants`, qstr operands are
// printed as names; otherwise as their index.
size_t ov_bc_print_opcode(const ov_print_t *print, const uint8_t *code_start, const uint8_t *ip,
                          const ov_module_constants_t *constants);
// Prints the prelude's fields, the line table and every instruction.
void ov_bc_print_code(const ov_print_t *print, const uint8_t *fun_data, size_t fun_data_len,
                      const ov_module_constants_t *constants);

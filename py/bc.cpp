// py/bc.cpp: encoders for the bytecode's integers and prelude, the module
// constant tables, and the disassembler.
#include "py/bc.h"

#include <cassert>

#include "py/misc.h"
#include "py/ovprint.h"

// ---- integers ------------------------------------------------------------------

size_t ov_bc_encode_uint(uint8_t *buf, ov_uint_t v) {
    // The result has seven bits per byte, most significant group first, with the top bit set on
    // all but the last byte. 300 splits into 0x2c and 0x02 and is stored as 0x82 0x2c.
    uint8_t tmp[OV_BC_UINT_MAX_BYTES];
    size_t n = 0;
    // The body runs at least once, so 0 still gets a byte.
    do {
        tmp[n++] = v & 0x7f;
        v >>= 7;
    } while (v != 0);
    // Groups were collected least significant first.
    for (size_t i = 0; i < n; ++i) {
        buf[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

size_t ov_bc_encode_sint(uint8_t *buf, ov_int_t v) {
    // One byte more than the unsigned form, for the sign group that may be added below.
    uint8_t tmp[OV_BC_UINT_MAX_BYTES + 1];
    size_t n = 0;
    do {
        tmp[n++] = uint8_t(v) & 0x7f;
        v >>= 7;  // arithmetic: stops at 0 or -1
    } while (v != 0 && v != -1);
    // The decoder takes the sign from bit 6 of the top group; add a group of
    // pure sign bits when that bit says otherwise.
    if (v == 0 && (tmp[n - 1] & 0x40)) {
        tmp[n++] = 0x00;
    } else if (v == -1 && !(tmp[n - 1] & 0x40)) {
        tmp[n++] = 0x7f;
    }
    for (size_t i = 0; i < n; ++i) {
        buf[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    return n;
}

// ---- the prelude ---------------------------------------------------------------

size_t ov_bc_encode_signature(uint8_t *buf, const ov_bc_signature_t *sig) {
    assert(sig->n_state >= 1);
    // Stored less one, since there is at least one state; a zero here would wrap to a huge value.
    size_t s = sig->n_state - 1;
    size_t e = sig->n_exc_stack;
    size_t f = sig->scope_flags & OV_BC_SIG_FLAGS_MASK;
    size_t a = sig->n_pos_args;
    size_t k = sig->n_kwonly_args;
    size_t d = sig->n_def_pos_args;
    size_t n = 0;
    // The first byte has room for 4 bits of state, 1 of exception stack and 2 of positional
    // arguments. With 5 states and 2 arguments it is (4 << 3) | 2 = 0x22 and stands alone. Flags,
    // keyword-only and default counts have no place here, so any of them forces a second byte.
    uint8_t z = uint8_t(((s & 0xf) << 3) | ((e & 1) << 2) | (a & 3));
    s >>= 4;
    e >>= 1;
    a >>= 2;
    // z is held back until it is known whether more bits follow, as that decides its top bit. Each
    // further byte takes 2 bits of state and 1 of every other field, low bits first. 20 states
    // alone give 0x98 0x10.
    while (s | e | f | a | k | d) {
        buf[n++] = z | 0x80;
        z = uint8_t(((f & 1) << 6) | ((s & 3) << 4) | ((k & 1) << 3) | ((a & 1) << 2) | ((e & 1) << 1) | (d & 1));
        f >>= 1;
        s >>= 2;
        k >>= 1;
        a >>= 1;
        e >>= 1;
        d >>= 1;
    }
    buf[n++] = z;
    assert(n <= OV_BC_SIGNATURE_MAX_BYTES);
    return n;
}

size_t ov_bc_encode_size(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    for (;;) {
        // Each byte carries 6 bits of n_info above 1 bit of n_cell, low bits first. n_info 70 with
        // n_cell 1 gives 0x8d 0x02.
        uint8_t z = uint8_t(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if ((n_info | n_cell) == 0) {
            buf[n++] = z;
            break;
        }
        buf[n++] = z | 0x80;
    }
    assert(n <= OV_BC_SIZE_MAX_BYTES);
    return n;
}

// Writes one entry and subtracts what it covers from *bytes and *lines; the caller repeats until
// both are used up.
size_t ov_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines) {
    size_t b = *bytes;
    size_t l = *lines;
    size_t n;
    // Up to 6 lines fit in two one-byte entries of 3, no longer than the two-byte form, and more
    // than 15 bytes do not fit the two-byte form's four bits.
    if (l <= 6 || b > 15) {
        // One byte; lines only when every remaining byte fits, so that the
        // new line starts exactly where its code does.
        b = b < 31 ? b : 31;
        // For 40 bytes and 2 lines the first entry is 0x1f, 31 bytes and no line; the next is
        // 0x49, 9 bytes and 2 lines.
        l = *bytes <= 31 ? (l < 3 ? l : 3) : 0;
        buf[0] = uint8_t((l << 5) | b);
        n = 1;
    } else {
        // Eleven bits of lines: the top three go into bits 4 to 6 of the first byte, the rest into
        // the second. 5 bytes and 300 lines give 0x95 0x2c.
        l = l < 2047 ? l : 2047;
        buf[0] = uint8_t(0x80 | ((l >> 4) & 0x70) | b);
        buf[1] = uint8_t(l & 0xff);
        n = 2;
    }
    *bytes -= b;
    *lines -= l;
    return n;
}

// ---- the module context --------------------------------------------------------

void ov_module_constants_alloc(ov_module_constants_t *constants, size_t n_qstr, size_t n_obj) {
    // Rounded up to a multiple of the object size, so the object table that follows in the same
    // block is aligned. The mask works only for a power of two.
    size_t qstr_bytes = (n_qstr * sizeof(qstr_short_t) + sizeof(ov_obj_t) - 1) & ~(sizeof(ov_obj_t) - 1);
    // The object table holds pointers, so the block is scanned by the collector.
    uint8_t *block = static_cast<uint8_t *>(m_malloc0(qstr_bytes + n_obj * sizeof(ov_obj_t)));
    constants->qstr_table = reinterpret_cast<qstr_short_t *>(block);
    constants->obj_table = reinterpret_cast<ov_obj_t *>(block + qstr_bytes);
}

// ---- the disassembler ----------------------------------------------------------

static void print_qstr_operand(const ov_print_t *print, size_t idx, const ov_module_constants_t *constants) {
    if (constants != nullptr) {
        ov_printf(print, " %q", qstr(constants->qstr_table[idx]));
    } else {
        ov_printf(print, " q#%u", unsigned(idx));
    }
}

// Returns the instruction's full length, which ov_bc_print_code adds to reach the next one.
size_t ov_bc_print_opcode(const ov_print_t *print, const uint8_t *code_start, const uint8_t *ip,
                          const ov_module_constants_t *constants) {
    const uint8_t op = ip[0];
    const ov_bc_byte_info_t &info = ov_bc_byte_table.b[op];
    const uint8_t *p = ip + 1;
    ov_printf(print, "  %04u ", unsigned(ip - code_start));
    if (info.name == nullptr) {
        ov_printf(print, "INVALID 0x%02x\n", unsigned(op));
        return ov_bc_opcode_size(ip);
    }
    ov_print_str(print, info.name);
    switch (info.arg) {
        case OV_BC_ARG_NONE:
            // Runs from 0x70 on carry their argument in the opcode byte.
            if (info.first == OV_BC_LOAD_CONST_SMALL_INT_MULTI) {
                // The value is biased by 0x80, so byte 0x85 prints 5 and 0x7f prints -1.
                ov_printf(print, " %d", int(op) - 0x80);
            } else if (info.first >= OV_BC_LOAD_CONST_SMALL_INT_MULTI) {
                ov_printf(print, " %u", unsigned(op - info.first));
            }
            break;
        case OV_BC_ARG_QSTR:
            print_qstr_operand(print, ov_bc_decode_uint(&p), constants);
            break;
        case OV_BC_ARG_UINT:
            ov_printf(print, " %u", unsigned(ov_bc_decode_uint(&p)));
            break;
        case OV_BC_ARG_INT:
            ov_printf(print, " %d", int(ov_bc_decode_sint(&p)));
            break;
        case OV_BC_ARG_CONST:
            ov_printf(print, " c#%u", unsigned(ov_bc_decode_uint(&p)));
            break;
        case OV_BC_ARG_CHILD:
            ov_printf(print, " child#%u", unsigned(ov_bc_decode_uint(&p)));
            break;
        case OV_BC_ARG_SJUMP:
        case OV_BC_ARG_UJUMP: {
            ov_int_t offset = ov_bc_decode_jump(&p, info.arg == OV_BC_ARG_SJUMP);
            // The decoder has moved p past the operand, and the jump counts from there, before any
            // extra byte. With p at offset 12, a jump of -5 prints 7.
            ov_printf(print, " %u", unsigned(p - code_start + offset));
            break;
        }
    }
    // The extra byte comes after the operand; p must step over it or the returned length would be
    // short.
    if (info.extra) {
        ov_printf(print, " %u", unsigned(*p++));
    }
    ov_print_str(print, "\n");
    return size_t(p - ip);
}

void ov_bc_print_code(const ov_print_t *print, const uint8_t *fun_data, size_t fun_data_len,
                      const ov_module_constants_t *constants) {
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(fun_data, &pre);
    ov_printf(print, "n_state %u n_exc_stack %u flags 0x%02x n_pos_args %u n_kwonly_args %u n_def_pos_args %u\n",
              unsigned(pre.sig.n_state), unsigned(pre.sig.n_exc_stack), unsigned(pre.sig.scope_flags),
              unsigned(pre.sig.n_pos_args), unsigned(pre.sig.n_kwonly_args), unsigned(pre.sig.n_def_pos_args));
    ov_print_str(print, "name");
    print_qstr_operand(print, pre.qstr_block_name_idx, constants);
    ov_print_str(print, "\nargs");
    const uint8_t *p = pre.arg_names;
    for (size_t i = pre.sig.n_pos_args + pre.sig.n_kwonly_args; i > 0; --i) {
        print_qstr_operand(print, ov_bc_decode_uint(&p), constants);
    }
    ov_print_str(print, "\ncells");
    // The cell entries lie between the line table and the first opcode, one plain byte each, so
    // their count is the distance between the two.
    for (const uint8_t *c = pre.line_info_top; c < pre.opcodes; ++c) {
        ov_printf(print, " %u", unsigned(*c));
    }
    ov_print_str(print, "\n");
    // The offsets at which a new line starts, as the decoder sees them.
    size_t offset = 0;
    size_t line = 1;
    // Undoes ov_bc_encode_line_entry and sums the steps: 0x1f 0x49 prints bc=31 line=1, then bc=40
    // line=3. An entry that advances no line is printed too.
    for (const uint8_t *li = pre.line_info; li < pre.line_info_top;) {
        size_t b, l;
        if ((*li & 0x80) == 0) {
            b = *li & 0x1f;
            l = (*li >> 5) & 3;
            li += 1;
        } else {
            b = *li & 0xf;
            l = (size_t(*li & 0x70) << 4) | li[1];
            li += 2;
        }
        offset += b;
        line += l;
        ov_printf(print, "  bc=%u line=%u\n", unsigned(offset), unsigned(line));
    }
    // fun_data_len covers the prelude as well, so the end is counted from fun_data and not from
    // the opcodes.
    const uint8_t *end = fun_data + fun_data_len;
    for (const uint8_t *ip = pre.opcodes; ip < end;) {
        ip += ov_bc_print_opcode(print, pre.opcodes, ip, constants);
    }
}

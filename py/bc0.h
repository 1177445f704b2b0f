// py/bc0.h: the opcode numbering of the bytecode.
//
// OV_BC_OPCODE_LIST walks all 256 byte values in order, as runs: OP(name,
// value, count, arg, extra, stack) is an opcode (count > 1 for the "multi"
// opcodes that carry their argument in the byte itself) and GAP(value, count)
// a run of bytes that are not opcodes. Everything else here (the enum, the
// per-byte information table, the stack effects the emitter uses, the names
// of the disassembler and the interpreter's dispatch table) is expanded from
// that one list, and the static_asserts below pin the values, since they are
// stored in precompiled files.
//
//   arg    the operand after the opcode byte: NONE, QSTR (qstr-table index),
//          UINT, INT (signed small integer), CONST (object-table index), CHILD
//          (child code-unit index), all variable-length; SJUMP/UJUMP a signed
//          or forward-only jump offset of 1 or 2 bytes.
//   extra  1 when one raw byte follows the operand.
//   stack  the change in value-stack depth, or OV_BC_STACK_VARIES when it
//          depends on the operand (the emitter computes those itself).
//
// The interpreter builds its 256-entry computed-goto table like this:
//   #define ENTRY(name, value, count, arg, extra, stack) OV_BC_REPEAT(count, &&entry_##name)
//   #define NO_ENTRY(value, count) OV_BC_REPEAT(count, &&entry_invalid)
//   static const void *const dispatch[256] = {OV_BC_OPCODE_LIST(ENTRY, NO_ENTRY)};
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int8_t OV_BC_STACK_VARIES = -128;

// clang-format off
#define OV_BC_OPCODE_LIST(OP, GAP)                                              \
    GAP(0x00, 16)                                                               \
    OP(LOAD_CONST_STRING,          0x10,  1, QSTR,  0, +1)                      \
    OP(LOAD_NAME,                  0x11,  1, QSTR,  0, +1)                      \
    OP(LOAD_GLOBAL,                0x12,  1, QSTR,  0, +1)                      \
    OP(LOAD_ATTR,                  0x13,  1, QSTR,  0, 0)                       \
    OP(LOAD_METHOD,                0x14,  1, QSTR,  0, +1)                      \
    OP(LOAD_SUPER_METHOD,          0x15,  1, QSTR,  0, -1)                      \
    OP(STORE_NAME,                 0x16,  1, QSTR,  0, -1)                      \
    OP(STORE_GLOBAL,               0x17,  1, QSTR,  0, -1)                      \
    OP(STORE_ATTR,                 0x18,  1, QSTR,  0, -2)                      \
    OP(DELETE_NAME,                0x19,  1, QSTR,  0, 0)                       \
    OP(DELETE_GLOBAL,              0x1A,  1, QSTR,  0, 0)                       \
    OP(IMPORT_NAME,                0x1B,  1, QSTR,  0, -1)                      \
    OP(IMPORT_FROM,                0x1C,  1, QSTR,  0, +1)                      \
    GAP(0x1D, 3)                                                                \
    OP(MAKE_CLOSURE,               0x20,  1, CHILD, 1, OV_BC_STACK_VARIES)      \
    OP(MAKE_CLOSURE_DEFARGS,       0x21,  1, CHILD, 1, OV_BC_STACK_VARIES)      \
    OP(LOAD_CONST_SMALL_INT,       0x22,  1, INT,   0, +1)                      \
    OP(LOAD_CONST_OBJ,             0x23,  1, CONST, 0, +1)                      \
    OP(LOAD_FAST_N,                0x24,  1, UINT,  0, +1)                      \
    OP(LOAD_DEREF,                 0x25,  1, UINT,  0, +1)                      \
    OP(STORE_FAST_N,               0x26,  1, UINT,  0, -1)                      \
    OP(STORE_DEREF,                0x27,  1, UINT,  0, -1)                      \
    OP(DELETE_FAST,                0x28,  1, UINT,  0, 0)                       \
    OP(DELETE_DEREF,               0x29,  1, UINT,  0, 0)                       \
    OP(BUILD_TUPLE,                0x2A,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(BUILD_LIST,                 0x2B,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(BUILD_MAP,                  0x2C,  1, UINT,  0, +1)                      \
    OP(BUILD_SET,                  0x2D,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(BUILD_SLICE,                0x2E,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(STORE_COMP,                 0x2F,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(UNPACK_SEQUENCE,            0x30,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(UNPACK_EX,                  0x31,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(MAKE_FUNCTION,              0x32,  1, CHILD, 0, +1)                      \
    OP(MAKE_FUNCTION_DEFARGS,      0x33,  1, CHILD, 0, -1)                      \
    OP(CALL_FUNCTION,              0x34,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(CALL_FUNCTION_VAR_KW,       0x35,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(CALL_METHOD,                0x36,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    OP(CALL_METHOD_VAR_KW,         0x37,  1, UINT,  0, OV_BC_STACK_VARIES)      \
    GAP(0x38, 8)                                                                \
    OP(UNWIND_JUMP,                0x40,  1, SJUMP, 1, 0)                       \
    GAP(0x41, 1)                                                                \
    OP(JUMP,                       0x42,  1, SJUMP, 0, 0)                       \
    OP(POP_JUMP_IF_TRUE,           0x43,  1, SJUMP, 0, -1)                      \
    OP(POP_JUMP_IF_FALSE,          0x44,  1, SJUMP, 0, -1)                      \
    OP(JUMP_IF_TRUE_OR_POP,        0x45,  1, UJUMP, 0, -1)                      \
    OP(JUMP_IF_FALSE_OR_POP,       0x46,  1, UJUMP, 0, -1)                      \
    OP(SETUP_WITH,                 0x47,  1, UJUMP, 0, +2)                      \
    OP(SETUP_EXCEPT,               0x48,  1, UJUMP, 0, 0)                       \
    OP(SETUP_FINALLY,              0x49,  1, UJUMP, 0, 0)                       \
    OP(POP_EXCEPT_JUMP,            0x4A,  1, UJUMP, 0, 0)                       \
    OP(FOR_ITER,                   0x4B,  1, UJUMP, 0, +1)                      \
    GAP(0x4C, 4)                                                                \
    OP(LOAD_CONST_FALSE,           0x50,  1, NONE,  0, +1)                      \
    OP(LOAD_CONST_NONE,            0x51,  1, NONE,  0, +1)                      \
    OP(LOAD_CONST_TRUE,            0x52,  1, NONE,  0, +1)                      \
    OP(LOAD_NULL,                  0x53,  1, NONE,  0, +1)                      \
    OP(LOAD_BUILD_CLASS,           0x54,  1, NONE,  0, +1)                      \
    OP(LOAD_SUBSCR,                0x55,  1, NONE,  0, -1)                      \
    OP(STORE_SUBSCR,               0x56,  1, NONE,  0, -3)                      \
    OP(DUP_TOP,                    0x57,  1, NONE,  0, +1)                      \
    OP(DUP_TOP_TWO,                0x58,  1, NONE,  0, +2)                      \
    OP(POP_TOP,                    0x59,  1, NONE,  0, -1)                      \
    OP(ROT_TWO,                    0x5A,  1, NONE,  0, 0)                       \
    OP(ROT_THREE,                  0x5B,  1, NONE,  0, 0)                       \
    OP(WITH_CLEANUP,               0x5C,  1, NONE,  0, OV_BC_STACK_VARIES)      \
    OP(END_FINALLY,                0x5D,  1, NONE,  0, -1)                      \
    OP(GET_ITER,                   0x5E,  1, NONE,  0, 0)                       \
    OP(GET_ITER_STACK,             0x5F,  1, NONE,  0, +3)                      \
    GAP(0x60, 2)                                                                \
    OP(STORE_MAP,                  0x62,  1, NONE,  0, -2)                      \
    OP(RETURN_VALUE,               0x63,  1, NONE,  0, -1)                      \
    OP(RAISE_LAST,                 0x64,  1, NONE,  0, 0)                       \
    OP(RAISE_OBJ,                  0x65,  1, NONE,  0, -1)                      \
    OP(RAISE_FROM,                 0x66,  1, NONE,  0, -2)                      \
    OP(YIELD_VALUE,                0x67,  1, NONE,  0, 0)                       \
    OP(YIELD_FROM,                 0x68,  1, NONE,  0, -1)                      \
    OP(IMPORT_STAR,                0x69,  1, NONE,  0, -1)                      \
    GAP(0x6A, 6)                                                                \
    OP(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, NONE,  0, +1)                      \
    OP(LOAD_FAST_MULTI,            0xB0, 16, NONE,  0, +1)                      \
    OP(STORE_FAST_MULTI,           0xC0, 16, NONE,  0, -1)                      \
    OP(UNARY_OP_MULTI,             0xD0,  4, NONE,  0, 0)                       \
    GAP(0xD4, 3)                                                                \
    OP(BINARY_OP_MULTI,            0xD7, 35, NONE,  0, -1)                      \
    GAP(0xFA, 6)
// clang-format on

// Repeats `x,` n times, for the run lengths the list uses.
#define OV_BC_REPEAT(n, x) OV_BC_REPEAT_##n(x)
#define OV_BC_REPEAT_1(x) x,
#define OV_BC_REPEAT_2(x) OV_BC_REPEAT_1(x) OV_BC_REPEAT_1(x)
#define OV_BC_REPEAT_3(x) OV_BC_REPEAT_2(x) OV_BC_REPEAT_1(x)
#define OV_BC_REPEAT_4(x) OV_BC_REPEAT_2(x) OV_BC_REPEAT_2(x)
#define OV_BC_REPEAT_6(x) OV_BC_REPEAT_4(x) OV_BC_REPEAT_2(x)
#define OV_BC_REPEAT_8(x) OV_BC_REPEAT_4(x) OV_BC_REPEAT_4(x)
#define OV_BC_REPEAT_16(x) OV_BC_REPEAT_8(x) OV_BC_REPEAT_8(x)
#define OV_BC_REPEAT_32(x) OV_BC_REPEAT_16(x) OV_BC_REPEAT_16(x)
#define OV_BC_REPEAT_35(x) OV_BC_REPEAT_32(x) OV_BC_REPEAT_3(x)
#define OV_BC_REPEAT_64(x) OV_BC_REPEAT_32(x) OV_BC_REPEAT_32(x)

enum ov_bc_opcode_t : uint8_t {
#define OV_BC_X_OP(name, value, count, arg, extra, stack) OV_BC_##name = value,
#define OV_BC_X_GAP(value, count)
    OV_BC_OPCODE_LIST(OV_BC_X_OP, OV_BC_X_GAP)
#undef OV_BC_X_OP
#undef OV_BC_X_GAP
};

// Operand kinds.
enum ov_bc_arg_t : uint8_t {
    OV_BC_ARG_NONE,
    OV_BC_ARG_QSTR,
    OV_BC_ARG_UINT,
    OV_BC_ARG_INT,
    OV_BC_ARG_CONST,
    OV_BC_ARG_CHILD,
    OV_BC_ARG_SJUMP,
    OV_BC_ARG_UJUMP,
};

// What the list says about one byte value.
struct ov_bc_byte_info_t {
    const char *name;  // null: not an opcode
    uint8_t first;     // the first byte of the run (the opcode's base value)
    ov_bc_arg_t arg;
    uint8_t extra;
    int8_t stack;
};
struct ov_bc_byte_table_t {
    ov_bc_byte_info_t b[256];
};

consteval ov_bc_byte_table_t ov_bc_build_byte_table() {
    ov_bc_byte_table_t t{};
    unsigned next = 0;
#define OV_BC_X_OP(op_name, value, count, op_arg, op_extra, op_stack) \
    for (unsigned i = 0; i < (count); ++i) {                          \
        t.b[next + i] = {#op_name, uint8_t(next), OV_BC_ARG_##op_arg, (op_extra), int8_t(op_stack)}; \
    }                                                                 \
    next += (count);
#define OV_BC_X_GAP(value, count)                                     \
    for (unsigned i = 0; i < (count); ++i) {                          \
        t.b[next + i] = {nullptr, uint8_t(next), OV_BC_ARG_NONE, 0, 0}; \
    }                                                                 \
    next += (count);
    OV_BC_OPCODE_LIST(OV_BC_X_OP, OV_BC_X_GAP)
#undef OV_BC_X_OP
#undef OV_BC_X_GAP
    return t;
}
inline constexpr ov_bc_byte_table_t ov_bc_byte_table = ov_bc_build_byte_table();

// Every run starts where the previous one ended and the runs cover 0..255.
consteval bool ov_bc_list_is_contiguous() {
    unsigned next = 0;
    bool ok = true;
#define OV_BC_X_OP(name, value, count, arg, extra, stack) \
    ok = ok && (value) == next;                           \
    next += (count);
#define OV_BC_X_GAP(value, count) \
    ok = ok && (value) == next;   \
    next += (count);
    OV_BC_OPCODE_LIST(OV_BC_X_OP, OV_BC_X_GAP)
#undef OV_BC_X_OP
#undef OV_BC_X_GAP
    return ok && next == 256;
}
static_assert(ov_bc_list_is_contiguous(), "the opcode list must walk the byte values in order");

// Arguments carried in the opcode byte.
inline constexpr int OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16;  // byte 0x80 is the value 0
inline constexpr unsigned OV_BC_LOAD_CONST_SMALL_INT_MULTI_NUM = 64;
inline constexpr unsigned OV_BC_LOAD_FAST_MULTI_NUM = 16;
inline constexpr unsigned OV_BC_STORE_FAST_MULTI_NUM = 16;
inline constexpr unsigned OV_BC_UNARY_OP_MULTI_NUM = 4;
inline constexpr unsigned OV_BC_BINARY_OP_MULTI_NUM = 35;

// A byte value that is an opcode.
constexpr bool ov_bc_is_opcode(uint8_t b) { return ov_bc_byte_table.b[b].name != nullptr; }
// The fixed stack effect of an opcode (OV_BC_STACK_VARIES if it has none).
constexpr int ov_bc_stack_effect(uint8_t op) { return ov_bc_byte_table.b[op].stack; }
// Jumps up to POP_JUMP_IF_FALSE are signed; the later ones only go forward.
constexpr bool ov_bc_jump_is_signed(uint8_t op) { return op <= OV_BC_POP_JUMP_IF_FALSE; }

// The operand form follows from the high nibble for every byte value, which
// is what lets the interpreter and the loader size an instruction cheaply.
enum ov_bc_form_t : uint8_t {
    OV_BC_FORM_BYTE,    // no operand
    OV_BC_FORM_QSTR,    // a qstr index (variable-length)
    OV_BC_FORM_UINT,    // a variable-length integer
    OV_BC_FORM_OFFSET,  // a jump offset of 1 or 2 bytes
};
constexpr ov_bc_form_t ov_bc_form(uint8_t op) {
    switch (op >> 4) {
        case 0x1:
            return OV_BC_FORM_QSTR;
        case 0x2:
        case 0x3:
            return OV_BC_FORM_UINT;
        case 0x4:
            return OV_BC_FORM_OFFSET;
        default:
            return OV_BC_FORM_BYTE;
    }
}
constexpr bool ov_bc_has_extra_byte(uint8_t op) {
    return op == OV_BC_MAKE_CLOSURE || op == OV_BC_MAKE_CLOSURE_DEFARGS || op == OV_BC_UNWIND_JUMP;
}

consteval bool ov_bc_forms_agree_with_list() {
    for (unsigned b = 0; b < 256; ++b) {
        const ov_bc_byte_info_t &e = ov_bc_byte_table.b[b];
        if (e.name == nullptr) {
            continue;
        }
        ov_bc_form_t want = OV_BC_FORM_BYTE;
        switch (e.arg) {
            case OV_BC_ARG_NONE:
                want = OV_BC_FORM_BYTE;
                break;
            case OV_BC_ARG_QSTR:
                want = OV_BC_FORM_QSTR;
                break;
            case OV_BC_ARG_UINT:
            case OV_BC_ARG_INT:
            case OV_BC_ARG_CONST:
            case OV_BC_ARG_CHILD:
                want = OV_BC_FORM_UINT;
                break;
            case OV_BC_ARG_SJUMP:
            case OV_BC_ARG_UJUMP:
                want = OV_BC_FORM_OFFSET;
                if ((e.arg == OV_BC_ARG_SJUMP) != ov_bc_jump_is_signed(uint8_t(b))) {
                    return false;
                }
                break;
        }
        if (want != ov_bc_form(uint8_t(b)) || (e.extra != 0) != ov_bc_has_extra_byte(uint8_t(b))) {
            return false;
        }
    }
    return true;
}
static_assert(ov_bc_forms_agree_with_list(), "an opcode's operand must match its nibble's form");

// The values precompiled files depend on.
static_assert(OV_BC_LOAD_CONST_STRING == 0x10 && OV_BC_IMPORT_FROM == 0x1C);
static_assert(OV_BC_MAKE_CLOSURE == 0x20 && OV_BC_LOAD_CONST_SMALL_INT == 0x22 && OV_BC_LOAD_CONST_OBJ == 0x23);
static_assert(OV_BC_BUILD_TUPLE == 0x2A && OV_BC_BUILD_SLICE == 0x2E && OV_BC_STORE_COMP == 0x2F);
static_assert(OV_BC_UNPACK_SEQUENCE == 0x30 && OV_BC_MAKE_FUNCTION == 0x32 && OV_BC_CALL_METHOD_VAR_KW == 0x37);
static_assert(OV_BC_UNWIND_JUMP == 0x40 && OV_BC_JUMP == 0x42 && OV_BC_POP_JUMP_IF_FALSE == 0x44);
static_assert(OV_BC_JUMP_IF_TRUE_OR_POP == 0x45 && OV_BC_SETUP_WITH == 0x47 && OV_BC_FOR_ITER == 0x4B);
static_assert(OV_BC_LOAD_CONST_FALSE == 0x50 && OV_BC_WITH_CLEANUP == 0x5C && OV_BC_GET_ITER_STACK == 0x5F);
static_assert(OV_BC_STORE_MAP == 0x62 && OV_BC_RETURN_VALUE == 0x63 && OV_BC_IMPORT_STAR == 0x69);
static_assert(OV_BC_LOAD_CONST_SMALL_INT_MULTI == 0x70 && OV_BC_LOAD_FAST_MULTI == 0xB0 &&
              OV_BC_STORE_FAST_MULTI == 0xC0 && OV_BC_UNARY_OP_MULTI == 0xD0 && OV_BC_BINARY_OP_MULTI == 0xD7);
// Relations the emitter computes with.
static_assert(OV_BC_LOAD_CONST_SMALL_INT_MULTI + OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS == 0x80);
static_assert(OV_BC_LOAD_CONST_SMALL_INT_MULTI + OV_BC_LOAD_CONST_SMALL_INT_MULTI_NUM == OV_BC_LOAD_FAST_MULTI);
static_assert(OV_BC_BINARY_OP_MULTI + OV_BC_BINARY_OP_MULTI_NUM == 0xFA);
static_assert(ov_bc_byte_table.b[0xF9].first == OV_BC_BINARY_OP_MULTI && !ov_bc_is_opcode(0xFA));
static_assert(ov_bc_byte_table.b[0xD3].first == OV_BC_UNARY_OP_MULTI && !ov_bc_is_opcode(0xD4));
static_assert(OV_BC_LOAD_NAME + 1 == OV_BC_LOAD_GLOBAL && OV_BC_STORE_NAME + 1 == OV_BC_STORE_GLOBAL &&
              OV_BC_DELETE_NAME + 1 == OV_BC_DELETE_GLOBAL);
static_assert(OV_BC_CALL_FUNCTION + 1 == OV_BC_CALL_FUNCTION_VAR_KW && OV_BC_CALL_METHOD + 1 == OV_BC_CALL_METHOD_VAR_KW);
static_assert(OV_BC_RAISE_LAST + 2 == OV_BC_RAISE_FROM && OV_BC_YIELD_VALUE + 1 == OV_BC_YIELD_FROM);

// py/emitglue.h: code units, the records that tie bytecode to its children.
//
// The compiler creates one code unit per scope before emitting anything (so
// that parents can refer to their children), and fills it in the last emit
// pass; the .ovy loader creates and fills them as it reads. A function object
// may also be made from an untyped "proto fun" pointer: the two zero bytes at
// the start of a code unit tell it apart from anything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct ov_module_context_t;

// Scope flags; the low five are stored in the bytecode signature.
enum : uint16_t {
    OV_SCOPE_FLAG_GENERATOR = 0x01,
    OV_SCOPE_FLAG_VARKEYWORDS = 0x02,
    OV_SCOPE_FLAG_VARARGS = 0x04,
    OV_SCOPE_FLAG_DEFKWARGS = 0x08,
    OV_SCOPE_FLAG_ASYNC = 0x10,
    OV_SCOPE_FLAG_ALL_SIG = 0x1f,
};

enum ov_raw_code_kind_t : uint8_t {
    OV_CODE_UNUSED = 0,
    OV_CODE_RESERVED = 1,  // created, not yet filled
    OV_CODE_BYTECODE = 2,
    OV_CODE_NATIVE_PY = 3,  // 3-5 are never produced nor accepted here
    OV_CODE_NATIVE_VIPER = 4,
    OV_CODE_NATIVE_ASM = 5,
};

typedef const void *ov_proto_fun_t;

struct ov_raw_code_t {
    uint8_t proto_fun_indicator[2];  // always 0, 0
    ov_raw_code_kind_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;   // prelude and opcodes
    ov_raw_code_t **children;  // indexed by the operand of the make-function opcodes
};
static_assert(offsetof(ov_raw_code_t, kind) == 2 && offsetof(ov_raw_code_t, fun_data) == 4 &&
              sizeof(ov_raw_code_t) == 12);
static_assert(ov_record<ov_raw_code_t>);

inline bool ov_proto_fun_is_raw_code(ov_proto_fun_t proto_fun) {
    const uint8_t *p = static_cast<const uint8_t *>(proto_fun);
    return p[0] == 0 && p[1] == 0;
}

// A zeroed code unit of kind OV_CODE_RESERVED, on the heap.
ov_raw_code_t *ov_emit_glue_new_raw_code();

// Makes `rc` a bytecode unit over `code` and `children`; the generator and
// async bits come from the scope flags.
void ov_emit_glue_assign_bytecode(ov_raw_code_t *rc, const uint8_t *code, ov_raw_code_t **children,
                                  uint16_t scope_flags);

// Functions from code units. They need the function objects, so they are
// defined with them (the bytecode function, closure and generator-wrapper
// types). `def_args` is null or points at (defaults tuple or null, keyword
// defaults dict or null). For a closure, the low 8 bits of n_closed_over count
// the cells; with bit 8 set, `args` starts with the default pair.
ov_obj_t ov_make_function_from_proto_fun(ov_proto_fun_t proto_fun, const ov_module_context_t *context,
                                         const ov_obj_t *def_args);
ov_obj_t ov_make_closure_from_proto_fun(ov_proto_fun_t proto_fun, const ov_module_context_t *context,
                                        size_t n_closed_over, const ov_obj_t *args);

// py/emit.h: the bytecode emitter, and the records it shares with the compiler.
//
// The compiler walks each scope's parse tree once per pass and calls the
// ov_emit_bc_* operations directly; there is no intermediate instruction list.
// Passes:
//   scope       the emitter is called but records nothing (no stack or label
//               bookkeeping, nothing kept)
//   stack size  the maximum stack depth is found; every jump counts as long
//   code size   label offsets from the previous pass give the jump forms; the
//               output buffer is allocated with the sizes found
//   emit        writes the code; repeated until nothing moved (code only
//               shrinks from pass to pass, so this converges)
// Every write outside the emit pass, and every write of dead code (after an
// unconditional transfer, up to the next label), goes to a scratch area.
//
// The scope and identifier records are defined here because the emitter reads
// them (slots, argument counts, cells, flags); the scope helpers that build
// them belong to the compiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/qstr.h"

// ---- passes and scopes -------------------------------------------------------------

enum pass_kind_t : uint8_t {
    OV_PASS_SCOPE = 1,
    OV_PASS_STACK_SIZE = 2,
    OV_PASS_CODE_SIZE = 3,
    OV_PASS_EMIT = 4,
};

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

enum : uint16_t {
    OV_EMIT_OPT_NONE = 0,
    OV_EMIT_OPT_BYTECODE = 1,
    OV_EMIT_OPT_NATIVE_PYTHON = 2,  // 2-4 are reserved: there is no native emitter
    OV_EMIT_OPT_VIPER = 3,
    OV_EMIT_OPT_ASM = 4,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;  // the slot
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    ov_parse_node_t pn;  // the parse node of the construct
    ov_raw_code_t *raw_code;
    uint16_t simple_name;  // qstr
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;  // found by the stack-size pass
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// ---- state shared by all scopes of one compilation -----------------------------------

struct ov_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;     // children made so far by the current scope
    ov_raw_code_t **children;  // the current scope's child table
    ov_map_t qstr_map;         // qstr -> its index in the module's qstr table
    ov_obj_t const_obj_list;   // a list of the module's constants, without duplicates
};

// Sets up an empty constant list and a qstr map holding `source_file` at index 0.
void ov_emit_common_init(ov_emit_common_t *common, qstr source_file);
// The qstr's index in the module's qstr table, adding it as the next one if new.
size_t ov_emit_common_use_qstr(ov_emit_common_t *common, qstr q);
// The index of a constant equal to `o` (same type and equal; tuples item by
// item; floats also of the same sign), adding `o` if there is none.
size_t ov_emit_common_use_const_obj(ov_emit_common_t *common, ov_obj_t o);
// Fills the context's tables from the qstr map and the constant list.
void ov_emit_common_fill_constants(const ov_emit_common_t *common, ov_module_constants_t *constants);

// ---- the emitter ---------------------------------------------------------------------

// Labels are small numbers, per scope; a for loop's break label carries this
// flag so that a break also drops the loop's iterator.
inline constexpr size_t OV_EMIT_BREAK_FROM_FOR = 0x8000;

struct emit_t {
    uint8_t dummy_data[OV_BC_UINT_MAX_BYTES];  // the target of writes that are not kept
    pass_kind_t pass;
    bool suppress;  // after an unconditional transfer: dead code up to the next label
    int stack_size;
    ov_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;  // code info (prelude), then the opcodes
    bool overflow;       // a jump did not fit 15 bits, or a count its byte
    bool label_moved;    // an emit pass put a label elsewhere than the pass before
    size_t n_info;       // from the previous pass
    size_t n_cell;
    size_t code_info_start;  // where the info section starts in this pass
};

enum : uint8_t {
    OV_EMIT_IDOP_LOCAL_FAST = 0,
    OV_EMIT_IDOP_LOCAL_DEREF = 1,
};
enum : uint8_t {
    OV_EMIT_IDOP_GLOBAL_NAME = 0,
    OV_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};
enum : uint8_t {
    OV_EMIT_ATTR_LOAD = 0,
    OV_EMIT_ATTR_STORE = 1,
    OV_EMIT_ATTR_DELETE = 2,
};
enum : uint8_t {
    OV_EMIT_SUBSCR_LOAD = 0,
    OV_EMIT_SUBSCR_STORE = 1,
    OV_EMIT_SUBSCR_DELETE = 2,
};
enum : uint8_t {
    OV_EMIT_BUILD_TUPLE = 0,
    OV_EMIT_BUILD_LIST = 1,
    OV_EMIT_BUILD_MAP = 2,
    OV_EMIT_BUILD_SET = 3,
    OV_EMIT_BUILD_SLICE = 4,
};
enum : uint8_t {
    OV_EMIT_SETUP_BLOCK_WITH = 0,
    OV_EMIT_SETUP_BLOCK_EXCEPT = 1,
    OV_EMIT_SETUP_BLOCK_FINALLY = 2,
};
enum : uint8_t {
    OV_EMIT_YIELD_VALUE = 0,
    OV_EMIT_YIELD_FROM = 1,
};
enum : uint8_t {
    OV_EMIT_IMPORT_NAME = 0,
    OV_EMIT_IMPORT_FROM = 1,
    OV_EMIT_IMPORT_STAR = 2,
};

// A zeroed emitter on the heap; emit_bc_free releases it and its label table.
emit_t *emit_bc_new(ov_emit_common_t *emit_common);
// Allocates the label table for the largest scope (raises MemoryError).
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

// Resets the per-pass state and writes the prelude up to the line table.
void ov_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// Writes the cells. In the code-size pass allocates the buffer; in an emit pass
// returns false when the code changed size (emit again), raises RuntimeError
// "bytecode overflow" if a jump could not be encoded, and otherwise fills the
// scope's code unit.
bool ov_emit_bc_end_pass(emit_t *emit);
void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta);
// Lines only grow: a line not above the last one adds nothing.
void ov_emit_bc_set_source_line(emit_t *emit, size_t line);
void ov_emit_bc_label_assign(emit_t *emit, size_t label);

void ov_emit_bc_load_const_tok(emit_t *emit, ov_token_kind_t tok);  // False, None, True or ...
void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t value);
void ov_emit_bc_load_const_str(emit_t *emit, qstr q);
void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj);
void ov_emit_bc_load_null(emit_t *emit);
void ov_emit_bc_load_build_class(emit_t *emit);

// kind: OV_EMIT_IDOP_LOCAL_*
void ov_emit_bc_load_local(emit_t *emit, qstr q, size_t local_num, int kind);
void ov_emit_bc_store_local(emit_t *emit, qstr q, size_t local_num, int kind);
void ov_emit_bc_delete_local(emit_t *emit, qstr q, size_t local_num, int kind);
// kind: OV_EMIT_IDOP_GLOBAL_*
void ov_emit_bc_load_global(emit_t *emit, qstr q, int kind);
void ov_emit_bc_store_global(emit_t *emit, qstr q, int kind);
void ov_emit_bc_delete_global(emit_t *emit, qstr q, int kind);

void ov_emit_bc_load_method(emit_t *emit, qstr q, bool is_super);
void ov_emit_bc_attr(emit_t *emit, qstr q, int kind);  // OV_EMIT_ATTR_*
void ov_emit_bc_subscr(emit_t *emit, int kind);        // OV_EMIT_SUBSCR_*

void ov_emit_bc_dup_top(emit_t *emit);
void ov_emit_bc_dup_top_two(emit_t *emit);
void ov_emit_bc_pop_top(emit_t *emit);
void ov_emit_bc_rot_two(emit_t *emit);
void ov_emit_bc_rot_three(emit_t *emit);

void ov_emit_bc_jump(emit_t *emit, size_t label);
void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// Leaves except_depth exception blocks (and a for loop's iterator when the
// label carries OV_EMIT_BREAK_FROM_FOR) and jumps.
void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void ov_emit_bc_setup_block(emit_t *emit, size_t label, int kind);  // OV_EMIT_SETUP_BLOCK_*
void ov_emit_bc_with_cleanup(emit_t *emit, size_t label);
void ov_emit_bc_end_finally(emit_t *emit);
void ov_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ov_emit_bc_for_iter(emit_t *emit, size_t label);
void ov_emit_bc_for_iter_end(emit_t *emit);
void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label);

void ov_emit_bc_unary_op(emit_t *emit, ov_unary_op_t op);
// Also NOT_IN and IS_NOT, written as IN and IS followed by NOT.
void ov_emit_bc_binary_op(emit_t *emit, ov_binary_op_t op);

void ov_emit_bc_build(emit_t *emit, size_t n_args, int kind);  // OV_EMIT_BUILD_*
void ov_emit_bc_store_map(emit_t *emit);
// kind: the comprehension's scope kind (list, dict or set); collection_index:
// the collection's distance from the top of the stack.
void ov_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_index);
void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);

// `scope` is the new function's scope: its code unit becomes the next child.
void ov_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void ov_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
// star_flags non-zero: the star-position mask is on the stack (the VAR_KW form).
void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);

void ov_emit_bc_return_value(emit_t *emit);
void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args);  // 0, 1 or 2
void ov_emit_bc_yield(emit_t *emit, int kind);                // OV_EMIT_YIELD_*
void ov_emit_bc_start_except_handler(emit_t *emit);
void ov_emit_bc_end_except_handler(emit_t *emit);
void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block,
                                         size_t label_ret_unwind_jump);
void ov_emit_bc_import(emit_t *emit, qstr q, int kind);  // OV_EMIT_IMPORT_*

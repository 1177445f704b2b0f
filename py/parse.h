// py/parse.h: the parse tree.
//
// A parse node is one machine word. Its low bits say what it is:
//   0                 null: an absent optional part
//   xxxx...xxx1       small int, value = (intptr_t)pn >> 1 (the small-int object's bits)
//   xxxx...x0010      identifier, qstr = pn >> 4
//   xxxx...x0110      interned string, qstr = pn >> 4 (the qstr object's bits)
//   xxxx...x1010      token, kind = pn >> 4
//   xxxx...xxx00      pointer to a struct node
// A struct node records the grammar rule that made it, its source line and its
// children. A const_object node has one "child" that is an object word (a
// float, an int object, a long str, bytes, a tuple of constants).
//
// Struct nodes live in chunks of the collected heap, linked from the tree, so
// the objects in const_object nodes stay alive as long as the tree. The
// compiler frees the chunks with ov_parse_tree_clear when it is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/ovconfig.h"

struct ov_lexer_t;

#ifndef ORVANE_ALLOC_PARSE_RULE_INIT
#define ORVANE_ALLOC_PARSE_RULE_INIT (64)
#endif
#ifndef ORVANE_ALLOC_PARSE_RULE_INC
#define ORVANE_ALLOC_PARSE_RULE_INC (16)
#endif
#ifndef ORVANE_ALLOC_PARSE_RESULT_INIT
#define ORVANE_ALLOC_PARSE_RESULT_INIT (32)
#endif
#ifndef ORVANE_ALLOC_PARSE_RESULT_INC
#define ORVANE_ALLOC_PARSE_RESULT_INC (16)
#endif
#ifndef ORVANE_ALLOC_PARSE_INTERN_STRING_LEN
#define ORVANE_ALLOC_PARSE_INTERN_STRING_LEN (10)
#endif
#ifndef ORVANE_ALLOC_PARSE_CHUNK_INIT
#define ORVANE_ALLOC_PARSE_CHUNK_INIT (16)
#endif
inline constexpr size_t ov_cfg_alloc_parse_rule_init = ORVANE_ALLOC_PARSE_RULE_INIT;
inline constexpr size_t ov_cfg_alloc_parse_rule_inc = ORVANE_ALLOC_PARSE_RULE_INC;
inline constexpr size_t ov_cfg_alloc_parse_result_init = ORVANE_ALLOC_PARSE_RESULT_INIT;
inline constexpr size_t ov_cfg_alloc_parse_result_inc = ORVANE_ALLOC_PARSE_RESULT_INC;
// Longer string literals are interned only if the text is interned already.
inline constexpr size_t ov_cfg_alloc_parse_intern_string_len = ORVANE_ALLOC_PARSE_INTERN_STRING_LEN;
inline constexpr size_t ov_cfg_alloc_parse_chunk_init = ORVANE_ALLOC_PARSE_CHUNK_INIT;

// ---- rule ids -----------------------------------------------------------------

// OV_RULE_<name> for every line of py/grammar.def, numbered by position.
enum ov_parse_rule_id_t : uint8_t {
#define DEF_RULE(id, name, kind, ...) OV_RULE_##name,
#include "py/grammar.def"
#undef DEF_RULE
    OV_RULE_NUM
};
// The ids are part of the tree format: each line states its own number.
#define DEF_RULE(id, name, kind, ...) static_assert(OV_RULE_##name == (id), "grammar rule " #name " moved");
#include "py/grammar.def"
#undef DEF_RULE
static_assert(OV_RULE_NUM == 176);
static_assert(OV_RULE_const_object == 58 && OV_RULE_generic_colon_test == 59 && OV_RULE_generic_equal_test == 60);

// The name of a rule ("expr_stmt"), for diagnostics and tests.
const char *ov_parse_rule_name(size_t rule_id);

// ---- nodes --------------------------------------------------------------------

typedef uintptr_t ov_parse_node_t;

inline constexpr ov_parse_node_t OV_PARSE_NODE_NULL = 0;
// Leaf kinds (the low 4 bits; any odd word is a small int).
inline constexpr uintptr_t OV_PARSE_NODE_SMALL_INT = 0x1;
inline constexpr uintptr_t OV_PARSE_NODE_ID = 0x02;
inline constexpr uintptr_t OV_PARSE_NODE_STRING = 0x06;
inline constexpr uintptr_t OV_PARSE_NODE_TOKEN = 0x0a;

struct ov_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule id in bits 0-7, child count in bits 8-31
    ov_parse_node_t nodes[];
};
static_assert(sizeof(ov_parse_node_struct_t) == 8 && sizeof(ov_parse_node_t) == sizeof(ov_obj_t));

constexpr bool ov_parse_node_is_null(ov_parse_node_t pn) { return pn == OV_PARSE_NODE_NULL; }
constexpr bool ov_parse_node_is_leaf(ov_parse_node_t pn) { return (pn & 3) != 0; }
constexpr bool ov_parse_node_is_struct(ov_parse_node_t pn) { return pn != OV_PARSE_NODE_NULL && (pn & 3) == 0; }
constexpr bool ov_parse_node_is_small_int(ov_parse_node_t pn) { return (pn & 1) != 0; }
constexpr bool ov_parse_node_is_id(ov_parse_node_t pn) { return (pn & 0x0f) == OV_PARSE_NODE_ID; }
constexpr bool ov_parse_node_is_string(ov_parse_node_t pn) { return (pn & 0x0f) == OV_PARSE_NODE_STRING; }
constexpr bool ov_parse_node_is_token(ov_parse_node_t pn) { return (pn & 0x0f) == OV_PARSE_NODE_TOKEN; }
constexpr bool ov_parse_node_is_token_kind(ov_parse_node_t pn, size_t tok_kind) {
    return pn == (OV_PARSE_NODE_TOKEN | (uintptr_t(tok_kind) << 4));
}

// The kind of a leaf: OV_PARSE_NODE_SMALL_INT, _ID, _STRING or _TOKEN.
constexpr uintptr_t ov_parse_node_leaf_kind(ov_parse_node_t pn) {
    return (pn & 1) != 0 ? OV_PARSE_NODE_SMALL_INT : (pn & 0x0f);
}
// The qstr of an identifier or string leaf, the kind of a token leaf.
constexpr uintptr_t ov_parse_node_leaf_arg(ov_parse_node_t pn) { return pn >> 4; }
constexpr ov_int_t ov_parse_node_leaf_small_int(ov_parse_node_t pn) { return ov_int_t(pn) >> 1; }

constexpr ov_parse_node_t ov_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) { return kind | (arg << 4); }
// n must satisfy ov_small_int_fits.
constexpr ov_parse_node_t ov_parse_node_new_small_int(ov_int_t n) { return (uintptr_t(n) << 1) | 1; }
static_assert(ov_parse_node_new_small_int(-5) == ov_obj_word(ov_obj_new_small_int(-5)));
static_assert(ov_parse_node_new_leaf(OV_PARSE_NODE_STRING, 77) == ov_obj_word(ov_obj_new_qstr(77)));

inline ov_parse_node_struct_t *ov_parse_node_to_struct(ov_parse_node_t pn) {
    return reinterpret_cast<ov_parse_node_struct_t *>(pn);
}
inline ov_parse_node_t ov_parse_node_from_struct(const ov_parse_node_struct_t *pns) {
    return reinterpret_cast<ov_parse_node_t>(pns);
}
inline size_t ov_parse_node_struct_kind(const ov_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
inline size_t ov_parse_node_struct_num_nodes(const ov_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
// The rule id of a struct node (pn must be one).
inline size_t ov_parse_node_get_kind(ov_parse_node_t pn) {
    return ov_parse_node_struct_kind(ov_parse_node_to_struct(pn));
}
inline bool ov_parse_node_is_struct_kind(ov_parse_node_t pn, size_t rule_id) {
    return ov_parse_node_is_struct(pn) && ov_parse_node_get_kind(pn) == rule_id;
}
// The object held by a const_object node.
inline ov_obj_t ov_parse_node_extract_const_object(const ov_parse_node_struct_t *pns) {
    return ov_obj_from_word(uint32_t(pns->nodes[0]));
}

// A constant: a small int, an interned string, one of the tokens ..., False,
// None, True, a const_object node, or () (an atom_paren node whose child is null).
bool ov_parse_node_is_const(ov_parse_node_t pn);
// The value of a constant node (pn must be one).
ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn);
// A constant whose truth value is false / true.
bool ov_parse_node_is_const_false(ov_parse_node_t pn);
bool ov_parse_node_is_const_true(ov_parse_node_t pn);
// The elements of *pn seen as a list of rule `pn_kind`: none for a null node,
// the children of a struct node of that rule, else *pn itself as the only one.
size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes);

// ---- trees --------------------------------------------------------------------

// A block of struct nodes. While it is the parser's current chunk, the second
// word counts the bytes used; once retired it links to the next older chunk.
struct ov_parse_chunk_t {
    size_t alloc;  // capacity of data in bytes
    union {
        size_t used;
        ov_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};
static_assert(sizeof(ov_parse_chunk_t) == 8);

struct ov_parse_tree_t {
    ov_parse_node_t root;
    ov_parse_chunk_t *chunk;  // newest first
};

enum ov_parse_input_kind_t : uint8_t {
    OV_PARSE_SINGLE_INPUT = 0,  // one interactive statement
    OV_PARSE_FILE_INPUT = 1,    // a module
    OV_PARSE_EVAL_INPUT = 2,    // an expression
};

// Parses everything the lexer gives. Takes over the lexer and frees it on
// every path, also when raising. Raises SyntaxError or IndentationError (with
// a traceback entry at the offending token's line) and MemoryError.
ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind);
// Frees every chunk of the tree; its nodes must not be used afterwards.
void ov_parse_tree_clear(ov_parse_tree_t *tree);

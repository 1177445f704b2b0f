// py/parse.cpp: tokens to the parse tree.
//
// A table-driven recursive-descent parser that never recurses on the C stack:
// pending rules (with the argument to continue at) wait on a rule stack, and
// finished parse nodes on a result stack. Every rule is one line of
// py/grammar.def, expanded here into three constant tables: an action byte per
// rule, the arguments of all rules in one array, and each rule's offset into it.
//
// While building nodes the parser already simplifies the tree: redundant
// parentheses go, constant arithmetic and logic is folded, const() names are
// substituted, all-constant tuples become tuple objects and statements that are
// bare constants (doc strings) are dropped.
#include "py/parse.h"

#include <cassert>

#include "py/lexer.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// The runtime's generic binary operator (with the small-int fast paths, the
// type slots and the reflected fallbacks).
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);

// Reaching one of these in a constant expression fails the build.
void ov_grammar_offset_out_of_range();
void ov_grammar_rule_malformed();

namespace {

// ---- the grammar tables ---------------------------------------------------------

// Action byte of a rule: bits 0-3 the argument count (for lists: which list),
// bits 4-5 the kind, then two flags.
constexpr uint8_t RULE_ACT_ARG_MASK = 0x0f;
constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
constexpr uint8_t RULE_ACT_ALLOW_IDENT = 0x40;
constexpr uint8_t RULE_ACT_ADD_BLANK = 0x80;
constexpr uint8_t RULE_ACT_OR = 0x10;
constexpr uint8_t RULE_ACT_AND = 0x20;
constexpr uint8_t RULE_ACT_LIST = 0x30;

// A rule argument: bits 12-15 what it is, bits 0-11 the token kind or rule id.
constexpr uint16_t RULE_ARG_KIND_MASK = 0xf000;
constexpr uint16_t RULE_ARG_ARG_MASK = 0x0fff;
constexpr uint16_t RULE_ARG_TOK = 0x1000;
constexpr uint16_t RULE_ARG_RULE = 0x2000;
constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

// The kind words of the grammar lines.
namespace grammar_kind {
inline constexpr uint8_t AND = RULE_ACT_AND;
inline constexpr uint8_t AND_IDENT = RULE_ACT_AND | RULE_ACT_ALLOW_IDENT;
inline constexpr uint8_t AND_BLANK = RULE_ACT_AND | RULE_ACT_ADD_BLANK;
inline constexpr uint8_t OR = RULE_ACT_OR;
inline constexpr uint8_t LIST = RULE_ACT_LIST | 1;           // item (sep item)*
inline constexpr uint8_t ONE_OR_MORE = RULE_ACT_LIST | 2;    // item item*
inline constexpr uint8_t LIST_WITH_END = RULE_ACT_LIST | 3;  // item (sep item)* [sep]
inline constexpr uint8_t NONE = 0;
}  // namespace grammar_kind

template <class... A>
consteval uint8_t count_args(A...) {
    return uint8_t(sizeof...(A));
}

consteval uint8_t make_act(uint8_t kind, uint8_t n_args) {
    return (kind & RULE_ACT_KIND_MASK) == RULE_ACT_LIST ? kind : uint8_t(kind | n_args);
}

#define tok(t) uint16_t(RULE_ARG_TOK | OV_TOKEN_##t)
#define rule(r) uint16_t(RULE_ARG_RULE | OV_RULE_##r)
#define opt_rule(r) uint16_t(RULE_ARG_OPT_RULE | OV_RULE_##r)

constexpr uint8_t rule_act_table[] = {
#define DEF_RULE(id, name, kind, ...) make_act(grammar_kind::kind, count_args(__VA_ARGS__)),
#include "py/grammar.def"
#undef DEF_RULE
};

constexpr uint16_t rule_arg_combined_table[] = {
#define DEF_RULE(id, name, kind, ...) __VA_OPT__(__VA_ARGS__, )
#include "py/grammar.def"
#undef DEF_RULE
};

constexpr uint8_t rule_arg_count[] = {
#define DEF_RULE(id, name, kind, ...) count_args(__VA_ARGS__),
#include "py/grammar.def"
#undef DEF_RULE
};

#undef tok
#undef rule
#undef opt_rule

static_assert(sizeof(rule_act_table) == OV_RULE_NUM && sizeof(rule_arg_count) == OV_RULE_NUM);

// The offsets fit a byte each because the rules from this one on add 256.
constexpr size_t FIRST_RULE_WITH_OFFSET_ABOVE_255 = 100;

struct rule_arg_offsets_t {
    uint8_t offset[OV_RULE_NUM];
};

consteval rule_arg_offsets_t make_rule_arg_offsets() {
    rule_arg_offsets_t t{};
    size_t off = 0;
    for (size_t r = 0; r < OV_RULE_NUM; ++r) {
        size_t stored = r >= FIRST_RULE_WITH_OFFSET_ABOVE_255 ? off - 256 : off;
        if (stored > 255) {
            ov_grammar_offset_out_of_range();
        }
        t.offset[r] = uint8_t(stored);
        off += rule_arg_count[r];
    }
    if (off != sizeof(rule_arg_combined_table) / sizeof(rule_arg_combined_table[0])) {
        ov_grammar_rule_malformed();
    }
    return t;
}

constexpr rule_arg_offsets_t rule_arg_offset_table = make_rule_arg_offsets();

// Every rule is well formed: at most 15 arguments; lists have one (one or
// more) or two (item, separator) arguments, none optional; an or-rule has only
// mandatory alternatives; rules refer to rules that exist.
consteval bool grammar_is_well_formed() {
    size_t off = 0;
    for (size_t r = 0; r < OV_RULE_NUM; ++r) {
        uint8_t act = rule_act_table[r];
        size_t n = rule_arg_count[r];
        if (n > RULE_ACT_ARG_MASK) {
            return false;
        }
        uint8_t kind = act & RULE_ACT_KIND_MASK;
        if (kind == RULE_ACT_LIST && n != ((act & RULE_ACT_ARG_MASK) == 2 ? 1 : 2)) {
            return false;
        }
        if (kind == 0 && (r != OV_RULE_const_object || n != 0)) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            uint16_t arg = rule_arg_combined_table[off + i];
            uint16_t arg_kind = arg & RULE_ARG_KIND_MASK;
            if (arg_kind == RULE_ARG_OPT_RULE && kind != RULE_ACT_AND) {
                return false;
            }
            if (arg_kind != RULE_ARG_TOK && (arg & RULE_ARG_ARG_MASK) >= OV_RULE_NUM) {
                return false;
            }
        }
        off += n;
    }
    return true;
}
static_assert(grammar_is_well_formed());
static_assert(rule_act_table[OV_RULE_atom] == (RULE_ACT_OR | 12) &&
              rule_act_table[OV_RULE_funcdef] == (RULE_ACT_AND | RULE_ACT_ADD_BLANK | 8) &&
              rule_act_table[OV_RULE_testlist_comp_3c] == (RULE_ACT_LIST | 3));

constinit const char *const rule_name_table[] = {
#define DEF_RULE(id, name, kind, ...) #name,
#include "py/grammar.def"
#undef DEF_RULE
};

const uint16_t *get_rule_arg(size_t rule_id) {
    size_t off = rule_arg_offset_table.offset[rule_id];
    if (rule_id >= FIRST_RULE_WITH_OFFSET_ABOVE_255) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// Binary operator numbers follow the token kinds of the operators.
constexpr size_t OP_TOKEN_TO_BINARY_OP = 36;
static_assert(OV_TOKEN_OP_DBL_LESS - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_LSHIFT &&
              OV_TOKEN_OP_DBL_MORE - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_RSHIFT &&
              OV_TOKEN_OP_PLUS - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_ADD &&
              OV_TOKEN_OP_MINUS - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_SUBTRACT &&
              OV_TOKEN_OP_STAR - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_MULTIPLY &&
              OV_TOKEN_OP_AT - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_MAT_MULTIPLY &&
              OV_TOKEN_OP_DBL_SLASH - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_FLOOR_DIVIDE &&
              OV_TOKEN_OP_SLASH - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_TRUE_DIVIDE &&
              OV_TOKEN_OP_PERCENT - OP_TOKEN_TO_BINARY_OP == OV_BINARY_OP_MODULO);

// Modules whose integer and float attributes are folded where the source
// spells name.attr (a dotted name that would otherwise be looked up at run
// time). The errno module joins once it exists; a null key ends the table.
constinit const ov_rom_map_elem_t const_module_table[] = {
    {OV_OBJ_NULL, OV_OBJ_NULL},
};

// ---- parser state ---------------------------------------------------------------

struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i;  // the argument to continue with
};
static_assert(sizeof(rule_stack_t) == 2 * sizeof(size_t));

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    ov_parse_node_t *result_stack;

    ov_lexer_t *lexer;
    ov_parse_tree_t tree;
    ov_parse_chunk_t *cur_chunk;

    ov_map_t consts;  // qstr -> value of each const() definition so far
};

// ---- node memory ----------------------------------------------------------------

// Shrinks the current chunk to what it uses and links it into the tree.
void retire_chunk(parser_t *parser) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    (void)m_realloc_maybe(chunk, sizeof(ov_parse_chunk_t) + chunk->union_.used, false);
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Struct nodes go one after another into the current chunk, which grows in
// place while the heap allows.
void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        if (m_realloc_maybe(chunk, sizeof(ov_parse_chunk_t) + chunk->alloc + num_bytes, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > ov_cfg_alloc_parse_chunk_init ? num_bytes : ov_cfg_alloc_parse_chunk_init;
        chunk = static_cast<ov_parse_chunk_t *>(m_malloc(sizeof(ov_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_node_bytes(size_t num_nodes) {
    return sizeof(ov_parse_node_struct_t) + num_nodes * sizeof(ov_parse_node_t);
}

// Gives the bytes of a node that is no longer needed back to the current
// chunk. Only for nodes that are, with everything allocated after them,
// unused from now on.
void parser_free_parse_node_struct(parser_t *parser, ov_parse_node_struct_t *pns) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    uint8_t *p = reinterpret_cast<uint8_t *>(pns);
    if (chunk != nullptr && chunk->data <= p && p < chunk->data + chunk->union_.used) {
        chunk->union_.used -= struct_node_bytes(ov_parse_node_struct_num_nodes(pns));
    }
}

// ---- the two stacks ---------------------------------------------------------------

// A stack at `want` entries, or at half as many while the request failed and
// was above 3 entries; null if even that fails.
template <class T>
T *alloc_stack_maybe(size_t want, size_t *alloc) {
    for (;;) {
        T *p = static_cast<T *>(m_malloc_maybe(want * sizeof(T)));
        if (p != nullptr) {
            *alloc = want;
            return p;
        }
        if (want <= 3) {
            return nullptr;
        }
        want /= 2;
    }
}

void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        size_t new_alloc = parser->rule_stack_alloc + ov_cfg_alloc_parse_rule_inc;
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc, new_alloc);
        parser->rule_stack_alloc = new_alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    assert((arg & RULE_ARG_KIND_MASK) == RULE_ARG_RULE || (arg & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE);
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return uint8_t(rs->rule_id);
}

// The rule n entries below the top of the rule stack, or OV_RULE_NUM if none.
size_t peek_rule(const parser_t *parser, size_t n) {
    if (n >= parser->rule_stack_top) {
        return OV_RULE_NUM;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

void push_result_node(parser_t *parser, ov_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t new_alloc = parser->result_stack_alloc + ov_cfg_alloc_parse_result_inc;
        parser->result_stack = m_renew(ov_parse_node_t, parser->result_stack, parser->result_stack_alloc, new_alloc);
        parser->result_stack_alloc = new_alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

ov_parse_node_t pop_result(parser_t *parser) {
    assert(parser->result_stack_top > 0);
    return parser->result_stack[--parser->result_stack_top];
}

ov_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    assert(parser->result_stack_top > pos);
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// ---- leaves and constant nodes ------------------------------------------------------

ov_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ov_obj_t obj) {
    auto *pns = static_cast<ov_parse_node_struct_t *>(parser_alloc(parser, struct_node_bytes(1)));
    pns->source_line = uint32_t(src_line);
    pns->kind_num_nodes = OV_RULE_const_object | (1 << 8);
    pns->nodes[0] = ov_obj_word(obj);
    return ov_parse_node_from_struct(pns);
}

// Small ints need no node of their own.
ov_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, ov_obj_t obj) {
    if (ov_obj_is_small_int(obj)) {
        return ov_parse_node_new_small_int(ov_obj_small_int_value(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

void push_result_token(parser_t *parser, size_t rule_id) {
    ov_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    ov_parse_node_t pn;
    switch (lex->tok_kind) {
        case OV_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            // A name alone as an atom may be a const() defined earlier.
            ov_map_elem_t *elem;
            if (rule_id == OV_RULE_atom &&
                (elem = ov_map_lookup(&parser->consts, ov_obj_new_qstr(id), OV_MAP_LOOKUP)) != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = ov_parse_node_new_leaf(OV_PARSE_NODE_ID, id);
            }
            break;
        }
        case OV_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line, ov_parse_num_integer(text, len, 0, lex));
            break;
        case OV_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, ov_parse_num_decimal(text, len, true, false, lex));
            break;
        case OV_TOKEN_STRING: {
            // Short strings are interned; long ones (doc strings, mostly) only
            // reuse an interned copy that exists already.
            qstr q =
                len <= ov_cfg_alloc_parse_intern_string_len ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != OV_QSTRnull) {
                pn = ov_parse_node_new_leaf(OV_PARSE_NODE_STRING, q);
            } else {
                ov_obj_t o = ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>(text), len);
                pn = make_node_const_object(parser, lex->tok_line, o);
            }
            break;
        }
        case OV_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line,
                                        ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), len));
            break;
        default:
            pn = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---- folding ------------------------------------------------------------------------

// The value of a node that is a number: a small int, or an int or float object.
bool get_number_maybe(ov_parse_node_t pn, ov_obj_t *o) {
    if (ov_parse_node_is_small_int(pn)) {
        *o = ov_obj_new_small_int(ov_parse_node_leaf_small_int(pn));
        return true;
    }
    if (ov_parse_node_is_struct_kind(pn, OV_RULE_const_object)) {
        *o = ov_parse_node_extract_const_object(ov_parse_node_to_struct(pn));
        return ov_obj_is_int(*o) || ov_obj_is_float(*o);
    }
    return false;
}

// An operation on constants that raises (or gives a complex number) is left
// for run time, where it raises in its proper place.
// Integer results past this many bits are left for run time too: folding
// 3 ** 1000000 would stall the compiler and fill the heap with a constant.
constexpr ov_int_t FOLD_MAX_BITS = 1024;

bool fold_result_is_small(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_POWER && op != OV_BINARY_OP_LSHIFT) {
        return true;
    }
    if (!ov_obj_is_small_int(lhs) || !ov_obj_is_small_int(rhs)) {
        return !ov_obj_is_int(lhs) || !ov_obj_is_int(rhs);  // floats stay bounded
    }
    ov_int_t base = ov_obj_small_int_value(lhs);
    ov_int_t n = ov_obj_small_int_value(rhs);
    ov_int_t bits = 0;
    for (ov_uint_t m = ov_uint_t(base < 0 ? -base : base); m != 0; m >>= 1) {
        ++bits;
    }
    if (op == OV_BINARY_OP_LSHIFT) {
        return n <= FOLD_MAX_BITS;
    }
    return bits <= 1 || n <= FOLD_MAX_BITS / bits;
}

bool binary_op_maybe(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs, ov_obj_t *res) {
    if (!fold_result_is_small(op, lhs, rhs)) {
        return false;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t r = ov_binary_op(op, lhs, rhs);
        nlr_pop();
        if (ov_obj_is_type(r, &ov_type_complex)) {
            return false;
        }
        *res = r;
        return true;
    }
    return false;
}

bool unary_op_maybe(ov_unary_op_t op, ov_obj_t arg, ov_obj_t *res) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *res = ov_unary_op(op, arg);
        nlr_pop();
        return true;
    }
    return false;
}

// `a or b or c` and `a and b and c`: constant operands that cannot decide the
// result go, and a deciding constant cuts off everything after it. `not` of a
// constant becomes True or False. Returns true when no node is needed any more.
bool fold_logical_constants(parser_t *parser, size_t rule_id, size_t *num_args) {
    if (rule_id == OV_RULE_or_test || rule_id == OV_RULE_and_test) {
        bool is_or = rule_id == OV_RULE_or_test;
        size_t n = *num_args;
        ov_parse_node_t *args = &parser->result_stack[parser->result_stack_top - n];
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            ov_parse_node_t pn = args[i];
            bool last = i + 1 == n;
            bool decides = is_or ? ov_parse_node_is_const_true(pn) : ov_parse_node_is_const_false(pn);
            bool neutral = is_or ? ov_parse_node_is_const_false(pn) : ov_parse_node_is_const_true(pn);
            if (neutral && !last) {
                continue;
            }
            args[kept++] = pn;
            if (decides) {
                break;
            }
        }
        parser->result_stack_top -= n - kept;
        *num_args = kept;
        return kept == 1;
    }
    if (rule_id == OV_RULE_not_test_2) {
        ov_parse_node_t pn = peek_result(parser, 0);
        size_t tok;
        if (ov_parse_node_is_const_false(pn)) {
            tok = OV_TOKEN_KW_TRUE;
        } else if (ov_parse_node_is_const_true(pn)) {
            tok = OV_TOKEN_KW_FALSE;
        } else {
            return false;
        }
        // The `not` token was not kept, so the operand is the only result.
        parser->result_stack[parser->result_stack_top - 1] = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, tok);
        return true;
    }
    return false;
}

// name.attr of a constant module, if the attribute is an int or a float.
bool fold_module_constant(parser_t *parser, ov_obj_t *value) {
    ov_parse_node_t pn0 = peek_result(parser, 1);
    ov_parse_node_t pn1 = peek_result(parser, 0);
    if (!ov_parse_node_is_id(pn0) || !ov_parse_node_is_struct_kind(pn1, OV_RULE_trailer_period)) {
        return false;
    }
    ov_obj_t name = ov_obj_new_qstr(ov_parse_node_leaf_arg(pn0));
    const ov_rom_map_elem_t *elem = const_module_table;
    while (elem->key != OV_OBJ_NULL && elem->key != name) {
        ++elem;
    }
    if (elem->key == OV_OBJ_NULL) {
        return false;
    }
    qstr attr = ov_parse_node_leaf_arg(ov_parse_node_to_struct(pn1)->nodes[0]);
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_load_method_maybe(elem->value, attr, dest);
    if (dest[0] == OV_OBJ_NULL || dest[1] != OV_OBJ_NULL || !(ov_obj_is_int(dest[0]) || ov_obj_is_float(dest[0]))) {
        return false;
    }
    *value = dest[0];
    return true;
}

// `name = const(value)`: records the value; a private name (leading _) makes
// the whole statement vanish, any other keeps the assignment of the value.
// Returns true when the statement was replaced.
bool fold_const_definition(parser_t *parser) {
    ov_parse_node_t pn1 = peek_result(parser, 0);
    if (ov_parse_node_is_null(pn1) || ov_parse_node_is_struct_kind(pn1, OV_RULE_expr_stmt_augassign) ||
        ov_parse_node_is_struct_kind(pn1, OV_RULE_expr_stmt_assign_list)) {
        return false;
    }
    ov_parse_node_t pn0 = peek_result(parser, 1);
    if (!ov_parse_node_is_id(pn0) || !ov_parse_node_is_struct_kind(pn1, OV_RULE_atom_expr_normal)) {
        return false;
    }
    ov_parse_node_struct_t *call = ov_parse_node_to_struct(pn1);
    if (!ov_parse_node_is_id(call->nodes[0]) || ov_parse_node_leaf_arg(call->nodes[0]) != OV_QSTR_const ||
        !ov_parse_node_is_struct_kind(call->nodes[1], OV_RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t pn_value = ov_parse_node_to_struct(call->nodes[1])->nodes[0];
    if (!ov_parse_node_is_const(pn_value)) {
        ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("not a constant"));
        ov_obj_exception_add_traceback(exc, parser->lexer->source_name, call->source_line, OV_QSTRnull);
        ov_raise_o(exc);
    }
    qstr id = ov_parse_node_leaf_arg(pn0);
    ov_obj_t value = ov_parse_node_convert_to_obj(pn_value);
    ov_map_lookup(&parser->consts, ov_obj_new_qstr(id), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;

    if (qstr_str(id)[0] == '_') {
        pop_result(parser);
        pop_result(parser);
        auto *pns = static_cast<ov_parse_node_struct_t *>(parser_alloc(parser, struct_node_bytes(0)));
        pns->source_line = 0;
        pns->kind_num_nodes = OV_RULE_pass_stmt;
        push_result_node(parser, ov_parse_node_from_struct(pns));
        return true;
    }
    parser->result_stack[parser->result_stack_top - 1] = pn_value;
    return false;
}

// Whole constant expressions become their value: `1 + 2 * 3` folds, `1 + 2 + x`
// stays as it is. Returns true when the rule's results were replaced.
bool fold_constants(parser_t *parser, size_t rule_id, size_t num_args) {
    ov_obj_t arg0;
    if (rule_id == OV_RULE_expr || rule_id == OV_RULE_xor_expr || rule_id == OV_RULE_and_expr ||
        rule_id == OV_RULE_power) {
        // Operands only: | ^ & **
        if (!get_number_maybe(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        ov_binary_op_t op = rule_id == OV_RULE_expr       ? OV_BINARY_OP_OR
                            : rule_id == OV_RULE_xor_expr ? OV_BINARY_OP_XOR
                            : rule_id == OV_RULE_and_expr ? OV_BINARY_OP_AND
                                                          : OV_BINARY_OP_POWER;
        for (size_t i = num_args - 1; i-- > 0;) {
            ov_obj_t arg1;
            if (!get_number_maybe(peek_result(parser, i), &arg1) || !binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == OV_RULE_shift_expr || rule_id == OV_RULE_arith_expr || rule_id == OV_RULE_term) {
        // Operands and operator tokens alternate: << >> + - * @ // / %
        if (!get_number_maybe(peek_result(parser, num_args - 1), &arg0)) {
            return false;
        }
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            ov_obj_t arg1;
            if (!get_number_maybe(peek_result(parser, i - 2), &arg1)) {
                return false;
            }
            size_t tok = ov_parse_node_leaf_arg(peek_result(parser, i - 1));
            auto op = ov_binary_op_t(tok - OP_TOKEN_TO_BINARY_OP);
            if (!binary_op_maybe(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == OV_RULE_factor_2) {
        // + - ~ of a number; ~ only of an integer
        if (!get_number_maybe(peek_result(parser, 0), &arg0)) {
            return false;
        }
        size_t tok = ov_parse_node_leaf_arg(peek_result(parser, 1));
        ov_unary_op_t op;
        if (tok == OV_TOKEN_OP_PLUS) {
            op = OV_UNARY_OP_POSITIVE;
        } else if (tok == OV_TOKEN_OP_MINUS) {
            op = OV_UNARY_OP_NEGATIVE;
        } else {
            assert(tok == OV_TOKEN_OP_TILDE);
            if (!ov_obj_is_int(arg0)) {
                return false;
            }
            op = OV_UNARY_OP_INVERT;
        }
        if (!unary_op_maybe(op, arg0, &arg0)) {
            return false;
        }
    } else if (rule_id == OV_RULE_expr_stmt) {
        return fold_const_definition(parser);
    } else if (rule_id == OV_RULE_atom_expr_normal) {
        if (!fold_module_constant(parser, &arg0)) {
            return false;
        }
    } else {
        return false;
    }

    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, arg0));
    return true;
}

// The top num_args results as one tuple object, if they are all constants.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; ++i) {
        if (!ov_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    auto *tuple = ov_obj_to_ptr<ov_obj_tuple_t>(ov_obj_new_tuple(num_args, nullptr));
    for (size_t i = num_args; i > 0;) {
        ov_parse_node_t pn = pop_result(parser);
        tuple->items[--i] = ov_parse_node_convert_to_obj(pn);
        if (ov_parse_node_is_struct(pn)) {
            parser_free_parse_node_struct(parser, ov_parse_node_to_struct(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, ov_obj_from_ptr(tuple)));
    return true;
}

// Tuples of constants become one constant: `x = 1, 2`, `return 1, 2`,
// `x[1, 2]` and the parenthesised forms `(1,)` and `(1, 2, 3)`.
bool build_tuple(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    if (rule_id == OV_RULE_testlist_comp) {
        return peek_rule(parser, 0) == OV_RULE_atom_paren && build_tuple_from_stack(parser, src_line, num_args);
    }
    if (rule_id == OV_RULE_testlist_comp_3c) {
        assert(peek_rule(parser, 0) == OV_RULE_testlist_comp_3b && peek_rule(parser, 1) == OV_RULE_testlist_comp);
        if (peek_rule(parser, 2) == OV_RULE_atom_paren && build_tuple_from_stack(parser, src_line, num_args)) {
            // The tuple is complete: the pending testlist_comp_3b and
            // testlist_comp have nothing left to do.
            parser->rule_stack_top -= 2;
            return true;
        }
        return false;
    }
    if (rule_id == OV_RULE_testlist_star_expr || rule_id == OV_RULE_testlist || rule_id == OV_RULE_subscriptlist) {
        return build_tuple_from_stack(parser, src_line, num_args);
    }
    return false;
}

// Makes the node of a finished rule from its top num_args results, or
// something simpler that means the same.
void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    if (rule_id == OV_RULE_atom_paren) {
        // (x) is x; () and (a, b) keep their parentheses.
        ov_parse_node_t pn = peek_result(parser, 0);
        if (!ov_parse_node_is_null(pn) && !ov_parse_node_is_struct_kind(pn, OV_RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == OV_RULE_testlist_comp) {
        // Its item, then a comp_for, a second item, a testlist_comp_3b (one
        // item and a trailing comma) or a testlist_comp_3c (all the items).
        assert(num_args == 2);
        ov_parse_node_t pn = peek_result(parser, 0);
        if (ov_parse_node_is_struct_kind(pn, OV_RULE_testlist_comp_3b)) {
            pop_result(parser);
            --num_args;
        } else if (ov_parse_node_is_struct_kind(pn, OV_RULE_testlist_comp_3c)) {
            // The copy below stands in for the first item: it becomes the node.
            pop_result(parser);
            assert(peek_result(parser, 0) == pn);
            ov_parse_node_struct_t *pns = ov_parse_node_to_struct(pn);
            pns->kind_num_nodes = uint32_t(rule_id | (ov_parse_node_struct_num_nodes(pns) << 8));
            return;
        }
    } else if (rule_id == OV_RULE_testlist_comp_3c) {
        // Takes over the first item of the enclosing testlist_comp.
        ++num_args;
    }

    if (fold_logical_constants(parser, rule_id, &num_args) || fold_constants(parser, rule_id, num_args) ||
        build_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    auto *pns = static_cast<ov_parse_node_struct_t *>(parser_alloc(parser, struct_node_bytes(num_args)));
    pns->source_line = uint32_t(src_line);
    pns->kind_num_nodes = uint32_t(rule_id | (num_args << 8));
    for (size_t i = num_args; i > 0; --i) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == OV_RULE_testlist_comp_3c) {
        // Something non-null in place of the first item it took.
        push_result_node(parser, ov_parse_node_from_struct(pns));
    }
    push_result_node(parser, ov_parse_node_from_struct(pns));
}

// ---- errors ---------------------------------------------------------------------

[[noreturn]] void raise_syntax_error(parser_t *parser) {
    ov_lexer_t *lex = parser->lexer;
    ov_obj_t exc;
    if (lex->tok_kind == OV_TOKEN_INDENT) {
        exc = ov_obj_new_exception_msg(&ov_type_IndentationError, OV_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == OV_TOKEN_DEDENT_MISMATCH) {
        exc = ov_obj_new_exception_msg(&ov_type_IndentationError,
                                       OV_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else if (lex->tok_kind == OV_TOKEN_MALFORMED_FSTRING) {
        exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("malformed f-string"));
    } else {
        exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("invalid syntax"));
    }
    // No block name: the error is in no function yet.
    ov_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, OV_QSTRnull);
    ov_raise_o(exc);
}

// ---- one step of each rule kind ----------------------------------------------------

// The first alternative that matches. i > 0 without backtracking means that
// alternative i - 1 (a rule) matched.
void step_or(parser_t *parser, size_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    if (i > 0 && !*backtrack) {
        return;
    }
    *backtrack = false;
    ov_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    for (; i < n; ++i) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (lex->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                push_result_token(parser, rule_id);
                ov_lexer_to_next(lex);
                return;
            }
        } else {
            if (i + 1 < n) {
                push_rule(parser, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }
    *backtrack = true;
}

// The arguments in sequence. Once anything was taken, a mismatch can no longer
// backtrack and is a syntax error.
void step_and(parser_t *parser, ov_parse_input_kind_t input_kind, size_t rule_id, size_t i, size_t src_line,
              bool *backtrack) {
    ov_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    uint8_t act = rule_act_table[rule_id];
    size_t n = act & RULE_ACT_ARG_MASK;

    if (*backtrack) {
        assert(i > 0);
        if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(parser, OV_PARSE_NODE_NULL);
            *backtrack = false;
        } else if (i > 1) {
            raise_syntax_error(parser);
        } else {
            return;
        }
    }

    for (; i < n; ++i) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            size_t tok_kind = arg[i] & RULE_ARG_ARG_MASK;
            if (lex->tok_kind != tok_kind) {
                if (i > 0) {
                    raise_syntax_error(parser);
                }
                *backtrack = true;
                return;
            }
            // Of the tokens only names are kept.
            if (tok_kind == OV_TOKEN_NAME) {
                push_result_token(parser, rule_id);
            }
            ov_lexer_to_next(lex);
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, arg[i]);
            return;
        }
    }

    // A statement that is a bare constant (a doc string, say) does nothing in
    // a module; the interactive prompt keeps it so that it prints.
    if (input_kind != OV_PARSE_SINGLE_INPUT && rule_id == OV_RULE_expr_stmt &&
        peek_result(parser, 0) == OV_PARSE_NODE_NULL) {
        ov_parse_node_t pn = peek_result(parser, 1);
        if ((ov_parse_node_is_leaf(pn) && !ov_parse_node_is_id(pn)) ||
            ov_parse_node_is_struct_kind(pn, OV_RULE_const_object)) {
            pop_result(parser);
            pop_result(parser);
            push_result_rule(parser, src_line, OV_RULE_pass_stmt, 0);
            return;
        }
    }

    // Each rule argument left one result (maybe null), each name token one.
    size_t num_args = 0;
    for (size_t x = 0; x < n; ++x) {
        if ((arg[x] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (arg[x] & RULE_ARG_ARG_MASK) == OV_TOKEN_NAME) {
            ++num_args;
        }
    }
    size_t num_not_null = 0;
    for (size_t x = 0; x < num_args; ++x) {
        if (peek_result(parser, x) != OV_PARSE_NODE_NULL) {
            ++num_not_null;
        }
    }

    if (num_not_null == 1 && (act & RULE_ACT_ALLOW_IDENT)) {
        ov_parse_node_t pn = OV_PARSE_NODE_NULL;
        for (size_t x = 0; x < num_args; ++x) {
            ov_parse_node_t pn2 = pop_result(parser);
            if (pn2 != OV_PARSE_NODE_NULL) {
                pn = pn2;
            }
        }
        push_result_node(parser, pn);
        return;
    }
    if (act & RULE_ACT_ADD_BLANK) {
        push_result_node(parser, OV_PARSE_NODE_NULL);
        ++num_args;
    }
    push_result_rule(parser, src_line, rule_id, num_args);
}

// Lists: items and separators in turn (for one_or_more only items). i counts
// the elements taken; when the element at i - 1 failed, the list ends there.
void step_list(parser_t *parser, size_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    ov_lexer_t *lex = parser->lexer;
    const uint16_t *arg = get_rule_arg(rule_id);
    // 1: item (sep item)*, 2: item item*, 3: item (sep item)* [sep]
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;

    if (!*backtrack) {
        for (;;) {
            bool is_sep = (i & 1 & n) != 0;
            uint16_t a = arg[is_sep ? 1 : 0];
            if ((a & RULE_ARG_KIND_MASK) != RULE_ARG_TOK) {
                push_rule(parser, src_line, rule_id, i + 1);
                push_rule_from_arg(parser, a);
                return;
            }
            ++i;
            if (lex->tok_kind != (a & RULE_ARG_ARG_MASK)) {
                break;
            }
            // Separators that are tokens are not kept.
            if (!is_sep) {
                push_result_token(parser, rule_id);
            }
            ov_lexer_to_next(lex);
        }
    }

    // The element at index i - 1 failed.
    *backtrack = true;
    if (i == 1) {
        return;  // not even one item: the list fails
    }
    bool had_trailing_sep = false;
    if (n != 2 && (i & 1) == 1) {
        // An item after a separator failed.
        if (n != 3) {
            raise_syntax_error(parser);
        }
        had_trailing_sep = true;
    }
    *backtrack = false;

    size_t num = i - 1;
    if ((n & 1) && (arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
        num = (num + 1) / 2;  // separators that are tokens left no result
    }
    if (num == 1 && !had_trailing_sep) {
        return;  // the single item stands for the list
    }
    push_result_rule(parser, src_line, rule_id, num);
}

void free_lexer(void *lex) { ov_lexer_free(static_cast<ov_lexer_t *>(lex)); }

}  // namespace

// ---- public interface ---------------------------------------------------------------

const char *ov_parse_rule_name(size_t rule_id) { return rule_id < OV_RULE_NUM ? rule_name_table[rule_id] : "?"; }

bool ov_parse_node_is_const(ov_parse_node_t pn) {
    if (ov_parse_node_is_small_int(pn) || ov_parse_node_is_string(pn)) {
        return true;
    }
    if (ov_parse_node_is_token(pn)) {
        uintptr_t tok = ov_parse_node_leaf_arg(pn);
        return tok == OV_TOKEN_KW_NONE || tok == OV_TOKEN_KW_FALSE || tok == OV_TOKEN_KW_TRUE ||
               tok == OV_TOKEN_ELLIPSIS;
    }
    if (ov_parse_node_is_struct_kind(pn, OV_RULE_const_object)) {
        return true;
    }
    if (ov_parse_node_is_struct_kind(pn, OV_RULE_atom_paren)) {
        return ov_parse_node_is_null(ov_parse_node_to_struct(pn)->nodes[0]);
    }
    return false;
}

ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn) {
    assert(ov_parse_node_is_const(pn));
    if (ov_parse_node_is_small_int(pn)) {
        return ov_obj_new_small_int(ov_parse_node_leaf_small_int(pn));
    }
    if (ov_parse_node_is_string(pn)) {
        return ov_obj_new_qstr(ov_parse_node_leaf_arg(pn));
    }
    if (ov_parse_node_is_token(pn)) {
        switch (ov_parse_node_leaf_arg(pn)) {
            case OV_TOKEN_KW_NONE:
                return ov_const_none;
            case OV_TOKEN_KW_FALSE:
                return ov_const_false;
            case OV_TOKEN_KW_TRUE:
                return ov_const_true;
            default:
                return ov_const_ellipsis;
        }
    }
    if (ov_parse_node_is_struct_kind(pn, OV_RULE_const_object)) {
        return ov_parse_node_extract_const_object(ov_parse_node_to_struct(pn));
    }
    return ov_const_empty_tuple;  // ()
}

bool ov_parse_node_is_const_false(ov_parse_node_t pn) {
    return ov_parse_node_is_const(pn) && !ov_obj_is_true(ov_parse_node_convert_to_obj(pn));
}

bool ov_parse_node_is_const_true(ov_parse_node_t pn) {
    return ov_parse_node_is_const(pn) && ov_obj_is_true(ov_parse_node_convert_to_obj(pn));
}

size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes) {
    if (ov_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (ov_parse_node_is_struct_kind(*pn, pn_kind)) {
        ov_parse_node_struct_t *pns = ov_parse_node_to_struct(*pn);
        *nodes = pns->nodes;
        return ov_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind) {
    // The lexer is ours from here on, whatever happens.
    nlr_jump_callback_node_call_function_1_t lexer_cleanup{{nullptr, nullptr}, free_lexer, lex};
    nlr_push_jump_callback(&lexer_cleanup.callback, nlr_call_function_1);

    parser_t parser;
    parser.rule_stack_top = 0;
    parser.rule_stack = alloc_stack_maybe<rule_stack_t>(ov_cfg_alloc_parse_rule_init, &parser.rule_stack_alloc);
    parser.result_stack_top = 0;
    parser.result_stack =
        alloc_stack_maybe<ov_parse_node_t>(ov_cfg_alloc_parse_result_init, &parser.result_stack_alloc);
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ov_raise_msg(&ov_type_MemoryError, OV_ERROR_TEXT("Unable to init parser"));
    }
    parser.lexer = lex;
    parser.tree.root = OV_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    ov_map_init(&parser.consts, 0);

    size_t top_rule = input_kind == OV_PARSE_SINGLE_INPUT ? OV_RULE_single_input
                      : input_kind == OV_PARSE_EVAL_INPUT ? OV_RULE_eval_input
                                                          : OV_RULE_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    // Set when the rule just tried failed, for the rule below it to react to.
    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &src_line);
        switch (rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                step_or(&parser, rule_id, i, src_line, &backtrack);
                break;
            case RULE_ACT_AND:
                step_and(&parser, input_kind, rule_id, i, src_line, &backtrack);
                break;
            default:
                assert((rule_act_table[rule_id] & RULE_ACT_KIND_MASK) == RULE_ACT_LIST);
                step_list(&parser, rule_id, i, src_line, &backtrack);
                break;
        }
    }

    ov_map_deinit(&parser.consts);
    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser);
    }

    // Everything must be used up and exactly one node made (empty eval input
    // makes none).
    if (lex->tok_kind != OV_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(ov_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    nlr_pop_jump_callback(true);
    return parser.tree;
}

void ov_parse_tree_clear(ov_parse_tree_t *tree) {
    ov_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        ov_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, sizeof(ov_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// Unit tests of the parser and of number text: tree shapes (printed as
// S-expressions), constant folding, const() names, bare-constant removal,
// syntax errors with their lines, the lexer's release on every path, memory
// behaviour (collection during a parse, deep nesting) and the number parsers.
//
// Tree notation: a struct node is (rule child ...), null is _, a small int its
// digits, an identifier its name, an interned string 'text', a token its text
// and a const_object #value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"

// The runtime's generic binary operator comes with the execution engine; until
// it is linked in, this weak stand-in gives folding the small-int and float
// results and the errors it relies on. A real definition replaces it.
[[gnu::weak]] ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // Small ints and floats are the operand kinds accepted here. Anything else, and the @ operator
    // whatever its operands, raises TypeError before the dispatch below, which is why 1 @ 2 stays
    // unfolded in the tests.
    auto is_number = [](ov_obj_t o) { return ov_obj_is_small_int(o) || ov_obj_is_float(o); };
    if (!is_number(lhs) || !is_number(rhs) || op == OV_BINARY_OP_MAT_MULTIPLY) {
        ov_raise_msg_str(&ov_type_TypeError, "unsupported types");
    }
    if (ov_obj_is_small_int(lhs) && ov_obj_is_small_int(rhs)) {
        // The work is done in long long, so a result too big for a small int is still exact when
        // the range check after the switch sees it. The product of two values near 2^30 is near
        // 2^60, which fits.
        long long a = ov_obj_small_int_value(lhs);
        long long b = ov_obj_small_int_value(rhs);
        long long r;
        switch (op) {
            case OV_BINARY_OP_OR:
                r = a | b;
                break;
            case OV_BINARY_OP_XOR:
                r = a ^ b;
                break;
            case OV_BINARY_OP_AND:
                r = a & b;
                break;
            case OV_BINARY_OP_LSHIFT:
            case OV_BINARY_OP_RSHIFT:
                // A negative count must be caught before the shift, because shifting by a negative
                // amount is undefined in C++. The parser test 1 << -1 relies on this raise to keep
                // the expression unfolded.
                if (b < 0) {
                    ov_raise_msg_str(&ov_type_ValueError, "negative shift count");
                }
                // Right shift counts are capped at 62, since a shift by the full width or more is
                // undefined. At 62 a small int has already shrunk to 0 or -1, so the cap does not
                // change the result. A left count above 40 yields 2^40 without shifting, and the
                // range check below turns that into OverflowError.
                r = op == OV_BINARY_OP_RSHIFT ? a >> (b > 62 ? 62 : b) : (b > 40 ? (1ll << 40) : a << b);
                break;
            case OV_BINARY_OP_ADD:
                r = a + b;
                break;
            case OV_BINARY_OP_SUBTRACT:
                r = a - b;
                break;
            case OV_BINARY_OP_MULTIPLY:
                r = a * b;
                break;
            case OV_BINARY_OP_FLOOR_DIVIDE:
            case OV_BINARY_OP_MODULO: {
                // The test comes before the division, because integer division by zero is
                // undefined in C++ and would not raise by itself.
                if (b == 0) {
                    ov_raise_ZeroDivisionError();
                }
                // C++ division truncates towards zero, while // rounds down, so the quotient drops
                // by one when there is a remainder and the signs differ. For 7 // -2, q starts at
                // -3 with remainder 1 and becomes -4. For -7 % 2, q goes from -3 to -4 and the
                // result is -7 + 8 = 1.
                long long q = a / b;
                if ((a % b != 0) && ((a < 0) != (b < 0))) {
                    --q;
                }
                r = op == OV_BINARY_OP_FLOOR_DIVIDE ? q : a - q * b;
                break;
            }
            case OV_BINARY_OP_TRUE_DIVIDE:
                if (b == 0) {
                    ov_raise_ZeroDivisionError();
                }
                // True division gives a float even when it comes out whole, so this case returns
                // at once and skips the small-int range check. 7 / 2 gives 3.5.
                return ov_obj_new_float(float(a) / float(b));
            case OV_BINARY_OP_POWER:
                // A negative exponent leaves the integers, so the result is a float: 2 ** -1 gives
                // 0.5.
                if (b < 0) {
                    return ov_obj_new_float(std::pow(float(a), float(b)));
                }
                r = 1;
                // Repeated multiplication, cut off once r reaches 2^40, which is already outside
                // the small-int range. 2 ** 10 runs ten times and gives 1024, while 2 ** 100 stops
                // after 40 rounds and ends in the OverflowError below.
                for (long long i = 0; i < b && r < (1ll << 40); ++i) {
                    r *= a;
                }
                break;
            default:
                ov_raise_msg_str(&ov_type_TypeError, "unsupported operator");
        }
        // The integer results that reach this point are checked while still in long long, before
        // the cast to ov_int_t could cut off high bits. A result out of range raises, as this
        // operator makes no big integers.
        if (r < OV_SMALL_INT_MIN || r > OV_SMALL_INT_MAX) {
            ov_raise_msg_str(&ov_type_OverflowError, "small int overflow");
        }
        return ov_obj_new_small_int(ov_int_t(r));
    }
    // At least one operand is a float here, so the other is converted and the arithmetic is done
    // in single precision. 1.5 * 2 becomes 1.5 * 2.0 and gives the float 3.
    float a = ov_obj_is_float(lhs) ? ov_obj_float_value(lhs) : float(ov_obj_small_int_value(lhs));
    float b = ov_obj_is_float(rhs) ? ov_obj_float_value(rhs) : float(ov_obj_small_int_value(rhs));
    switch (op) {
        case OV_BINARY_OP_ADD:
            return ov_obj_new_float(a + b);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_float(a - b);
        case OV_BINARY_OP_MULTIPLY:
            return ov_obj_new_float(a * b);
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(a / b);
        default:
            ov_raise_msg_str(&ov_type_TypeError, "unsupported operator");
    }
}

namespace {

// ---- printing trees -----------------------------------------------------------

std::string qstr_text(qstr q) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    // The length comes from the string itself and not from a terminator, so a zero byte inside the
    // text is kept.
    return std::string(reinterpret_cast<const char *>(data), len);
}

// Looks the kind up in a short table by linear search. A kind that is not listed prints as tok and
// its number, so an unexpected token still shows up in a failed comparison; add it to the table
// before using its text in an expected tree.
std::string token_text(size_t kind) {
    static const struct {
        size_t kind;
        const char *text;
    } names[] = {
        {OV_TOKEN_NEWLINE, "NEWLINE"}, {OV_TOKEN_ELLIPSIS, "..."},      {OV_TOKEN_KW_NONE, "None"},
        {OV_TOKEN_KW_TRUE, "True"},    {OV_TOKEN_KW_FALSE, "False"},    {OV_TOKEN_KW_IN, "in"},
        {OV_TOKEN_OP_TILDE, "~"},      {OV_TOKEN_OP_LESS, "<"},         {OV_TOKEN_OP_MORE, ">"},
        {OV_TOKEN_OP_DBL_EQUAL, "=="}, {OV_TOKEN_OP_DBL_LESS, "<<"},    {OV_TOKEN_OP_DBL_MORE, ">>"},
        {OV_TOKEN_OP_PLUS, "+"},       {OV_TOKEN_OP_MINUS, "-"},        {OV_TOKEN_OP_STAR, "*"},
        {OV_TOKEN_OP_AT, "@"},         {OV_TOKEN_OP_DBL_SLASH, "//"},   {OV_TOKEN_OP_SLASH, "/"},
        {OV_TOKEN_OP_PERCENT, "%"},    {OV_TOKEN_DEL_PLUS_EQUAL, "+="}, {OV_TOKEN_DEL_PERIOD, "."},
    };
    for (const auto &n : names) {
        if (n.kind == kind) {
            return n.text;
        }
    }
    return "tok" + std::to_string(kind);
}

// Prints an object so that values which look alike stay distinct: floats end in f, interned
// strings are in plain quotes, other strings start with str' and bytes with b'. Tuples recurse
// into their items, so (1, 2.5) prints as (1, 2.5f). The expected trees depend on these exact
// spellings.
std::string obj_text(ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return std::to_string(ov_obj_small_int_value(o));
    }
    if (ov_obj_is_qstr(o)) {
        return "'" + qstr_text(ov_obj_qstr_value(o)) + "'";
    }
    if (o == ov_const_none) {
        return "None";
    }
    if (o == ov_const_true) {
        return "True";
    }
    if (o == ov_const_false) {
        return "False";
    }
    if (o == ov_const_ellipsis) {
        return "...";
    }
    if (ov_obj_is_float(o)) {
        char buf[32];
        // The %g format drops trailing zeros and keeps six significant digits, so 1000.0 prints as
        // 1000 and 0.25 as 0.25. Expected values with more digits than that would come out
        // rounded.
        std::snprintf(buf, sizeof(buf), "%g", double(ov_obj_float_value(o)));
        return std::string(buf) + "f";
    }
    if (ov_obj_is_type(o, &ov_type_str) || ov_obj_is_type(o, &ov_type_bytes)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data(o, &len);
        std::string text(reinterpret_cast<const char *>(data), len);
        return (ov_obj_is_type(o, &ov_type_bytes) ? "b'" : "str'") + text + "'";
    }
    if (ov_obj_is_type(o, &ov_type_tuple)) {
        const auto *t = ov_obj_to_ptr<ov_obj_tuple_t>(o);
        std::string out = "(";
        for (size_t i = 0; i < t->len; ++i) {
            out += (i > 0 ? ", " : "") + obj_text(t->items[i]);
        }
        // A tuple of one item gets its trailing comma, as in (1,), so that it cannot be mistaken
        // for a value in parentheses.
        return out + (t->len == 1 ? ",)" : ")");
    }
    // A type with no case of its own prints as its name in angle brackets, which makes a
    // comparison fail with a readable text.
    return "<" + std::string(ov_obj_get_type_str(o)) + ">";
}

// Tests the leaf kinds first and treats whatever is left as a struct node, so a new kind of leaf
// needs a case before the conversion to a struct. It recurses once per tree level on the C stack,
// so very deep trees should be walked with a loop, as DeepNestingUsesNoCStack does.
std::string node_text(ov_parse_node_t pn) {
    if (ov_parse_node_is_null(pn)) {
        return "_";
    }
    if (ov_parse_node_is_small_int(pn)) {
        return std::to_string(ov_parse_node_leaf_small_int(pn));
    }
    if (ov_parse_node_is_id(pn)) {
        return qstr_text(ov_parse_node_leaf_arg(pn));
    }
    if (ov_parse_node_is_string(pn)) {
        return "'" + qstr_text(ov_parse_node_leaf_arg(pn)) + "'";
    }
    if (ov_parse_node_is_token(pn)) {
        return token_text(ov_parse_node_leaf_arg(pn));
    }
    const ov_parse_node_struct_t *pns = ov_parse_node_to_struct(pn);
    // A const_object holds an object in place of child nodes, so it has to be handled before the
    // generic loop, which would take that object for nodes.
    if (ov_parse_node_struct_kind(pns) == OV_RULE_const_object) {
        return "#" + obj_text(ov_parse_node_extract_const_object(pns));
    }
    std::string out = "(" + std::string(ov_parse_rule_name(ov_parse_node_struct_kind(pns)));
    // Absent children are printed too, as _, so the expected text fixes the position of each child
    // as well as its content.
    for (size_t i = 0; i < ov_parse_node_struct_num_nodes(pns); ++i) {
        out += " " + node_text(pns->nodes[i]);
    }
    return out + ")";
}

// The text the exception prints as str().
std::string exc_message(ov_obj_t exc) {
    // The exception is printed into a growing buffer that starts at 32 bytes. The text is copied
    // out before vstr_clear releases that buffer.
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 32, &print);
    ov_obj_print_helper(&print, exc, PRINT_STR);
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

// ---- parsing ------------------------------------------------------------------

// Parses src; gives the tree, or false and the exception raised.
bool try_parse(const char *src, ov_parse_input_kind_t kind, ov_parse_tree_t *tree, ov_obj_t *exc) {
    // nlr_push returns 0 when it sets up the handler. A raise inside the block comes back to the
    // same call with a non-zero result, and the exception is then in nlr.ret_val. On that path
    // *tree has not been assigned, so callers must neither read nor clear it.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The lexer is created inside the protected block, so an error raised while it is being
        // set up is reported in the same way as one from the parser.
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), src, std::strlen(src), 0);
        *tree = ov_parse(lex, kind);
        // The handler lives in this stack frame and has to be removed before returning. Left in
        // place, a later raise would jump into a frame that no longer exists.
        nlr_pop();
        return true;
    }
    *exc = ov_obj_from_ptr(nlr.ret_val);
    return false;
}

// The tree of src as text, or "raised <type>: <message>".
std::string parse_text(const char *src, ov_parse_input_kind_t kind = OV_PARSE_FILE_INPUT) {
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    // A failed parse returns here without touching the tree, which was never filled. The returned
    // text matches no expected tree, so the comparison fails and shows the exception that was
    // raised.
    if (!try_parse(src, kind, &tree, &exc)) {
        return "raised " + std::string(ov_obj_get_type_str(exc)) + ": " + exc_message(exc);
    }
    // The text is built before the tree is cleared, because the nodes live in the memory that
    // clearing gives up.
    std::string text = node_text(tree.root);
    ov_parse_tree_clear(&tree);
    return text;
}

// One source and the exact text node_text must give for its tree. Spaces and the _ of absent
// children count, as the comparison is between whole strings.
struct tree_case_t {
    const char *src;
    const char *tree;
};

// Starts a VM before each test and stops it afterwards. Objects, trees and interned strings belong
// to that VM, so the helpers above may be called only while it runs, and no object may be kept
// across a restart.
class ParseTest : public testing::Test {
   protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }

    void expect_trees(const tree_case_t *cases, size_t n, ov_parse_input_kind_t kind) {
        for (size_t i = 0; i < n; ++i) {
            // EXPECT lets the remaining cases run after one fails. The source is added to the
            // message because all the cases share this one line number.
            EXPECT_EQ(parse_text(cases[i].src, kind), cases[i].tree) << "source: " << cases[i].src;
        }
    }
};

// Pins down which rules leave a node. A rule that matched a single item is replaced by that item,
// so (x) is just x, while (x,) keeps its testlist_comp to mark the tuple. Precedence shows as
// nesting: in a + b * c the term sits inside the arith_expr. Changing any shape here changes what
// a reader of the tree must expect.
TEST_F(ParseTest, StatementAndExpressionShapes) {
    static const tree_case_t cases[] = {
        {"x = 1\n", "(expr_stmt x 1)"},
        {"x = y = z\n", "(expr_stmt x (expr_stmt_assign_list y z))"},
        {"x += 1\n", "(expr_stmt x (expr_stmt_augassign += 1))"},
        {"x: int = 1\n", "(expr_stmt x (annassign int 1))"},
        {"f(a, b=1)\n", "(expr_stmt (atom_expr_normal f (trailer_paren (arglist a (argument b 1)))) _)"},
        {"f()\n", "(expr_stmt (atom_expr_normal f (trailer_paren _)) _)"},
        {"y = x.a.b\n",
         "(expr_stmt y (atom_expr_normal x (atom_expr_trailers (trailer_period a) (trailer_period b))))"},
        {"y = x[1:2]\n", "(expr_stmt y (atom_expr_normal x (trailer_bracket (subscript_2 1 (subscript_3 2)))))"},
        {"y = a + b * c\n", "(expr_stmt y (arith_expr a + (term b * c)))"},
        {"y = a < b < c\n", "(expr_stmt y (comparison a < b < c))"},
        {"y = a not in b\n", "(expr_stmt y (comparison a (comp_op_not_in) b))"},
        {"y = a is not b\n", "(expr_stmt y (comparison a (comp_op_is (comp_op_is_not)) b))"},
        {"y = -x ** 2\n", "(expr_stmt y (factor_2 - (power x 2)))"},
        {"y = a if b else c\n", "(expr_stmt y (test_if_expr a (test_if_else b c)))"},
        {"y = lambda: 0\n", "(expr_stmt y (lambdef _ 0 _))"},
        {"y = [i for i in z]\n", "(expr_stmt y (atom_bracket (testlist_comp i (comp_for i z _ _))))"},
        {"y = (x)\n", "(expr_stmt y x)"},
        {"y = (x,)\n", "(expr_stmt y (atom_paren (testlist_comp x)))"},
        {"y = (x, 1)\n", "(expr_stmt y (atom_paren (testlist_comp x 1)))"},
        {"y = (x, 1, 2)\n", "(expr_stmt y (atom_paren (testlist_comp x 1 2)))"},
        {"y = [x]\n", "(expr_stmt y (atom_bracket x))"},
        {"y = [1, 2, 3]\n", "(expr_stmt y (atom_bracket (testlist_comp 1 2 3)))"},
        {"y = {1: 2, 3: 4}\n",
         "(expr_stmt y (atom_brace (dictorsetmaker (dictorsetmaker_item 1 2) "
         "(dictorsetmaker_list (dictorsetmaker_item 3 4)))))"},
        {"a, b = c\n", "(expr_stmt (testlist_star_expr a b) c)"},
        {"del a, b\n", "(del_stmt (exprlist a b))"},
        {"import a.b as c\n", "(import_name (dotted_as_name (dotted_name a b) c))"},
        {"from . import x\n", "(import_from . (import_as_name x _))"},
        {"global a, b\n", "(global_stmt (name_list a b))"},
        {"x = 1; y = 2\n", "(simple_stmt_2 (expr_stmt x 1) (expr_stmt y 2))"},
        {"def f(x, y=2):\n    return x\n",
         "(funcdef f (typedargslist x (typedargslist_name y _ 2)) _ (return_stmt x) _)"},
        {"class C(B):\n    pass\n", "(classdef C B (pass_stmt) _)"},
        {"if a:\n    pass\nelif b:\n    pass\nelse:\n    x\n",
         "(if_stmt a (pass_stmt) (if_stmt_elif b (pass_stmt)) (expr_stmt x _))"},
        {"while a:\n    break\n    continue\n", "(while_stmt a (suite_block_stmts (break_stmt) (continue_stmt)) _)"},
        {"for i in a, b:\n    pass\n", "(for_stmt i (testlist a b) (pass_stmt) _)"},
        {"try:\n    pass\nexcept E as e:\n    pass\nfinally:\n    pass\n",
         "(try_stmt (pass_stmt) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) (pass_stmt)) _ "
         "(try_stmt_finally (pass_stmt))))"},
        {"with a as b:\n    pass\n", "(with_stmt (with_item a b) (pass_stmt))"},
        {"@d\ndef f():\n    pass\n", "(decorated (decorator d _) (funcdef f _ _ (pass_stmt) _))"},
        {"x = 1\ny = 2\n", "(file_input_2 (expr_stmt x 1) (expr_stmt y 2))"},
        // The lexer ends every source with a newline, even an empty one.
        {"", "NEWLINE"},
        {"\n# comment only\n", "NEWLINE"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);
}

// The start rule decides what wraps the result. Eval input keeps an eval_input node even around
// one expression and needs no newline in the source. Single input gives the bare statement, and a
// compound statement is closed by a blank line.
TEST_F(ParseTest, InputKinds) {
    EXPECT_EQ(parse_text("x + 1", OV_PARSE_EVAL_INPUT), "(eval_input (arith_expr x + 1) (eval_input_2))");
    EXPECT_EQ(parse_text("x\n", OV_PARSE_SINGLE_INPUT), "(expr_stmt x _)");
    EXPECT_EQ(parse_text("\n", OV_PARSE_SINGLE_INPUT), "NEWLINE");
    EXPECT_EQ(parse_text("if x:\n    y\n\n", OV_PARSE_SINGLE_INPUT), "(if_stmt x (expr_stmt y _) _ _)");
}

// The string cases sit on both sides of the interning limit: ten characters give a string leaf,
// eleven give a const_object. ZeroDivisionError is longer but already interned, so it is a leaf
// too. Interning the eleven-letter text anywhere earlier in this test would change its expected
// tree.
TEST_F(ParseTest, Leaves) {
    static const tree_case_t cases[] = {
        {"x = 'abc'\n", "(expr_stmt x 'abc')"},
        // Short strings are interned; long ones only if interned already.
        {"x = 'abcdefghij'\n", "(expr_stmt x 'abcdefghij')"},
        {"x = 'abcdefghijk'\n", "(expr_stmt x #str'abcdefghijk')"},
        {"x = 'ZeroDivisionError'\n", "(expr_stmt x 'ZeroDivisionError')"},
        {"x = b'ab'\n", "(expr_stmt x #b'ab')"},
        {"x = 0x1F, 0o17, 0b101, 1_000, 00\n", "(expr_stmt x #(31, 15, 5, 1000, 0))"},
        {"x = 1073741823\n", "(expr_stmt x 1073741823)"},
        {"x = 1.5\n", "(expr_stmt x #1.5f)"},
        {"x = 1e3\n", "(expr_stmt x #1000f)"},
        {"x = .25\n", "(expr_stmt x #0.25f)"},
        {"x = None, True, False, ...\n", "(expr_stmt x #(None, True, False, ...))"},
        {"x = y\n", "(expr_stmt x y)"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);
}

// A tuple becomes one const_object when all its items are constants, and a single name such as y
// keeps the whole node tree. An empty tuple keeps its atom_paren when it stands alone, yet counts
// as a constant inside another tuple. Lists stay as nodes, since evaluating a list display must
// make a new list each time.
TEST_F(ParseTest, ConstantTuples) {
    static const tree_case_t cases[] = {
        {"x = (1, 2, 3)\n", "(expr_stmt x #(1, 2, 3))"},
        {"x = 1, 2\n", "(expr_stmt x #(1, 2))"},
        {"x = (1,)\n", "(expr_stmt x #(1,))"},
        {"x = (1, 2)\n", "(expr_stmt x #(1, 2))"},
        {"x = ()\n", "(expr_stmt x (atom_paren _))"},
        {"x = ((), 'a', (1, 2.5))\n", "(expr_stmt x #((), 'a', (1, 2.5f)))"},
        {"x = (y, 1)\n", "(expr_stmt x (atom_paren (testlist_comp y 1)))"},
        {"x = 1, y\n", "(expr_stmt x (testlist_star_expr 1 y))"},
        {"return 1, 2\n", "(return_stmt #(1, 2))"},
        {"x[1, 2]\n", "(expr_stmt (atom_expr_normal x (trailer_bracket #(1, 2))) _)"},
        {"x = [1, 2]\n", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);
}

// Folding works on finished nodes, so precedence is already settled. 10 % 3 - 4 is 1 - 4 = -3, 1
// << 3 | 1 is 8 | 1 = 9, and 6 & 3 ^ 1 is 2 ^ 1 = 3. -2 ** 2 gives -4 because the power binds
// tighter than the minus. Binary results come from ov_binary_op, so a change there shows up here.
TEST_F(ParseTest, ArithmeticFolding) {
    static const tree_case_t cases[] = {
        {"x = 1 + 2 * 3\n", "(expr_stmt x 7)"},
        {"x = 10 % 3 - 4\n", "(expr_stmt x -3)"},
        {"x = 7 // -2, -7 % 2\n", "(expr_stmt x #(-4, 1))"},
        {"x = 1 << 3 | 1\n", "(expr_stmt x 9)"},
        {"x = 6 & 3 ^ 1\n", "(expr_stmt x 3)"},
        {"x = 2 ** 10\n", "(expr_stmt x 1024)"},
        {"x = -2 ** 2\n", "(expr_stmt x -4)"},
        {"x = 2 ** -1\n", "(expr_stmt x #0.5f)"},
        {"x = -5, +5, ~5, - - 5\n", "(expr_stmt x #(-5, 5, -6, 5))"},
        {"x = 7 / 2\n", "(expr_stmt x #3.5f)"},
        {"x = 1.5 * 2\n", "(expr_stmt x #3f)"},
        {"x = -1.5\n", "(expr_stmt x #-1.5f)"},
        // Only whole expressions fold.
        {"x = 1 + 2 + y\n", "(expr_stmt x (arith_expr 1 + 2 + y))"},
        {"x = y * (1 + 2)\n", "(expr_stmt x (term y * 3))"},
        // Operations that raise are left for run time.
        {"x = 1 // 0\n", "(expr_stmt x (term 1 // 0))"},
        {"x = 1 % 0\n", "(expr_stmt x (term 1 % 0))"},
        {"x = 1 << -1\n", "(expr_stmt x (shift_expr 1 << -1))"},
        {"x = 1 @ 2\n", "(expr_stmt x (term 1 @ 2))"},
        // ~ only of integers; bools and strings are not numbers.
        {"x = ~1.5\n", "(expr_stmt x (factor_2 ~ #1.5f))"},
        {"x = True + 1\n", "(expr_stmt x (arith_expr True + 1))"},
        {"x = 'a' * 2\n", "(expr_stmt x (term 'a' * 2))"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);
}

// In an or, a constant that is false is dropped and one that is true ends the chain: a or 1 or b
// becomes a or 1. The last operand stays even when false, since a or 0 must give 0 when a is
// false. The and cases mirror this. What remains must have the same value and the same calls as
// the source.
TEST_F(ParseTest, LogicalFolding) {
    static const tree_case_t cases[] = {
        {"x = a or False or b\n", "(expr_stmt x (or_test a b))"},
        {"x = True or f()\n", "(expr_stmt x True)"},
        {"x = a or 1 or b\n", "(expr_stmt x (or_test a 1))"},
        {"x = a or 0\n", "(expr_stmt x (or_test a 0))"},
        {"x = '' or y\n", "(expr_stmt x y)"},
        {"x = (1, 2) or y\n", "(expr_stmt x #(1, 2))"},
        {"x = a and 1 and b\n", "(expr_stmt x (and_test a b))"},
        {"x = 0 and f()\n", "(expr_stmt x 0)"},
        {"x = a and None and b\n", "(expr_stmt x (and_test a None))"},
        {"x = not None\n", "(expr_stmt x True)"},
        {"x = not ()\n", "(expr_stmt x True)"},
        {"x = not 1\n", "(expr_stmt x False)"},
        {"x = not 'a'\n", "(expr_stmt x False)"},
        {"x = not y\n", "(expr_stmt x (not_test_2 y))"},
        {"x = not not y\n", "(expr_stmt x (not_test_2 (not_test_2 y)))"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);
}

// A const() definition records its folded argument and later uses of the name receive the value,
// which can then fold further: with A = 3, A * 2 becomes 6. The definition itself stays as an
// assignment unless the name starts with an underscore. A substituted None prints as #None, an
// object, while the defining statement still holds the None token.
TEST_F(ParseTest, ConstDefinitions) {
    static const tree_case_t cases[] = {
        {"X = const(5)\nprint(X)\n",
         "(file_input_2 (expr_stmt X 5) (expr_stmt (atom_expr_normal print (trailer_paren 5)) _))"},
        // A private name makes no assignment at all.
        {"_Y = const(1)\nz = _Y\n", "(file_input_2 (pass_stmt) (expr_stmt z 1))"},
        {"A = const(1 + 2)\nb = A * 2\n", "(file_input_2 (expr_stmt A 3) (expr_stmt b 6))"},
        {"S = const('a long text here')\ns = S\n",
         "(file_input_2 (expr_stmt S #str'a long text here') (expr_stmt s #str'a long text here'))"},
        {"T = const((1, 2))\nt = T\n", "(file_input_2 (expr_stmt T #(1, 2)) (expr_stmt t #(1, 2)))"},
        {"N = const(None)\nn = N\n", "(file_input_2 (expr_stmt N None) (expr_stmt n #None))"},
        // Names are substituted only where they stand as an atom.
        {"X = const(1)\no.X\n", "(file_input_2 (expr_stmt X 1) (expr_stmt (atom_expr_normal o (trailer_period X)) _))"},
        {"X = const(1)\ndef f(X):\n    pass\n", "(file_input_2 (expr_stmt X 1) (funcdef f X _ (pass_stmt) _))"},
        // Not definitions: other targets and other forms of assignment.
        {"o.X = const(1)\n",
         "(expr_stmt (atom_expr_normal o (trailer_period X)) (atom_expr_normal const (trailer_paren 1)))"},
        {"X += const(1)\n", "(expr_stmt X (expr_stmt_augassign += (atom_expr_normal const (trailer_paren 1))))"},
        {"X = f(1)\ny = X\n", "(file_input_2 (expr_stmt X (atom_expr_normal f (trailer_paren 1))) (expr_stmt y X))"},
    };
    expect_trees(cases, std::size(cases), OV_PARSE_FILE_INPUT);

    // The vanished assignment has line 0.
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    // ASSERT is needed here rather than EXPECT, because the lines below read a tree that is filled
    // only when the parse succeeds.
    ASSERT_TRUE(try_parse("_Y = const(1)\n", OV_PARSE_FILE_INPUT, &tree, &exc));
    ASSERT_TRUE(ov_parse_node_is_struct_kind(tree.root, OV_RULE_pass_stmt));
    EXPECT_EQ(ov_parse_node_to_struct(tree.root)->source_line, 0u);
    ov_parse_tree_clear(&tree);
}

// In file input a statement that is only a constant has no effect and becomes a pass_stmt. Folding
// comes first, so -1.5 is dropped as well, while 1 // 0 does not fold and stays to raise at run
// time. Single input keeps such statements, because an interactive prompt shows their value.
TEST_F(ParseTest, BareConstantsDroppedOnlyOutsideTheRepl) {
    static const tree_case_t file_cases[] = {
        {"'''A module doc string.'''\n", "(pass_stmt)"},
        {"\"doc\"\nx = 1\n", "(file_input_2 (pass_stmt) (expr_stmt x 1))"},
        {"1\nNone\n...\n(1, 2)\n-1.5\n", "(file_input_2 (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt) (pass_stmt))"},
        {"def f():\n    'doc'\n    return 1\n", "(funcdef f _ _ (suite_block_stmts (pass_stmt) (return_stmt 1)) _)"},
        // Names and expressions stay: they may raise or have effects.
        {"x\n", "(expr_stmt x _)"},
        {"()\n", "(expr_stmt (atom_paren _) _)"},
        {"1 // 0\n", "(expr_stmt (term 1 // 0) _)"},
    };
    expect_trees(file_cases, std::size(file_cases), OV_PARSE_FILE_INPUT);

    static const tree_case_t single_cases[] = {
        {"'doc'\n", "(expr_stmt 'doc' _)"},
        {"1 + 1\n", "(expr_stmt 2 _)"},
        {"'a long doc string'\n", "(expr_stmt #str'a long doc string' _)"},
    };
    expect_trees(single_cases, std::size(single_cases), OV_PARSE_SINGLE_INPUT);
}

TEST_F(ParseTest, SourceLines) {
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    ASSERT_TRUE(try_parse("x = 1\n\ny = (\n  'a long string here',\n  2 ** z)\n", OV_PARSE_FILE_INPUT, &tree, &exc));
    ASSERT_TRUE(ov_parse_node_is_struct_kind(tree.root, OV_RULE_file_input_2));
    ov_parse_node_struct_t *top = ov_parse_node_to_struct(tree.root);
    ASSERT_EQ(ov_parse_node_struct_num_nodes(top), 2u);
    EXPECT_EQ(ov_parse_node_to_struct(top->nodes[0])->source_line, 1u);
    ov_parse_node_struct_t *second = ov_parse_node_to_struct(top->nodes[1]);
    // The statement carries the line where it begins, not that of its closing bracket two lines
    // further down.
    EXPECT_EQ(second->source_line, 3u);
    // The string keeps the line of its token.
    ov_parse_node_t value = second->nodes[1];
    // The name z in the second item keeps the tuple from folding into one const_object, so the
    // nodes inside can still be examined.
    ASSERT_TRUE(ov_parse_node_is_struct_kind(value, OV_RULE_atom_paren)) << node_text(value);
    ov_parse_node_struct_t *items = ov_parse_node_to_struct(ov_parse_node_to_struct(value)->nodes[0]);
    ASSERT_EQ(ov_parse_node_struct_kind(items), OV_RULE_testlist_comp);
    // The string has 18 characters, too long to be interned here, so it is a const_object struct
    // with a line of its own. A short string would be a leaf, which has no source_line to read.
    EXPECT_EQ(ov_parse_node_to_struct(items->nodes[0])->source_line, 4u);
    EXPECT_EQ(node_text(items->nodes[1]), "(power 2 z)");
    ov_parse_tree_clear(&tree);

    ASSERT_TRUE(try_parse("x = (\n 1 + 2.5)\n", OV_PARSE_FILE_INPUT, &tree, &exc));
    // Parentheses around a single expression leave no node, so child 1 of the assignment is the
    // folded value itself.
    ov_parse_node_t folded = ov_parse_node_to_struct(tree.root)->nodes[1];
    ASSERT_TRUE(ov_parse_node_is_struct_kind(folded, OV_RULE_const_object));
    EXPECT_EQ(ov_parse_node_to_struct(folded)->source_line, 0u);
    ov_parse_tree_clear(&tree);
}

// A source that must fail, with the exact exception type, message and line. The type is compared
// by address, so an IndentationError does not pass for the SyntaxError it derives from.
struct error_case_t {
    const char *src;
    ov_parse_input_kind_t kind;
    const ov_obj_type_t *type;
    const char *message;
    size_t line;
};

TEST_F(ParseTest, SyntaxErrorsCarryMessageAndLine) {
    const error_case_t cases[] = {
        {"x = 1 +\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"a = 1\nb = = 2\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 2},
        {"def f(:\n    pass\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"x = 1\n)\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 2},
        {"x = [1, 2\ny = 3\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 2},
        {"if x:\npass\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 2},
        {"for x in y:\n    pass\nelse\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 3},
        {"del\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"x = $\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"x = 'abc\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"import a.b.\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"global a,\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"", OV_PARSE_EVAL_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"x y", OV_PARSE_EVAL_INPUT, &ov_type_SyntaxError, "invalid syntax", 1},
        {"  a = 1\n", OV_PARSE_FILE_INPUT, &ov_type_IndentationError, "unexpected indent", 1},
        {"a = 1\n    b = 2\n", OV_PARSE_FILE_INPUT, &ov_type_IndentationError, "unexpected indent", 2},
        {"if x:\n    a\n  b\n", OV_PARSE_FILE_INPUT, &ov_type_IndentationError,
         "unindent doesn't match any outer indent level", 2},
        {"x = 1if 2 else 3\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for integer with base 10", 1},
        {"\nx = 0x\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for integer with base 16", 2},
        {"x = 012\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for integer with base 0", 1},
        {"x = 0b12\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for integer with base 2", 1},
        {"x = 1e\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for number", 1},
        {"x = 1.2.3\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "invalid syntax for number", 1},
        {"a = 1\nZ = const(x)\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "not a constant", 2},
        {"Z = const()\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "not a constant", 1},
        {"Z = const(1, 2)\n", OV_PARSE_FILE_INPUT, &ov_type_SyntaxError, "not a constant", 1},
    };
    for (const error_case_t &c : cases) {
        ov_parse_tree_t tree;
        ov_obj_t exc = OV_OBJ_NULL;
        // The streamed message is evaluated only when the assertion fails, which means the parse
        // succeeded and the tree is filled. Reading tree.root at any other time would read an
        // uninitialised value.
        ASSERT_FALSE(try_parse(c.src, c.kind, &tree, &exc))
            << "source: " << c.src << " parsed as " << node_text(tree.root);
        EXPECT_EQ(ov_obj_get_type(exc), c.type) << "source: " << c.src << " raised " << ov_obj_get_type_str(exc);
        EXPECT_EQ(exc_message(exc), c.message) << "source: " << c.src;
        size_t n = 0;
        size_t *tb = nullptr;
        ov_obj_exception_get_traceback(exc, &n, &tb);
        // A traceback entry takes three values: file, line and block name. Exactly one entry is
        // expected, and ASSERT stops the test before the lines below index an array that may be
        // missing or too short.
        ASSERT_EQ(n, 3u) << "source: " << c.src;
        EXPECT_EQ(qstr_text(tb[0]), "<test>");
        EXPECT_EQ(tb[1], c.line) << "source: " << c.src;
        // The block name is the null qstr, as a syntax error is not raised inside any function.
        EXPECT_EQ(tb[2], size_t(OV_QSTRnull));
    }
}

// ---- the lexer is released on every path --------------------------------------

// A reader over a C string that counts how often it is closed and, if asked,
// runs a collection every few bytes (in the middle of the parse).
struct counting_source_t {
    const char *text;
    // Index of the next byte to hand out. It stops at the terminator and does not move past it.
    size_t pos;
    int closes;
    // Zero turns collections off. With 7, one runs before the reads at positions 0, 7, 14 and so
    // on.
    size_t collect_every;
};

uintptr_t counting_readbyte(void *data) {
    auto *s = static_cast<counting_source_t *>(data);
    // Zero is tested first, because the remainder by zero is undefined.
    if (s->collect_every != 0 && s->pos % s->collect_every == 0) {
        gc_collect();
    }
    // The position does not advance at the terminator, so reading again after the end gives
    // OV_READER_EOF again and stays inside the text. The cast to uint8_t keeps bytes above 127
    // from being sign-extended into huge values.
    return s->text[s->pos] != '\0' ? uint8_t(s->text[s->pos++]) : OV_READER_EOF;
}

// Counts and does nothing else, so the tests can tell a lexer that was not released (0) from one
// released twice (2).
void counting_close(void *data) { ++static_cast<counting_source_t *>(data)->closes; }

// Each case leaves the parser by a different path. The test itself never closes the lexer after
// handing it to ov_parse, so the count shows what the parser did.
TEST_F(ParseTest, LexerFreedOnEveryPath) {
    static const struct {
        const char *src;
        bool ok;
    } cases[] = {
        {"x = 1\n", true},     // success
        {"x = = 1\n", false},  // syntax error in the parser
        {"x = 0x\n", false},   // error raised from the number parser
        {"Z = const(y)\n", false},
        // A fold that raises inside the parse must not release the lexer.
        {"x = 1 // 0\ny = 2\n", true},
    };
    for (const auto &c : cases) {
        // A new source for each case starts the count at zero. The reader keeps a pointer to it,
        // so it has to outlive the lexer.
        counting_source_t source{c.src, 0, 0, 0};
        ov_reader_t reader{&source, counting_readbyte, counting_close};
        bool ok;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_lexer_t *lex = ov_lexer_new(qstr_from_str("<test>"), reader);
            ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
            ov_parse_tree_clear(&tree);
            nlr_pop();
            ok = true;
        } else {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.src;
        // Exactly one close is required whether the parse returned or raised.
        EXPECT_EQ(source.closes, 1) << c.src;
    }
}

TEST_F(ParseTest, NoRoomForTheStacks) {
    counting_source_t source{"x = 1\n", 0, 0, 0};
    ov_reader_t reader{&source, counting_readbyte, counting_close};
    // The lexer is created before the heap is locked, so its own allocations succeed and the
    // failure falls within ov_parse.
    ov_lexer_t *lex = ov_lexer_new(qstr_from_str("<test>"), reader);
    // While the heap is locked no allocation can succeed, which makes the parser fail as soon as
    // it asks for memory.
    gc_lock();
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        (void)ov_parse(lex, OV_PARSE_FILE_INPUT);
        nlr_pop();
    } else {
        exc = ov_obj_from_ptr(nlr.ret_val);
    }
    // Unlocking happens on both paths and before the assertions. A failed ASSERT returns from the
    // test at once and would otherwise leave the heap locked for the teardown.
    gc_unlock();
    ASSERT_NE(exc, OV_OBJ_NULL);
    // (With the heap locked the exception cannot keep its message.)
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_MemoryError);
    // The parser owns the lexer from the moment it is called, so it has to release it even when it
    // could not get its first memory.
    EXPECT_EQ(source.closes, 1);
}

// ---- helpers for the compiler ------------------------------------------------

TEST_F(ParseTest, NodeHelpers) {
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    ASSERT_TRUE(try_parse("x = 1\ny = 2\nz = 3\n", OV_PARSE_FILE_INPUT, &tree, &exc));
    ov_parse_node_t *nodes;
    // A node of the requested rule is opened up and its children are given as an array with their
    // count. The caller can then loop over zero, one or many items with the same code.
    EXPECT_EQ(ov_parse_node_extract_list(&tree.root, OV_RULE_file_input_2, &nodes), 3u);
    EXPECT_EQ(node_text(nodes[2]), "(expr_stmt z 3)");
    // Another rule, or a leaf: the node itself is the only element.
    EXPECT_EQ(ov_parse_node_extract_list(&tree.root, OV_RULE_testlist, &nodes), 1u);
    // The array of one element is the caller's own variable, not a copy, so it must stay alive and
    // unchanged while nodes is in use.
    EXPECT_EQ(nodes, &tree.root);
    ov_parse_node_t leaf = ov_parse_node_new_small_int(4);
    EXPECT_EQ(ov_parse_node_extract_list(&leaf, OV_RULE_file_input_2, &nodes), 1u);
    EXPECT_EQ(nodes, &leaf);
    ov_parse_node_t null_node = OV_PARSE_NODE_NULL;
    // An absent node counts as an empty list. The pointer is null, so it may be used only with the
    // count of 0.
    EXPECT_EQ(ov_parse_node_extract_list(&null_node, OV_RULE_file_input_2, &nodes), 0u);
    EXPECT_EQ(nodes, nullptr);
    ov_parse_tree_clear(&tree);

    // Constants and their values.
    ov_parse_node_t id = ov_parse_node_new_leaf(OV_PARSE_NODE_ID, qstr_from_str("abc"));
    // The same text as the identifier above, but a string leaf. The kind alone decides that this
    // one is a constant and the name is not.
    ov_parse_node_t str = ov_parse_node_new_leaf(OV_PARSE_NODE_STRING, qstr_from_str("abc"));
    ov_parse_node_t none = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, OV_TOKEN_KW_NONE);
    ov_parse_node_t ellipsis = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, OV_TOKEN_ELLIPSIS);
    ov_parse_node_t plus = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, OV_TOKEN_OP_PLUS);
    EXPECT_FALSE(ov_parse_node_is_const(id));
    EXPECT_FALSE(ov_parse_node_is_const(plus));
    EXPECT_FALSE(ov_parse_node_is_const(OV_PARSE_NODE_NULL));
    // The comparison is between object words, not contents, so it also shows that the leaf
    // converts to the interned string itself and not to a new copy.
    EXPECT_EQ(ov_parse_node_convert_to_obj(str), ov_obj_new_qstr(qstr_from_str("abc")));
    EXPECT_EQ(ov_parse_node_convert_to_obj(none), ov_const_none);
    EXPECT_EQ(ov_parse_node_convert_to_obj(ellipsis), ov_const_ellipsis);
    EXPECT_EQ(ov_parse_node_convert_to_obj(ov_parse_node_new_small_int(-7)), ov_obj_new_small_int(-7));
    // The pair of tests is not a simple negation: for something that is not a constant, such as
    // the name below, both answer false. Code that folds must ask the question it needs and not
    // invert the other one.
    EXPECT_TRUE(ov_parse_node_is_const_false(none));
    EXPECT_TRUE(ov_parse_node_is_const_true(ellipsis));
    EXPECT_TRUE(ov_parse_node_is_const_false(ov_parse_node_new_small_int(0)));
    EXPECT_FALSE(ov_parse_node_is_const_true(id));
    EXPECT_FALSE(ov_parse_node_is_const_false(id));

    // () is the empty tuple.
    ASSERT_TRUE(try_parse("x = ()\n", OV_PARSE_FILE_INPUT, &tree, &exc));
    ov_parse_node_t empty = ov_parse_node_to_struct(tree.root)->nodes[1];
    // The node is still an atom_paren with no content, as the ConstantTuples cases show, but the
    // helpers treat it as a constant with the value of the shared empty tuple.
    EXPECT_TRUE(ov_parse_node_is_const(empty));
    EXPECT_EQ(ov_parse_node_convert_to_obj(empty), ov_const_empty_tuple);
    EXPECT_TRUE(ov_parse_node_is_const_false(empty));
    ov_parse_tree_clear(&tree);
    // Clearing also resets the chunk pointer, so a cleared tree no longer refers to its old
    // memory.
    EXPECT_EQ(tree.chunk, nullptr);
}

// ---- memory ------------------------------------------------------------------------

// Collections during and after the parse keep the nodes and the objects they
// hold: the chunks are heap blocks reachable from the tree.
TEST_F(ParseTest, TreeSurvivesCollections) {
    std::string src;
    // Each of the 60 statements holds a tuple with a string too long to intern and a float. Every
    // line therefore brings objects that survive only if the tree keeps them reachable.
    const int n = 60;
    for (int i = 0; i < n; ++i) {
        src += "s" + std::to_string(i) + " = ('string number " + std::to_string(i) + " of many', " + std::to_string(i) +
               ".5)\n";
    }
    // A collection runs every seven bytes, so many fall in the middle of a token or of an
    // unfinished statement. The source points into src, which must not change until the parse is
    // over.
    counting_source_t source{src.c_str(), 0, 0, 7};
    ov_reader_t reader{&source, counting_readbyte, counting_close};
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tree = ov_parse(ov_lexer_new(qstr_from_str("<test>"), reader), OV_PARSE_FILE_INPUT);
        nlr_pop();
    } else {
        exc = ov_obj_from_ptr(nlr.ret_val);
    }
    ASSERT_EQ(exc, OV_OBJ_NULL) << ov_obj_get_type_str(exc) << ": " << exc_message(exc);
    size_t chunks = 0;
    // The chunks form a linked list that starts at tree.chunk and ends with null.
    for (ov_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        ++chunks;
    }
    // The lexer's allocations between nodes keep chunks from growing in place,
    // so the tree spans many retired chunks.
    EXPECT_GT(chunks, 1u);
    // Reuse whatever the collector freed, then read the tree back.
    gc_collect();
    // The 200 strings of 23 bytes are dropped at once and exist to overwrite freed blocks. A node
    // or object that was collected too early would then read back as garbage instead of looking
    // intact by luck.
    for (int i = 0; i < 200; ++i) {
        (void)ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>("garbage garbage garbage"), 23);
    }
    gc_collect();
    ov_parse_node_t *stmts;
    // ASSERT, because the loop below indexes stmts up to n and would run past a shorter list.
    ASSERT_EQ(ov_parse_node_extract_list(&tree.root, OV_RULE_file_input_2, &stmts), size_t(n));
    for (int i = 0; i < n; ++i) {
        std::string want = "(expr_stmt s" + std::to_string(i) + " #(str'string number " + std::to_string(i) +
                           " of many', " + std::to_string(i) + ".5f))";
        // For i = 7 the expected text is (expr_stmt s7 #(str'string number 7 of many', 7.5f)).
        // Values ending in .5 are exact in a float, so printing adds no rounding.
        ASSERT_EQ(node_text(stmts[i]), want);
    }
    ov_parse_tree_clear(&tree);
}

TEST_F(ParseTest, DeepNestingUsesNoCStack) {
    // Must stay even: the minus case below applies this many negations to 1 and expects 1, where
    // an odd depth would give -1.
    const int depth = 10000;
    std::string parens = std::string(depth, '(') + "1" + std::string(depth, ')');
    std::string brackets = std::string(depth, '[') + std::string(depth, ']');
    std::string minus;
    for (int i = 0; i < depth; ++i) {
        minus += "- ";
    }
    minus += "1";

    // A small heap runs out cleanly.
    ov_parse_tree_t tree;
    ov_obj_t exc = OV_OBJ_NULL;
    // The heap that the fixture starts with is too small for this depth. The parse has to end in a
    // MemoryError and not in a crash of the C stack.
    ASSERT_FALSE(try_parse(parens.c_str(), OV_PARSE_EVAL_INPUT, &tree, &exc));
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_MemoryError);

    // A large one parses it all.
    ov_test_vm_stop();
    // The restart gives 8 MiB of heap. The exception from the first VM must not be used after this
    // point, and TearDown will stop this second VM.
    ov_test_vm_start(8 * 1024 * 1024);
    // The nested parentheses leave no nodes, so ten thousand levels shrink to the leaf 1 and the
    // recursive printer is not at risk.
    EXPECT_EQ(parse_text(parens.c_str(), OV_PARSE_EVAL_INPUT), "(eval_input 1 (eval_input_2))");
    EXPECT_EQ(parse_text(minus.c_str(), OV_PARSE_EVAL_INPUT), "(eval_input 1 (eval_input_2))");

    ASSERT_TRUE(try_parse(brackets.c_str(), OV_PARSE_EVAL_INPUT, &tree, &exc))
        << ov_obj_get_type_str(exc) << ": " << exc_message(exc);
    ov_parse_node_t pn = ov_parse_node_to_struct(tree.root)->nodes[0];
    int levels = 0;
    // Brackets do leave a node for each level, so the tree is walked with a loop, as node_text
    // would recurse ten thousand levels deep. The innermost pair is empty, so the walk ends on a
    // null child after exactly depth steps.
    while (ov_parse_node_is_struct_kind(pn, OV_RULE_atom_bracket)) {
        ++levels;
        pn = ov_parse_node_to_struct(pn)->nodes[0];
    }
    EXPECT_EQ(levels, depth);
    EXPECT_TRUE(ov_parse_node_is_null(pn));
    ov_parse_tree_clear(&tree);
}

// ---- number text ----------------------------------------------------------------

class ParseNumTest : public testing::Test {
   protected:
    // The number parsers return objects and raise exceptions, and both need a running VM.
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// The exception raised by fn, or null.
template <class F>
ov_obj_t raised_by(F &&fn) {
    // Whatever fn returns is dropped. The handler is popped only when fn returns normally, and the
    // null result then means that nothing was raised, so callers check for null before looking at
    // the type.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return OV_OBJ_NULL;
    }
    return ov_obj_from_ptr(nlr.ret_val);
}

// Base 0 takes the base from the prefix, and an explicit base also accepts its own prefix, as in
// 0b101 with base 2. Spaces around the number are skipped and underscores may separate digits. zz
// in base 36 is 35 * 36 + 35 = 1295, and 777 in base 8 is 448 + 56 + 7 = 511.
TEST_F(ParseNumTest, Integers) {
    static const struct {
        const char *text;
        size_t base;
        ov_int_t value;
    } cases[] = {
        {"  -0x1f  ", 16, -31},
        {"0x1f", 0, 31},
        {"0X1F", 0, 31},
        {"1f", 16, 31},
        {"0o17", 0, 15},
        {"0b101", 0, 5},
        {"0b101", 2, 5},
        {"000", 0, 0},
        {"0", 0, 0},
        {"1_000", 10, 1000},
        {"+42", 10, 42},
        {"zz", 36, 1295},
        {"777", 8, 511},
        {"1073741823", 10, 1073741823},
        {"\t12\n", 10, 12},
        {"0x_f", 0, 15},
    };
    for (const auto &c : cases) {
        ov_obj_t o = ov_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr);
        ASSERT_TRUE(ov_obj_is_small_int(o)) << c.text;
        EXPECT_EQ(ov_obj_small_int_value(o), c.value) << c.text;
    }
    // The magnitude leaves the small range before the sign is applied, so the
    // result is an int object equal to the smallest small int.
    ov_obj_t o = ov_parse_num_integer("-1073741824", 11, 10, nullptr);
    EXPECT_FALSE(ov_obj_is_small_int(o));
    // The values are compared with ov_obj_equal, since an int object and a small int with the same
    // value are different object words.
    EXPECT_TRUE(ov_obj_equal(o, ov_obj_new_small_int(-1073741824)));
}

// The message names the base actually used: 0x with base 0 reports base 16, because the prefix had
// already chosen it. A leading zero is refused with base 0 when other digits follow, so 010 fails
// where 000 in the test above passes. A base outside 2 to 36 has a message of its own.
TEST_F(ParseNumTest, IntegerErrors) {
    static const struct {
        const char *text;
        size_t base;
        const char *message;
    } cases[] = {
        {"010", 0, "invalid syntax for integer with base 0"},
        {"", 10, "invalid syntax for integer with base 10"},
        {"  ", 10, "invalid syntax for integer with base 10"},
        {"-", 10, "invalid syntax for integer with base 10"},
        {"12a", 10, "invalid syntax for integer with base 10"},
        {"0x", 0, "invalid syntax for integer with base 16"},
        {"0x1f", 10, "invalid syntax for integer with base 10"},
        {"8", 8, "invalid syntax for integer with base 8"},
        {"1 2", 10, "invalid syntax for integer with base 10"},
        {"12", 1, "base must be 2-36"},
        {"12", 37, "base must be 2-36"},
    };
    for (const auto &c : cases) {
        ov_obj_t exc = raised_by([&] { (void)ov_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr); });
        ASSERT_NE(exc, OV_OBJ_NULL) << c.text;
        EXPECT_EQ(ov_obj_get_type(exc), &ov_type_ValueError) << c.text;
        EXPECT_EQ(exc_message(exc), c.message) << c.text;
    }
}

// Covers signs, underscores, missing digits on one side of the point, and exponents far outside
// the float range. An exponent too long for a 32-bit integer must still end in infinity or zero
// and not wrap round to some ordinary value.
TEST_F(ParseNumTest, Decimals) {
    static const struct {
        const char *text;
        float value;
    } cases[] = {
        {"  -1_000.5e-1 ", -100.05f},
        {"1.5", 1.5f},
        {"-0.0", -0.0f},
        {".", 0.0f},
        {"5.", 5.0f},
        {"1E5", 1e5f},
        {"1e+5", 1e5f},
        {"2.5e-3", 2.5e-3f},
        {"000000000000000000000000000000000000000000012", 12.0f},
        {"1e39", INFINITY},
        {"-1e39", -INFINITY},
        {"1e-50", 0.0f},
        {"1e99999999999", INFINITY},
        {"1e-99999999999", 0.0f},
    };
    // Zeros beyond the mantissa's reach still count.
    std::string many_zeros[] = {"1" + std::string(50, '0') + "e-50", "0." + std::string(55, '0') + "1e56",
                                "1" + std::string(40, '0') + "." + std::string(40, '0') + "e-40"};
    // Each text equals 1 through a long run of zeros that the exponent cancels, for example 10^50
    // times 10^-50. Dropping the zeros without adjusting the exponent would give a wrong power of
    // ten.
    for (const std::string &t : many_zeros) {
        ov_obj_t o = ov_parse_num_decimal(t.data(), t.size(), false, false, nullptr);
        EXPECT_EQ(ov_obj_float_value(o), 1.0f) << t;
    }
    for (const auto &c : cases) {
        ov_obj_t o = ov_parse_num_decimal(c.text, std::strlen(c.text), false, false, nullptr);
        ASSERT_TRUE(ov_obj_is_float(o)) << c.text;
        float f = ov_obj_float_value(o);
        // Exact equality is intended, and it holds for the infinities too.
        EXPECT_EQ(f, c.value) << c.text;
        // Since -0.0 equals 0.0, the comparison above cannot see a lost minus sign, so the sign
        // bit is compared separately.
        EXPECT_EQ(std::signbit(f), std::signbit(c.value)) << c.text;
    }
    static const char *const specials[] = {"inf", "INF", "-Inf", "infinity", " +Infinity ", "nan", "-NaN"};
    for (const char *s : specials) {
        float f = ov_obj_float_value(ov_parse_num_decimal(s, std::strlen(s), false, false, nullptr));
        // The spelling decides which check applies: a text containing na or Na must give a NaN,
        // the others an infinity. An all-capitals NAN would match neither pattern, so adding it to
        // the list means extending this condition. The sign of the infinities is not checked here.
        EXPECT_TRUE(std::strstr(s, "na") || std::strstr(s, "Na") ? std::isnan(f) : std::isinf(f)) << s;
    }
}

// The digits read agree with the C library's correctly rounded conversion to
// within two units in the last place (the scaling rounds in single precision
// up to three times; digits beyond the tenth are dropped), also for subnormal
// results.
TEST_F(ParseNumTest, DecimalAccuracy) {
    auto check = [](const std::string &t) {
        // Starts at a negative value, as the texts checked here are all positive. A result that
        // was never written would then fail the comparison.
        float got = -1.0f;
        const char *end = ov_parse_float_internal(t.data(), t.size(), &got);
        // The returned pointer is the place where reading stopped, so it must equal the end of the
        // text. A failed ASSERT leaves only this lambda, and the caller goes on with its next
        // text.
        ASSERT_EQ(end, t.data() + t.size()) << t;
        float want = std::strtof(t.c_str(), nullptr);
        // The size of one unit in the last place of want. A normal float has 23 fraction bits, so
        // near 1 the unit is 2^-23 and near 2^24 it is 2. Below 2^-126 the spacing stays at
        // 2^-149, and the ilogb formula would give a unit that is too small.
        float ulp = std::fabs(want) < 0x1p-126f ? 0x1p-149f : std::ldexp(1.0f, std::ilogb(want) - 23);
        // If got overflows to infinity while want is finite, the difference is infinite and the
        // check fails, so the entries near the largest float also guard against early overflow.
        EXPECT_LE(std::fabs(got - want), 2 * ulp) << t << ": got " << got << ", want " << want;
    };
    static const char *const texts[] = {
        "0.1",
        "0.2",
        "0.3",
        "1.1",
        "3.14159265",
        "2.718281828",
        "123.456",
        "1e10",
        "1e-10",
        "6.02214076e23",
        "1.602e-19",
        "9.999999e30",
        "1e-30",
        "65504",
        "16777217",
        "0.000123",
        "1234567890123",
        "3.4e38",
        "1.2e-38",
        "7e-39",
        "0.5e-44",
        "1.4e-45",
        "8.5e-45",
        "1.17549435e-38",
        "3.40282347e38",
        "4.2949673e9",
        "2.5e-17",
        "98765.4321e-20",
        "12345678901234567890",
        "0.12345678901234567890",
    };
    for (const char *t : texts) {
        check(t);
    }
    // And a seeded sweep over digit counts and exponents.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator. Unsigned arithmetic wraps in a defined way, and the
        // fixed seed makes each run check the same texts, so a failure can be repeated. The low
        // bits of such a generator have short periods, so they are shifted out.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        // The leading digit runs from 1 to 9, so the value is never zero.
        std::string t(1, char('1' + next() % 9));
        t += '.';
        // Adds between none and eight digits after the point, so texts such as 7.e3 occur as well.
        for (unsigned d = next() % 9; d > 0; --d) {
            t += char('0' + next() % 10);
        }
        // The exponent runs from -44 to 35, which reaches into the subnormal floats at the low end
        // and stays below overflow at the high end. The cast to int comes before the subtraction,
        // because in unsigned arithmetic a negative exponent would wrap to a huge number.
        t += "e" + std::to_string(int(next() % 80) - 44);
        check(t);
    }
}

// An exponent needs at least one digit, in is not enough for inf, and text left after the number
// is refused. 1j fails because imaginary numbers are not allowed in that case, while 1jj fails
// even when they are, since only one suffix is accepted.
TEST_F(ParseNumTest, DecimalErrors) {
    static const struct {
        const char *text;
        bool allow_imag;
    } cases[] = {
        {"1e", false},  {"1e+", false}, {"", false},   {"-", false},    {"1j", false},
        {"1 2", false}, {"abc", false}, {"in", false}, {"1.5x", false}, {"1jj", true},
    };
    for (const auto &c : cases) {
        ov_obj_t exc =
            raised_by([&] { (void)ov_parse_num_decimal(c.text, std::strlen(c.text), c.allow_imag, false, nullptr); });
        ASSERT_NE(exc, OV_OBJ_NULL) << c.text;
        EXPECT_EQ(ov_obj_get_type(exc), &ov_type_ValueError) << c.text;
        EXPECT_EQ(exc_message(exc), "invalid syntax for number") << c.text;
    }
}

}  // namespace

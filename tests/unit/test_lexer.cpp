// Unit tests of the lexer and its byte readers: token streams for layout,
// names, keywords, numbers, operators, every string prefix and escape, joined
// literals and the f-string rewrite; positions; the error kinds; the memory
// and file readers, including buffer refills and clean-up on failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/reader.h"

namespace {

// The fixed numbering, written out independently of the header.
constexpr const char *keyword_text[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal",
    "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};

struct op_case_t {
    const char *text;
    int kind;
};
constexpr op_case_t op_cases[] = {
    {"(", 84}, {")", 85}, {"[", 86}, {"]", 87}, {"{", 88}, {"}", 89}, {",", 90}, {";", 93},
    {"~", 51}, {":", 91}, {":=", 50}, {"<", 52}, {"<=", 55}, {"<<", 61}, {"<<=", 74},
    {">", 53}, {">=", 56}, {">>", 62}, {">>=", 75}, {"*", 65}, {"*=", 78}, {"**", 70},
    {"**=", 83}, {"+", 63}, {"+=", 76}, {"-", 64}, {"-=", 77}, {"->", 95}, {"&", 60},
    {"&=", 73}, {"|", 58}, {"|=", 71}, {"/", 68}, {"/=", 81}, {"//", 67}, {"//=", 80},
    {"%", 69}, {"%=", 82}, {"^", 59}, {"^=", 72}, {"@", 66}, {"@=", 79}, {"=", 94},
    {"==", 54}, {"!=", 57}, {".", 92}, {"...", 13},
};

struct tok_t {
    int kind;
    std::string text;
    size_t line;
    size_t column;
};

std::string escaped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%02x>", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string render(const tok_t &t) {
    switch (t.kind) {
        case OV_TOKEN_END:
            return "END";
        case OV_TOKEN_INVALID:
            return "INVALID";
        case OV_TOKEN_DEDENT_MISMATCH:
            return "MISMATCH";
        case OV_TOKEN_LONELY_STRING_OPEN:
            return "LONELY(" + escaped(t.text) + ")";
        case OV_TOKEN_NEWLINE:
            return "NL";
        case OV_TOKEN_INDENT:
            return "IN";
        case OV_TOKEN_DEDENT:
            return "DE";
        case OV_TOKEN_NAME:
            return "NAME(" + escaped(t.text) + ")";
        case OV_TOKEN_INTEGER:
            return "INT(" + t.text + ")";
        case OV_TOKEN_FLOAT_OR_IMAG:
            return "FLT(" + t.text + ")";
        case OV_TOKEN_STRING:
            return "STR(" + escaped(t.text) + ")";
        case OV_TOKEN_BYTES:
            return "BYT(" + escaped(t.text) + ")";
        default:
            break;
    }
    if (t.kind >= 14 && t.kind <= 49) {
        return keyword_text[t.kind - 14];
    }
    for (const op_case_t &op : op_cases) {
        if (op.kind == t.kind) {
            return op.text;
        }
    }
    return "?" + std::to_string(t.kind);
}

std::string join(const std::vector<tok_t> &toks) {
    std::string out;
    for (const tok_t &t : toks) {
        if (!out.empty()) {
            out += ' ';
        }
        out += render(t);
    }
    return out;
}

qstr test_name() { return qstr_from_str("<test>"); }

// Every token up to and including END. A collection runs before each step,
// so anything the lexer fails to keep reachable is lost and shows up.
std::vector<tok_t> lex_tokens(ov_lexer_t *lex) {
    std::vector<tok_t> toks;
    for (int guard = 0; guard < 10000; ++guard) {
        toks.push_back({lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len), lex->tok_line, lex->tok_column});
        if (lex->tok_kind == OV_TOKEN_END) {
            break;
        }
        gc_collect();
        ov_lexer_to_next(lex);
    }
    return toks;
}

std::vector<tok_t> lex_all(const std::string &src) {
    ov_lexer_t *lex = ov_lexer_new_from_str_len(test_name(), src.data(), src.size(), 0);
    std::vector<tok_t> toks = lex_tokens(lex);
    ov_lexer_free(lex);
    return toks;
}

std::string lex_str(const std::string &src) { return join(lex_all(src)); }

struct raised_t {
    bool raised = false;
    const ov_obj_type_t *type = nullptr;
    ov_obj_t exc = OV_OBJ_NULL;
};

// Records what body raised without allocating, so that a test can look at the
// heap as the raise left it.
template <class Body>
raised_t catching(Body &&body) {
    raised_t r;
    nlr_try(body, [&](void *exc) {
        r.raised = true;
        r.exc = ov_obj_from_ptr(exc);
        r.type = ov_obj_get_type(r.exc);
    });
    return r;
}

std::string message_of(ov_obj_t exc) {
    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 32, &print);
    ov_obj_print_helper(&print, exc, PRINT_STR);
    std::string text(vstr_str(&v), vstr_len(&v));
    vstr_clear(&v);
    return text;
}

class LexerTest : public testing::Test {
   protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

struct stream_case_t {
    const char *src;
    const char *tokens;
};

void check_streams(const stream_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(lex_str(cases[i].src), cases[i].tokens) << "source: \"" << escaped(cases[i].src) << "\"";
    }
}

TEST_F(LexerTest, Layout) {
    static constexpr stream_case_t cases[] = {
        {"x = 1\n", "NAME(x) = INT(1) NL END"},
        {"x = 1", "NAME(x) = INT(1) NL END"},
        {"", "NL END"},
        {"a\r\nb\rc\n", "NAME(a) NL NAME(b) NL NAME(c) NL END"},
        {"a\r\n\r\nb", "NAME(a) NL NAME(b) NL END"},
        // A first line that is indented is announced as an indent.
        {" x\n", "IN NL END"},
        {"# comment\nx\n", "NL NAME(x) NL END"},
        {"\n\n  \nx\n", "NL NAME(x) NL END"},
        {"if x:\n    y\n", "if NAME(x) : NL IN NAME(y) NL DE END"},
        {"if x:\n    a\n  b\n", "if NAME(x) : NL IN NAME(a) MISMATCH DE NAME(b) NL END"},
        // A tab reaches column 9, as do eight spaces; spaces before it do not count.
        {"if x:\n\ty\n        z\n", "if NAME(x) : NL IN NAME(y) NL NAME(z) NL DE END"},
        {"if x:\n   \ty\n        z\n", "if NAME(x) : NL IN NAME(y) NL NAME(z) NL DE END"},
        {"if x:\n\ty\n       z\n", "if NAME(x) : NL IN NAME(y) MISMATCH DE NAME(z) NL END"},
        {"if a:\n  if b:\n    c\nd\n", "if NAME(a) : NL IN if NAME(b) : NL IN NAME(c) NL DE DE NAME(d) NL END"},
        {"if a:\n  b", "if NAME(a) : NL IN NAME(b) NL DE END"},
        // Blank and comment-only lines carry no indentation.
        {"a # c\n   \n  # x\n\tb\n", "NAME(a) NL IN NAME(b) NL DE END"},
        {"if a:\n  b\n\n     # deep comment\n  c\n", "if NAME(a) : NL IN NAME(b) NL NAME(c) NL DE END"},
        // Brackets make newlines whitespace, also across blank lines.
        {"x = (1,\n  2)\ny\n", "NAME(x) = ( INT(1) , INT(2) ) NL NAME(y) NL END"},
        {"[\n1\n\n]\n{\n}\n", "[ INT(1) ] NL { } NL END"},
        {"f(a[\n{1:\n2}])\n", "NAME(f) ( NAME(a) [ { INT(1) : INT(2) } ] ) NL END"},
        // Line continuation, with LF and with CR LF.
        {"x = 1 + \\\n  2\n", "NAME(x) = INT(1) + INT(2) NL END"},
        {"1 \\\r\n+ 2\r\n", "INT(1) + INT(2) NL END"},
        {"if a:\n  b = \\\nc\n", "if NAME(a) : NL IN NAME(b) = NAME(c) NL DE END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, InvalidCharacters) {
    static constexpr stream_case_t cases[] = {
        {"a \\ b\n", "NAME(a) INVALID NAME(b) NL END"},
        {"$?`", "INVALID INVALID INVALID NL END"},
        {"a !b", "NAME(a) INVALID NAME(b) NL END"},
        {"a != b !", "NAME(a) != NAME(b) INVALID NL END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, Positions) {
    std::vector<tok_t> toks = lex_all("if x:\n\tab = 'q'\na\tb(\n     2)\n");
    struct {
        const char *tok;
        size_t line, column;
    } expect[] = {
        {"if", 1, 1}, {"NAME(x)", 1, 4}, {":", 1, 5}, {"NL", 1, 6}, {"IN", 2, 9},
        {"NAME(ab)", 2, 9}, {"=", 2, 12}, {"STR(q)", 2, 14}, {"NL", 2, 17}, {"DE", 3, 1},
        {"NAME(a)", 3, 1}, {"NAME(b)", 3, 9}, {"(", 3, 10}, {"INT(2)", 4, 6}, {")", 4, 7},
        {"NL", 4, 8}, {"END", 5, 1},
    };
    ASSERT_EQ(toks.size(), std::size(expect)) << join(toks);
    for (size_t i = 0; i < toks.size(); ++i) {
        EXPECT_EQ(render(toks[i]), expect[i].tok) << "token " << i;
        EXPECT_EQ(toks[i].line, expect[i].line) << "token " << i << " " << expect[i].tok;
        EXPECT_EQ(toks[i].column, expect[i].column) << "token " << i << " " << expect[i].tok;
    }
}

TEST_F(LexerTest, DeepIndentationGrowsTheStack) {
    // Far more levels than the stack's initial room, closed in two steps.
    constexpr int depth = 40;
    std::string src;
    std::string expect;
    for (int i = 0; i < depth; ++i) {
        src += std::string(size_t(i), ' ') + "if a:\n";
        expect += std::string(i > 0 ? "IN " : "") + "if NAME(a) : NL ";
    }
    src += std::string(depth, ' ') + "b\n" + std::string(depth - 3, ' ') + "c\n";
    expect += "IN NAME(b) NL DE DE DE NAME(c) NL";
    for (int i = 0; i < depth - 3; ++i) {
        expect += " DE";
    }
    expect += " END";

    ov_lexer_t *lex = ov_lexer_new_from_str_len(test_name(), src.data(), src.size(), 0);
    std::vector<tok_t> toks;
    size_t max_levels = 0;
    while (toks.empty() || toks.back().kind != OV_TOKEN_END) {
        toks.push_back({lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len), 0, 0});
        // The stack always fits its allocation, which grows in steps of 8 from 10.
        ASSERT_LE(lex->num_indent_level, lex->alloc_indent_level);
        ASSERT_GE(gc_nbytes(lex->indent_level), lex->alloc_indent_level * sizeof(uint16_t));
        EXPECT_EQ((lex->alloc_indent_level - 10) % 8, 0u);
        max_levels = std::max(max_levels, lex->num_indent_level);
        if (lex->tok_kind != OV_TOKEN_END) {
            ov_lexer_to_next(lex);
        }
    }
    ov_lexer_free(lex);
    EXPECT_EQ(max_levels, size_t(depth) + 1);  // the bottom entry 0, then columns 1 to depth
    EXPECT_EQ(join(toks), expect);
}

TEST_F(LexerTest, NamesAndKeywords) {
    for (size_t i = 0; i < std::size(keyword_text); ++i) {
        std::vector<tok_t> toks = lex_all(keyword_text[i]);
        ASSERT_GE(toks.size(), 1u);
        int want = i == 3 ? OV_TOKEN_KW_TRUE : int(14 + i);  // __debug__ reads as True
        EXPECT_EQ(toks[0].kind, want) << keyword_text[i];
        EXPECT_EQ(toks[0].text, keyword_text[i]);
    }
    static constexpr stream_case_t cases[] = {
        // Neighbours of keywords in sort order, prefixes and extensions.
        {"Falsey A Zed _ a asserts asyn i ifx in_ yieldz zzz __debug", "NAME(Falsey) NAME(A) NAME(Zed) NAME(_) "
                                                                      "NAME(a) NAME(asserts) NAME(asyn) NAME(i) "
                                                                      "NAME(ifx) NAME(in_) NAME(yieldz) NAME(zzz) "
                                                                      "NAME(__debug) NL END"},
        {"_x9 x.y", "NAME(_x9) NAME(x) . NAME(y) NL END"},
        // Bytes of 128 and above are name characters, kept as they are.
        {"\xc3\xa9t\xc3\xa9 = x\xe2\x82\xac" "1", "NAME(<c3><a9>t<c3><a9>) = NAME(x<e2><82><ac>1) NL END"},
        {"not in is not", "not in is not NL END"},
    };
    check_streams(cases, std::size(cases));

    OV_STATE_VM(ov_optimise_value) = 1;
    std::vector<tok_t> toks = lex_all("__debug__");
    OV_STATE_VM(ov_optimise_value) = 0;
    EXPECT_EQ(toks[0].kind, OV_TOKEN_KW_FALSE);
}

TEST_F(LexerTest, Numbers) {
    static constexpr stream_case_t cases[] = {
        {"0 123 1_000 0_0", "INT(0) INT(123) INT(1000) INT(00) NL END"},
        {"1E5 1e-5 2E+3j 1.5 .5 5. 3j 4J 0e5", "FLT(1e5) FLT(1e-5) FLT(2e+3j) FLT(1.5) FLT(.5) FLT(5.) FLT(3j) "
                                               "FLT(4J) FLT(0e5) NL END"},
        // In a prefixed integer e and E are digits.
        {"0x1E 0XfF 0b1_0 0B1e 0o17 0O_7", "INT(0x1E) INT(0XfF) INT(0b10) INT(0B1e) INT(0o17) INT(0O7) NL END"},
        // Only the parser rejects these.
        {"1if 0x 9abc", "INT(1if) INT(0x) INT(9abc) NL END"},
        // A sign belongs to the number only right after the exponent letter.
        {"1+2 1e+2+3 1-x", "INT(1) + INT(2) FLT(1e+2) + INT(3) INT(1) - NAME(x) NL END"},
        {"x.real 1..2", "NAME(x) . NAME(real) FLT(1..2) NL END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, OperatorsAndDelimiters) {
    for (const op_case_t &op : op_cases) {
        std::vector<tok_t> toks = lex_all(op.text);
        ASSERT_GE(toks.size(), 2u);
        EXPECT_EQ(toks[0].kind, op.kind) << op.text;
        EXPECT_EQ(toks[0].text, "");
        // The whole text is one token: a NEWLINE follows directly, unless the
        // bracket left open swallows it.
        bool opens = op.kind == 84 || op.kind == 86 || op.kind == 88;
        EXPECT_EQ(toks[1].kind, opens ? OV_TOKEN_END : OV_TOKEN_NEWLINE) << op.text;
    }
    static constexpr stream_case_t cases[] = {
        // Longest match at each position.
        {"a<<=b**=c//=d->e:=f", "NAME(a) <<= NAME(b) **= NAME(c) //= NAME(d) -> NAME(e) := NAME(f) NL END"},
        {"<<<=>>>=***-", "<< <= >> >= ** * - NL END"},
        {"<<<<>>>>", "<< << >> >> NL END"},
        {"===!==", "== = != = NL END"},
        {"//// ->=", "// // -> = NL END"},
        {".. .... . . .", ". . ... . . . . NL END"},
        {"x...y", "NAME(x) ... NAME(y) NL END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, StringPrefixesAndJoining) {
    static constexpr stream_case_t cases[] = {
        {"'abc' \"def\"", "STR(abcdef) NL END"},
        {"'a' b'b'", "STR(a) BYT(b) NL END"},
        {"b'a' 'b' b'c'", "BYT(a) STR(b) BYT(c) NL END"},
        {"b'a' rb'\\b' br\"c\"", "BYT(a\\bc) NL END"},
        {"u'x' r'\\n' 'y'", "STR(x\\ny) NL END"},
        // Joining only inside brackets or after a line continuation.
        {"'a'\n'b'", "STR(a) NL STR(b) NL END"},
        {"('a'\n\n 'b')", "( STR(ab) ) NL END"},
        {"'a' \\\n'b'", "STR(ab) NL END"},
        {"'a' # note\n'b'", "STR(a) NL STR(b) NL END"},
        // Upper-case prefixes, ur and bf are names.
        {"U'x' B'x' R'x' F'x' ur'x' bf'x'", "NAME(U) STR(x) NAME(B) STR(x) NAME(R) STR(x) NAME(F) STR(x) "
                                            "NAME(ur) STR(x) NAME(bf) STR(x) NL END"},
        {"bx rbx b r", "NAME(bx) NAME(rbx) NAME(b) NAME(r) NL END"},
        // Quotes and triple quotes.
        {"'' \"\"", "STR() NL END"},
        {"'''a\nb''' \"\"\"c'd\"\"\"", "STR(a<0a>bc'd) NL END"},
        {"'''a''b'''", "STR(a''b) NL END"},
        {"\"a'b\" 'c\"d'", "STR(a'bc\"d) NL END"},
        {"'''a\r\nb\rc'''", "STR(a<0a>b<0a>c) NL END"},
        {"'\xc3\xa9\xe2\x82\xac'", "STR(<c3><a9><e2><82><ac>) NL END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, Escapes) {
    static constexpr stream_case_t cases[] = {
        {R"('\a\b\t\n\v\f\r\\\'\"')", "STR(<07><08><09><0a><0b><0c><0d>\\'\") NL END"},
        {R"('\x41\x6a\101\0\7\12z\1234')", "STR(AjA<00><07><0a>zS4) NL END"},
        {R"('\xff\u00e9\U0001F600')", "STR(<c3><bf><c3><a9><f0><9f><98><80>) NL END"},
        {R"(b'\xff\377\x00\n')", "BYT(<ff><ff><00><0a>) NL END"},
        // In bytes \u and \U are not escapes.
        {R"(b'\u00e9\U0001F600')", "BYT(\\u00e9\\U0001F600) NL END"},
        // Unknown escapes keep the backslash.
        {R"('\q\8\ \{')", "STR(\\q\\8\\ \\{) NL END"},
        {"'\\\xc3\xa9'", "STR(\\<c3><a9>) NL END"},
        // Backslash-newline vanishes inside a literal, in single and triple quotes.
        {"'ab\\\ncd' '''e\\\nf'''", "STR(abcdef) NL END"},
        // Raw literals keep every backslash with its character.
        {R"(r'\n\x4' r'\'')", "STR(\\n\\x4\\') NL END"},
        {R"(rb'\'' br'\x41')", "BYT(\\'\\x41) NL END"},
        {"r'a\\\nb'", "STR(a\\<0a>b) NL END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, StringErrors) {
    static constexpr stream_case_t cases[] = {
        // Too few hex digits, or values out of range; the literal is still read to its end.
        {R"('\x4g' x)", "INVALID NAME(x) NL END"},
        {R"('\x' x)", "INVALID NAME(x) NL END"},
        {R"('\u12' x)", "INVALID NAME(x) NL END"},
        {R"('\U0010FFFF' '\U00110000' x)", "INVALID NAME(x) NL END"},
        {R"(b'\400' x)", "INVALID NAME(x) NL END"},
        // Unclosed: a single-quoted literal ends at the newline, a triple-quoted one at the end.
        {"'abc\nx", "LONELY(abc) NL NAME(x) NL END"},
        {"b\"abc", "LONELY(abc) NL END"},
        {"'''abc\nd", "LONELY(abc<0a>d<0a>) END"},
        {"'''abc''", "LONELY(abc''<0a>) END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, FStrings) {
    static constexpr stream_case_t cases[] = {
        {"f'a{x}b'", "STR(a{}b) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{x!r}'", "STR({!r}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{x!s:>4}'", "STR({!s:>4}) . NAME(format) ( ( NAME(x) ) , ) NL END"},
        {"f'{a=}'", "STR(a={}) . NAME(format) ( ( NAME(a) ) , ) NL END"},
        {"f'{a+b=:3}'", "STR(a+b={:3}) . NAME(format) ( ( NAME(a) + NAME(b) ) , ) NL END"},
        {"f'{x != y}'", "STR({}) . NAME(format) ( ( NAME(x) != NAME(y) ) , ) NL END"},
        {"f'{x!z}'", "STR({}) . NAME(format) ( ( NAME(x) INVALID NAME(z) ) , ) NL END"},
        // A nested field in the format_spec is one more argument.
        {"f'{x:>{w}}'", "STR({:>{}}) . NAME(format) ( ( NAME(x) ) , ( NAME(w) ) , ) NL END"},
        // Brackets hide ':' and '}'; quotes are copied as they are.
        {"f'{d[\"k\"]}{e[1:2]}{ {1:2}[1] }'",
         "STR({}{}{}) . NAME(format) ( ( NAME(d) [ STR(k) ] ) , ( NAME(e) [ INT(1) : INT(2) ] ) , "
         "( { INT(1) : INT(2) } [ INT(1) ] ) , ) NL END"},
        // Doubled braces stay doubled for format(); a quote right after them ends the literal.
        {"f'{{a}}' f'{{'", "STR({{a}}{{) . NAME(format) ( ) NL END"},
        {"f'x'", "STR(x) . NAME(format) ( ) NL END"},
        {"fr'\\n{x}' rf\"{y}\\\\\"", "STR(\\n{}{}\\\\) . NAME(format) ( ( NAME(x) ) , ( NAME(y) ) , ) NL END"},
        {"f'''{a}\n{b}'''", "STR({}<0a>{}) . NAME(format) ( ( NAME(a) ) , ( NAME(b) ) , ) NL END"},
        // One call for the whole run of joined literals.
        {"f'{a}' 'b' f'{c}'", "STR({}b{}) . NAME(format) ( ( NAME(a) ) , ( NAME(c) ) , ) NL END"},
        // The real input resumes after the injected call.
        {"f'{x}' + 1", "STR({}) . NAME(format) ( ( NAME(x) ) , ) + INT(1) NL END"},
        {"g(f'{x}', 2)\ny\n", "NAME(g) ( STR({}) . NAME(format) ( ( NAME(x) ) , ) , INT(2) ) NL NAME(y) NL END"},
        {"if a:\n  s = f'{x}'\nt\n",
         "if NAME(a) : NL IN NAME(s) = STR({}) . NAME(format) ( ( NAME(x) ) , ) NL DE NAME(t) NL END"},
        {"f'{x}'\nf'{y}'", "STR({}) . NAME(format) ( ( NAME(x) ) , ) NL STR({}) . NAME(format) ( ( NAME(y) ) , ) NL END"},
        // Next to bytes the run stops; the call is read before the bytes token.
        {"f'{x}' b'y'", "STR({}) . NAME(format) ( ( NAME(x) ) , ) BYT(y) NL END"},
        // An unclosed field runs to the end of the input.
        {"f'{x'", "LONELY({) . NAME(format) ( ( NAME(x) LONELY() ) , ) END"},
    };
    check_streams(cases, std::size(cases));
}

TEST_F(LexerTest, UnicodeNameEscapeRaises) {
    // Later in the source: the exception leaves ov_lexer_to_next.
    ov_lexer_t *lex = ov_lexer_new_from_str_len(test_name(), "x = '\\N{DASH}'", 14, 0);
    raised_t r = catching([&] {
        ov_lexer_to_next(lex);
        ov_lexer_to_next(lex);
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.type, &ov_type_NotImplementedError);
    EXPECT_EQ(message_of(r.exc), "unicode name escapes");
    ov_lexer_free(lex);

    // Also in bytes literals.
    lex = ov_lexer_new_from_str_len(test_name(), "x b'\\N'", 7, 0);
    r = catching([&] { ov_lexer_to_next(lex); });
    ov_lexer_free(lex);
    lex = nullptr;
    EXPECT_EQ(r.type, &ov_type_NotImplementedError);

    // As the first token: the constructor closes the reader, which frees the
    // buffer the reader owned.
    const char src[] = "'\\N{BULLET}'";
    char *buf = static_cast<char *>(m_malloc(sizeof src));
    std::memcpy(buf, src, sizeof src);
    ASSERT_GT(gc_nbytes(buf), 0u);
    r = catching([&] { lex = ov_lexer_new_from_str_len(test_name(), buf, sizeof src - 1, sizeof src); });
    EXPECT_EQ(r.type, &ov_type_NotImplementedError);
    EXPECT_EQ(lex, nullptr);
    EXPECT_EQ(gc_nbytes(buf), 0u);
}

TEST_F(LexerTest, FreeToleratesNull) { ov_lexer_free(nullptr); }

// ---- readers ------------------------------------------------------------------

std::string read_all(ov_reader_t *reader) {
    std::string out;
    for (;;) {
        uintptr_t b = reader->readbyte(reader->data);
        if (b == OV_READER_EOF) {
            break;
        }
        EXPECT_LE(b, 0xffu);
        out += char(b);
        if (out.size() > 1000000) {
            ADD_FAILURE() << "reader never reached the end";
            break;
        }
    }
    // The end stays the end.
    EXPECT_EQ(reader->readbyte(reader->data), OV_READER_EOF);
    EXPECT_EQ(reader->readbyte(reader->data), OV_READER_EOF);
    return out;
}

TEST_F(LexerTest, MemoryReader) {
    const uint8_t bytes[] = {'a', 0x00, 0xff, 0x80, '\n'};
    ov_reader_t reader;
    ov_reader_new_mem(&reader, bytes, sizeof bytes, 0);
    EXPECT_EQ(read_all(&reader), std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    reader.close(reader.data);

    ov_reader_new_mem(&reader, bytes, 0, OV_READER_IS_ROM);
    EXPECT_EQ(read_all(&reader), "");
    reader.close(reader.data);

    // Closing frees the buffer only for a real length.
    struct {
        size_t free_len;
        bool freed;
    } cases[] = {{0, false}, {OV_READER_IS_ROM, false}, {8, true}};
    for (const auto &c : cases) {
        uint8_t *buf = static_cast<uint8_t *>(m_malloc(8));
        std::memcpy(buf, "abcdefgh", 8);
        ov_reader_new_mem(&reader, buf, 8, c.free_len);
        EXPECT_EQ(read_all(&reader), "abcdefgh");
        reader.close(reader.data);
        EXPECT_EQ(gc_nbytes(buf) == 0, c.freed) << "free_len " << c.free_len;
    }
}

struct temp_file_t {
    std::string path;
    explicit temp_file_t(const std::string &contents) {
        char name[] = "/tmp/ov_lexer_test_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path = name;
        size_t done = 0;
        while (done < contents.size()) {
            ssize_t n = write(fd, contents.data() + done, contents.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "cannot write " << path;
                break;
            }
            done += size_t(n);
        }
        close(fd);
    }
    ~temp_file_t() { unlink(path.c_str()); }
};

size_t open_fd_count() {
    size_t n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            ++n;
        }
    }
    return n;
}

TEST_F(LexerTest, FileReaderAcrossRefills) {
    // Lengths around one and two buffers (at most 255 bytes each) and well beyond.
    const size_t lengths[] = {0, 1, 8, 9, 24, 25, 26, 254, 255, 256, 509, 510, 511, 765, 4000};
    size_t fds_before = open_fd_count();
    for (size_t len : lengths) {
        std::string contents;
        for (size_t i = 0; i < len; ++i) {
            contents += char((i * 7 + i / 256) & 0xff);
        }
        temp_file_t f(contents);
        ov_reader_t reader;
        ov_reader_new_file(&reader, qstr_from_str(f.path.c_str()));
        std::string got = read_all(&reader);
        reader.close(reader.data);
        EXPECT_EQ(got.size(), len);
        EXPECT_TRUE(got == contents) << "length " << len;
    }
    EXPECT_EQ(open_fd_count(), fds_before) << "close must close the file";
}

TEST_F(LexerTest, FileReaderOpenFailureRaisesOSError) {
    size_t fds_before = open_fd_count();
    raised_t r = catching([&] {
        ov_reader_t reader;
        ov_reader_new_file(&reader, qstr_from_str("/tmp/ov_lexer_test_no/such_file.py"));
    });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.type, &ov_type_OSError);
    ov_obj_exception_t *e = ov_obj_exception_get_native(r.exc);
    ASSERT_NE(e->args, nullptr);
    ASSERT_GE(e->args->len, 1u);
    EXPECT_EQ(ov_obj_word(e->args->items[0]), ov_obj_word(ov_obj_new_small_int(ENOENT)));

    r = catching([&] { (void)ov_lexer_new_from_file(qstr_from_str("/tmp/ov_lexer_test_no/x.py")); });
    EXPECT_EQ(r.type, &ov_type_OSError);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(LexerTest, LexerFromFile) {
    // Long enough for several refills, with CR LF line ends and a final line
    // without a newline.
    std::string src;
    std::string expect;
    for (int i = 0; i < 60; ++i) {
        src += "if v" + std::to_string(i) + ":\r\n    s = 'text " + std::to_string(i) + "'\r\n";
        expect += "if NAME(v" + std::to_string(i) + ") : NL IN NAME(s) = STR(text " + std::to_string(i) + ") NL DE ";
    }
    src += "end";
    expect += "NAME(end) NL END";
    temp_file_t f(src);
    qstr name = qstr_from_str(f.path.c_str());
    ov_lexer_t *lex = ov_lexer_new_from_file(name);
    EXPECT_EQ(lex->source_name, name);
    EXPECT_EQ(join(lex_tokens(lex)), expect);
    ov_lexer_free(lex);
}

TEST_F(LexerTest, OutOfMemoryClosesTheReader) {
    qstr name = test_name();
    uint8_t *buf = static_cast<uint8_t *>(m_malloc(4));
    std::memcpy(buf, "x\n", 2);
    ov_reader_t reader;
    ov_reader_new_mem(&reader, buf, 2, 4);

    // Take every free block so that the lexer cannot be allocated.
    void **head = nullptr;
    for (size_t size = 4096; size >= BYTES_PER_BLOCK; size /= 4) {
        while (void **b = static_cast<void **>(m_malloc_maybe(size))) {
            *b = head;
            head = b;
        }
    }
    raised_t r = catching([&] { (void)ov_lexer_new(name, reader); });
    while (head != nullptr) {
        void **prev = static_cast<void **>(*head);
        m_free(head);
        head = prev;
    }
    EXPECT_EQ(r.type, &ov_type_MemoryError);
    EXPECT_EQ(gc_nbytes(buf), 0u) << "the reader's buffer is freed by its close";
}

}  // namespace

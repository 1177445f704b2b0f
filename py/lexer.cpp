// py/lexer.cpp: Python source text to tokens.
#include "py/lexer.h"

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/runtime.h"

namespace {

// Tab stops sit at columns 1, 9, 17 and so on. Indentation is taken from the column, so one
// leading tab counts the same as eight spaces.
constexpr size_t TAB_SIZE = 8;

// ---- character classes (bytes only: the window holds undecoded UTF-8) ----------

constexpr bool is_ascii_alpha(unichar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(unichar c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_xdigit(unichar c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that passed is_ascii_xdigit. OR with 0x20 folds upper case to lower: 'A' is
// 0x41, becomes 0x61, and gives 10.
constexpr unsigned xdigit_value(unichar c) {
    return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}
constexpr bool is_octal_digit(unichar c) { return c >= '0' && c <= '7'; }
// A byte of a multi-byte UTF-8 sequence; OV_LEXER_EOF is not one.
constexpr bool is_nonascii_byte(unichar c) { return c >= 0x80 && c <= 0xff; }
// Whitespace other than the newline, which has its own meaning.
constexpr bool is_blank(unichar c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }
constexpr bool is_quote(unichar c) { return c == '\'' || c == '"'; }
// Bytes 0x80 to 0xff count as letters, so a UTF-8 name passes through byte by byte without being
// decoded.
constexpr bool is_head_of_identifier(unichar c) { return is_ascii_alpha(c) || c == '_' || is_nonascii_byte(c); }
constexpr bool is_tail_of_identifier(unichar c) { return is_head_of_identifier(c) || is_ascii_digit(c); }

// ---- the character window -------------------------------------------------------

unichar read_source_byte(ov_lexer_t *lex) {
    // A non-zero index means the f-string argument text is being read instead of the reader. The
    // index never starts at 0 in that mode, so 0 can stand for "off".
    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return uint8_t(lex->fstring_args.buf[lex->fstring_args_idx++]);
        }
        // The zero marks the end of the injected text. It travels down the window, and next_char
        // switches back to the real input when it reaches chr0.
        return 0;
    }
    return unichar(lex->reader.readbyte(lex->reader.data));
}

// Shifts the three-character window by one. line and column describe chr0, so they are moved
// according to the character that is leaving, before the shift.
void next_char(ov_lexer_t *lex) {
    // Only real input moves the position: injected f-string arguments were
    // counted when the literal was read (a newline in a replacement field
    // would otherwise count twice), and the parked window keeps its place.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            // Moves to the next tab stop: from column 1 or 3 to column 9, from column 9 to column
            // 17.
            lex->column = (lex->column - 1 + TAB_SIZE) / TAB_SIZE * TAB_SIZE + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = read_source_byte(lex);

    if (lex->fstring_args_idx != 0 && lex->chr0 == 0) {
        // The injected argument text is used up: back to the real input.
        lex->chr0 = lex->chr0_saved;
        // The parked characters already had their line ends converted, and line and column still
        // describe the parked chr0, so the state carries on as if nothing had been injected.
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
    }

    // CR LF and a lone CR both read as LF.
    if (lex->chr1 == '\r') {
        // Done at chr1, so the rest of the lexer sees only LF in chr0. For CR LF the LF in chr2 is
        // replaced by the following byte, which keeps the pair from counting as two lines.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source_byte(lex);
        }
    }
    // The source always ends with a newline.
    if (lex->chr2 == OV_LEXER_EOF && lex->chr1 != OV_LEXER_EOF && lex->chr1 != '\n') {
        // A source "x" reads as "x" and a newline, and an empty source as one newline. The end
        // mark is overwritten here, so the reader is asked again afterwards and has to report the
        // end a second time.
        lex->chr2 = '\n';
    }
}

bool is_end(const ov_lexer_t *lex) { return lex->chr0 == OV_LEXER_EOF; }

// Skips blanks, comments and line continuations. Returns true when it stopped
// at a newline that ends a logical line (outside brackets, if asked to stop).
bool skip_whitespace(ov_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (lex->chr0 == '\n') {
            // Inside brackets a newline is plain whitespace. The test is <= 0 because a surplus
            // closing bracket takes the level below zero, and lines must still end then.
            if (stop_at_newline && lex->nested_bracket_level <= 0) {
                return true;
            }
            next_char(lex);
        } else if (is_blank(lex->chr0)) {
            next_char(lex);
        } else if (lex->chr0 == '#') {
            // Stops in front of the newline, so that the newline test above decides whether the
            // line ends there.
            while (!is_end(lex) && lex->chr0 != '\n') {
                next_char(lex);
            }
        } else if (lex->chr0 == '\\' && lex->chr1 == '\n') {
            // Both characters go without a NEWLINE token. A backslash in front of anything else
            // stops the skipping and reaches match_operator, which has no entry for it and gives
            // OV_TOKEN_INVALID.
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- indentation ----------------------------------------------------------------

uint16_t indent_top(const ov_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }

// The stack holds the widths of the open blocks, outermost first. Entry 0 is the width 0 set by
// ov_lexer_new, and is not popped because no indent is smaller.
void indent_push(ov_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t new_alloc = lex->alloc_indent_level + ov_cfg_alloc_lexer_indent_inc;
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, new_alloc);
        // Must follow every resize: the next m_renew and the m_del in ov_lexer_free both pass this
        // as the size of the array.
        lex->alloc_indent_level = new_alloc;
    }
    lex->indent_level[lex->num_indent_level++] = uint16_t(indent);
}

// ---- keywords and operators -----------------------------------------------------

// In byte order: the search stops at the first keyword after the text.
constinit const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal",
    "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
// keyword_or_name turns a table index into a token by adding it to OV_TOKEN_KW_FALSE. This checks
// only the number of entries; the order must be kept equal to the enum by hand.
static_assert(sizeof(tok_kw) / sizeof(tok_kw[0]) == OV_TOKEN_KW_YIELD - OV_TOKEN_KW_FALSE + 1);

// Each first character, then its extensions: "e" takes the next character and
// stops, "c" takes it and goes on with the following extensions. '!' and '.'
// are matched by hand.
constexpr char tok_enc[] =
    "()[]{},;~"
    ":e="
    "<e=c<e="
    ">e=c>e="
    "*e=c*e="
    "+e="
    "-e=e>"
    "&e="
    "|e="
    "/e=c/e="
    "%e="
    "^e="
    "@e="
    "=e=";

// One kind for each first character and each extension of tok_enc.
constinit const uint8_t tok_enc_kind[] = {
    OV_TOKEN_DEL_PAREN_OPEN, OV_TOKEN_DEL_PAREN_CLOSE,
    OV_TOKEN_DEL_BRACKET_OPEN, OV_TOKEN_DEL_BRACKET_CLOSE,
    OV_TOKEN_DEL_BRACE_OPEN, OV_TOKEN_DEL_BRACE_CLOSE,
    OV_TOKEN_DEL_COMMA, OV_TOKEN_DEL_SEMICOLON, OV_TOKEN_OP_TILDE,
    OV_TOKEN_DEL_COLON, OV_TOKEN_OP_ASSIGN,
    OV_TOKEN_OP_LESS, OV_TOKEN_OP_LESS_EQUAL, OV_TOKEN_OP_DBL_LESS, OV_TOKEN_DEL_DBL_LESS_EQUAL,
    OV_TOKEN_OP_MORE, OV_TOKEN_OP_MORE_EQUAL, OV_TOKEN_OP_DBL_MORE, OV_TOKEN_DEL_DBL_MORE_EQUAL,
    OV_TOKEN_OP_STAR, OV_TOKEN_DEL_STAR_EQUAL, OV_TOKEN_OP_DBL_STAR, OV_TOKEN_DEL_DBL_STAR_EQUAL,
    OV_TOKEN_OP_PLUS, OV_TOKEN_DEL_PLUS_EQUAL,
    OV_TOKEN_OP_MINUS, OV_TOKEN_DEL_MINUS_EQUAL, OV_TOKEN_DEL_MINUS_MORE,
    OV_TOKEN_OP_AMPERSAND, OV_TOKEN_DEL_AMPERSAND_EQUAL,
    OV_TOKEN_OP_PIPE, OV_TOKEN_DEL_PIPE_EQUAL,
    OV_TOKEN_OP_SLASH, OV_TOKEN_DEL_SLASH_EQUAL, OV_TOKEN_OP_DBL_SLASH, OV_TOKEN_DEL_DBL_SLASH_EQUAL,
    OV_TOKEN_OP_PERCENT, OV_TOKEN_DEL_PERCENT_EQUAL,
    OV_TOKEN_OP_CARET, OV_TOKEN_DEL_CARET_EQUAL,
    OV_TOKEN_OP_AT, OV_TOKEN_DEL_AT_EQUAL,
    OV_TOKEN_DEL_EQUAL, OV_TOKEN_OP_DBL_EQUAL,
};

// Counts the kinds tok_enc needs, at compile time. An 'e' or 'c' and the character after it make
// one position, so ":e=" counts as two.
consteval size_t tok_enc_positions() {
    size_t n = 0;
    for (size_t i = 0; tok_enc[i] != 0; ++i) {
        if (tok_enc[i] == 'e' || tok_enc[i] == 'c') {
            ++i;
        }
        ++n;
    }
    return n;
}
static_assert(tok_enc_positions() == sizeof(tok_enc_kind), "one kind for every matcher position");

// Finds the longest operator at chr0 by walking tok_enc, with index following along in
// tok_enc_kind. For "<<=", '<' is index 11; "e=" (12) fails and is passed over, "c<" (13) matches
// and goes on, "e=" (14) matches and stops, giving OV_TOKEN_DEL_DBL_LESS_EQUAL.
ov_token_kind_t match_operator(ov_lexer_t *lex) {
    const char *t = tok_enc;
    size_t index = 0;
    // Looks for the first character only, stepping over each extension as a pair. The markers 'e'
    // and 'c' cannot be mistaken for input, as ov_lexer_to_next takes letters as names before it
    // comes here.
    for (; *t != 0 && lex->chr0 != unichar(uint8_t(*t)); ++t) {
        if (*t == 'e' || *t == 'c') {
            ++t;
        }
        ++index;
    }
    // Comes before the test for no match, so an unknown character is consumed too and the next
    // call moves on.
    next_char(lex);
    if (*t == 0) {
        return OV_TOKEN_INVALID;
    }
    ++t;
    size_t t_index = index;
    while (*t == 'e' || *t == 'c') {
        ++t_index;
        if (lex->chr0 == unichar(uint8_t(t[1]))) {
            next_char(lex);
            index = t_index;
            if (*t == 'e') {
                break;
            }
        } else if (*t == 'c') {
            // The extensions after a "c" build on its character. Without this stop, a later pair
            // would be tried against text that lacks it. A failed "e" goes on instead, which is
            // how "-" gets to try '>' after '='.
            break;
        }
        t += 2;
    }
    return ov_token_kind_t(tok_enc_kind[index]);
}

// Compares the text with each keyword in turn until one sorts after it. "fox" sorts after "for"
// but before "from", so the search ends there and the result is OV_TOKEN_NAME. Bytes are compared
// unsigned to agree with the table order.
ov_token_kind_t keyword_or_name(const vstr_t *text) {
    for (size_t i = 0; i < sizeof(tok_kw) / sizeof(tok_kw[0]); ++i) {
        const char *kw = tok_kw[i];
        int cmp = 0;
        size_t j = 0;
        for (; j < text->len && kw[j] != 0; ++j) {
            if (uint8_t(text->buf[j]) != uint8_t(kw[j])) {
                cmp = uint8_t(text->buf[j]) < uint8_t(kw[j]) ? -1 : 1;
                break;
            }
        }
        if (cmp == 0) {
            if (j == text->len && kw[j] == 0) {
                ov_token_kind_t kind = ov_token_kind_t(OV_TOKEN_KW_FALSE + i);
                if (kind == OV_TOKEN_KW___DEBUG__) {
                    // __debug__ becomes a constant while lexing: True at optimisation level 0,
                    // otherwise False. The parser gets no separate token for it.
                    kind = OV_STATE_VM(ov_optimise_value) != 0 ? OV_TOKEN_KW_FALSE : OV_TOKEN_KW_TRUE;
                }
                return kind;
            }
            // Equal so far but of different length. "i" sorts before "if" and ends the search;
            // "iffy" sorts after it and goes on.
            cmp = j == text->len ? -1 : 1;  // a prefix sorts first
        }
        if (cmp < 0) {
            break;
        }
    }
    return OV_TOKEN_NAME;
}

// ---- numbers --------------------------------------------------------------------

// Only delimits the text; the parser checks and converts it.
void parse_number(ov_lexer_t *lex) {
    bool prefixed = false;
    if (lex->chr0 == '.') {
        lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = OV_TOKEN_INTEGER;
        unichar c1 = lex->chr1 | 0x20;
        // After a base prefix, 'e' is a digit and not an exponent. So 0x1e+2 is three tokens,
        // while 1e+2 is a single one.
        prefixed = lex->chr0 == '0' && (c1 == 'b' || c1 == 'o' || c1 == 'x');
    }
    vstr_add_byte(&lex->vstr, uint8_t(lex->chr0));
    next_char(lex);
    for (;;) {
        unichar c = lex->chr0;
        if (!prefixed && (c == 'e' || c == 'E')) {
            lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            // A sign belongs to the number only directly after the exponent letter; anywhere else
            // it ends the token.
            if (lex->chr0 == '+' || lex->chr0 == '-') {
                vstr_add_byte(&lex->vstr, uint8_t(lex->chr0));
                next_char(lex);
            }
        } else if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '.') {
            // Letters and digits are all taken, whether or not they suit the base, so that a
            // malformed number arrives at the parser in one piece.
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, uint8_t(c));
            next_char(lex);
        } else if (c == '_') {
            // Underscores are left out of the text: 1_000 is stored as 1000.
            next_char(lex);
        } else {
            break;
        }
    }
}

// ---- strings --------------------------------------------------------------------

bool is_string_or_bytes(const ov_lexer_t *lex) {
    unichar c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    // Prefixes are lower case, and 'u' combines with no other. A two-letter prefix needs chr2 for
    // the quote, which uses the whole window.
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(c1)) {
        return true;
    }
    bool two = ((c0 == 'b' || c0 == 'f') && c1 == 'r') || (c0 == 'r' && (c1 == 'b' || c1 == 'f'));
    return two && is_quote(lex->chr2);
}

// Reads up to n hex digits after the current character; false if fewer follow.
bool get_hex(ov_lexer_t *lex, size_t n, unichar *value) {
    unichar v = 0;
    for (size_t i = 0; i < n; ++i) {
        // Tests chr1 before advancing, so on failure chr0 stays on the last character used and the
        // value of the caller is not changed.
        if (!is_ascii_xdigit(lex->chr1)) {
            return false;
        }
        next_char(lex);
        v = v * 16 + xdigit_value(lex->chr0);
    }
    *value = v;
    return true;
}

// Copies one replacement field of an f-string into the argument text, as
// "(expr),", and leaves the conversion, the format_spec and the closing brace
// in the window for the literal loop to keep as text.
void copy_fstring_field(ov_lexer_t *lex) {
    // For f"{d[1:2]:>4}" the argument text gains "(d[1:2])," and vstr gains "{"; the literal loop
    // then adds ":>4}" as ordinary text. The parentheses make the field one argument, so {a, b}
    // passes a single tuple.
    vstr_add_byte(&lex->fstring_args, '(');
    size_t start = lex->fstring_args.len;
    int depth = 0;
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (depth == 0) {
            // At depth 0 a colon or closing brace ends the expression. The colon of a slice or a
            // dict is at depth 1 or more and is copied.
            if (c == ':' || c == '}') {
                break;
            }
            // The two further characters tell a conversion from an operator: "!r}" ends the field,
            // whereas the "!=" in {a != b} is part of the expression.
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        vstr_add_byte(&lex->fstring_args, uint8_t(c));
        next_char(lex);
    }
    size_t field_len = lex->fstring_args.len - start;
    if (field_len > 0 && lex->fstring_args.buf[lex->fstring_args.len - 1] == '=') {
        // f'{a=}' reads as 'a={}'.format((a),)
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + start, field_len);
        // The '=' stays in the literal text, which was copied first, but must not reach the
        // expression.
        vstr_cut_tail_bytes(&lex->fstring_args, 1);
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
}

// Reads one literal after its prefix and opening quote(s) into vstr.
void parse_string_literal(ov_lexer_t *lex, unichar quote, size_t num_quotes, bool is_bytes, bool is_raw,
                          bool is_fstring) {
    // Counts the quotes seen in a row. They are stored as text at first, because in a
    // triple-quoted literal one or two quotes may be content; any other character sets the count
    // back to 0. The closing ones are cut off at the end.
    size_t n_closing = 0;
    // A newline ends the scan only for a single-quoted literal, and is tested only here. One that
    // follows a backslash is consumed further down, so the literal goes on to the next line.
    while (!is_end(lex) && (num_quotes > 1 || lex->chr0 != '\n') && n_closing < num_quotes) {
        unichar c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, uint8_t(c));
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            next_char(lex);
            if (lex->chr0 == '{') {
                // Kept doubled: format() makes one brace of the pair.
                vstr_add_strn(&lex->vstr, "{{", 2);
                next_char(lex);
            } else {
                copy_fstring_field(lex);
            }
            continue;
        }
        if (c != '\\') {
            vstr_add_byte(&lex->vstr, uint8_t(c));
            next_char(lex);
            continue;
        }

        // An escape: chr0 becomes the character after the backslash, and each
        // case leaves chr0 on the last character it used.
        next_char(lex);
        c = lex->chr0;
        if (is_end(lex)) {
            vstr_add_byte(&lex->vstr, '\\');
            break;
        }
        unichar value = c;
        bool keep = false;  // keep the backslash and the character as they are
        if (is_raw) {
            // The quote after a backslash is consumed here and does not close the literal: r'\''
            // holds two characters, the backslash and the quote.
            keep = true;
        } else {
            switch (c) {
                case '\n':
                    // Backslash and newline both vanish. The continue skips the advance at the
                    // bottom of the loop, which would drop the first character of the next line.
                    next_char(lex);
                    continue;
                case '\\':
                case '\'':
                case '"':
                    break;
                case 'a':
                    value = 0x07;
                    break;
                case 'b':
                    value = 0x08;
                    break;
                case 't':
                    value = 0x09;
                    break;
                case 'n':
                    value = 0x0a;
                    break;
                case 'v':
                    value = 0x0b;
                    break;
                case 'f':
                    value = 0x0c;
                    break;
                case 'r':
                    value = 0x0d;
                    break;
                case 'u':
                case 'U':
                    if (is_bytes) {
                        keep = true;
                        break;
                    }
                    [[fallthrough]];
                case 'x':
                    if (!get_hex(lex, c == 'x' ? 2 : c == 'u' ? 4 : 8, &value)) {
                        // The error is only recorded. The scan goes on to the closing quote, so
                        // the rest of the literal is not read as tokens.
                        lex->tok_kind = OV_TOKEN_INVALID;
                        next_char(lex);  // past the last digit taken
                        continue;
                    }
                    break;
                case 'N':
                    ov_raise_NotImplementedError(OV_ERROR_TEXT("unicode name escapes"));
                default:
                    if (is_octal_digit(c)) {
                        value = c - '0';
                        // Takes at most three octal digits: \101 goes 1, 8, 65, which is 'A'. \777
                        // is 511, accepted in a str but too large for a byte and so
                        // OV_TOKEN_INVALID in bytes.
                        for (int i = 0; i < 2 && is_octal_digit(lex->chr1); ++i) {
                            next_char(lex);
                            value = value * 8 + (lex->chr0 - '0');
                        }
                    } else {
                        keep = true;
                    }
                    break;
            }
        }
        if (keep) {
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, uint8_t(c));
        } else if (!is_bytes && value < 0x110000) {
            // The same escape differs by kind: \xff is a character with the value 255 in a str,
            // and a single byte in bytes.
            vstr_add_char(&lex->vstr, value);
        } else if (is_bytes && value <= 0xff) {
            vstr_add_byte(&lex->vstr, uint8_t(value));
        } else {
            lex->tok_kind = OV_TOKEN_INVALID;
        }
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        // Reached at a bare newline or at the end of the input. It replaces an OV_TOKEN_INVALID
        // that an escape may have set earlier.
        lex->tok_kind = OV_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// One token from a run of adjacent literals; a str literal next to a bytes
// literal ends the run, and the other becomes the next token.
void parse_string_run(ov_lexer_t *lex) {
    lex->tok_kind = OV_TOKEN_END;  // undecided
    do {
        ov_token_kind_t kind = OV_TOKEN_STRING;
        bool is_raw = false;
        bool is_fstring = false;
        size_t n_prefix = 0;
        unichar c0 = lex->chr0, c1 = lex->chr1;
        if (c0 == 'u') {
            n_prefix = 1;
        } else if (c0 == 'b') {
            kind = OV_TOKEN_BYTES;
            n_prefix = 1;
            if (c1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        } else if (c0 == 'r') {
            is_raw = true;
            n_prefix = 1;
            if (c1 == 'b') {
                kind = OV_TOKEN_BYTES;
                n_prefix = 2;
            } else if (c1 == 'f') {
                is_fstring = true;
                n_prefix = 2;
            }
        } else if (c0 == 'f') {
            is_fstring = true;
            n_prefix = 1;
            if (c1 == 'r') {
                is_raw = true;
                n_prefix = 2;
            }
        }

        if (lex->tok_kind == OV_TOKEN_END) {
            lex->tok_kind = kind;
        } else if (lex->tok_kind != kind) {
            // Nothing of this literal has been consumed yet, so the next call reads it from its
            // prefix. A literal that left an error kind ends the run in the same way.
            break;
        }

        for (size_t i = 0; i < n_prefix; ++i) {
            next_char(lex);
        }
        unichar quote = lex->chr0;
        next_char(lex);
        size_t num_quotes = 1;
        // The first quote is already consumed, so two more mean a triple quote. For the empty ''
        // only chr0 is a quote, and the literal loop closes it at once.
        if (lex->chr0 == quote && lex->chr1 == quote) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }

        // One call serves the whole run: f'{a}' f'{b}' gives the text "{}{}" and the arguments
        // ".format((a),(b),". It is started even when there are no fields, since format() must
        // still reduce doubled braces.
        if (is_fstring && lex->fstring_args.len == 0) {
            vstr_add_strn(&lex->fstring_args, ".format(", 8);
        }
        parse_string_literal(lex, quote, num_quotes, kind == OV_TOKEN_BYTES, is_raw, is_fstring);

        // Stops at a newline outside brackets, so literals on separate lines join only within
        // brackets or after a backslash.
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));
}

}  // namespace

// ---- public interface -------------------------------------------------------------

void ov_lexer_to_next(ov_lexer_t *lex) {
    // For f'{a:>3}' the caller first gets the string "{:>3}", then the tokens of ".format((a),)"
    // from the following calls. The index test keeps the switch from being made again while that
    // text is being read.
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // The previous token was an f-string: read its format() call next.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        // Loaded directly, not through next_char, which would move the position. Three characters
        // are sure to be there, as the text begins with ".format(".
        lex->chr0 = uint8_t(lex->fstring_args.buf[0]);
        lex->chr1 = uint8_t(lex->fstring_args.buf[1]);
        lex->chr2 = uint8_t(lex->fstring_args.buf[2]);
        lex->fstring_args_idx = 3;
    }

    // The text of the previous token is lost here, so a caller has to use or copy it before asking
    // for the next token.
    vstr_reset(&lex->vstr);
    bool at_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    // Owed layout tokens go out one a call, ahead of everything else. The window already stands on
    // the first token of the new line and is not consumed meanwhile.
    if (lex->emit_dent < 0) {
        lex->tok_kind = OV_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = OV_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (at_newline) {
        // Blank lines and comment lines vanish; the next line's indentation
        // decides the layout tokens owed.
        skip_whitespace(lex, false);
        lex->tok_kind = OV_TOKEN_NEWLINE;
        // The column has tabs expanded and belongs to the first character that is not blank. The
        // end of the input comes right after a newline, at column 1, so the indent is 0 and every
        // open block is closed.
        size_t indent = lex->column - 1;
        if (indent > indent_top(lex)) {
            indent_push(lex, indent);
            lex->emit_dent += 1;
        } else if (indent < indent_top(lex)) {
            // With widths 0, 4, 8 open, a line at 4 pops one and owes one DEDENT. A line at 2 pops
            // two, lands on 0, and is reported as a mismatch in place of the NEWLINE.
            while (indent < indent_top(lex)) {
                lex->num_indent_level -= 1;
                lex->emit_dent -= 1;
            }
            if (indent != indent_top(lex)) {
                lex->tok_kind = OV_TOKEN_DEDENT_MISMATCH;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = OV_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        // Has to be tried before names, because the prefixes b, f, r and u are letters as well.
        parse_string_run(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        do {
            vstr_add_byte(&lex->vstr, uint8_t(lex->chr0));
            next_char(lex);
        } while (is_tail_of_identifier(lex->chr0));
        lex->tok_kind = keyword_or_name(&lex->vstr);
    } else if (is_ascii_digit(lex->chr0) || (lex->chr0 == '.' && is_ascii_digit(lex->chr1))) {
        parse_number(lex);
    } else if (lex->chr0 == '.') {
        // All three dots must be in the window; ".." without a third gives two separate periods.
        if (lex->chr1 == '.' && lex->chr2 == '.') {
            next_char(lex);
            next_char(lex);
            next_char(lex);
            lex->tok_kind = OV_TOKEN_ELLIPSIS;
        } else {
            next_char(lex);
            lex->tok_kind = OV_TOKEN_DEL_PERIOD;
        }
    } else if (lex->chr0 == '!') {
        next_char(lex);
        if (lex->chr0 == '=') {
            next_char(lex);
            lex->tok_kind = OV_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = OV_TOKEN_INVALID;
        }
    } else {
        lex->tok_kind = match_operator(lex);
        switch (lex->tok_kind) {
            case OV_TOKEN_DEL_PAREN_OPEN:
            case OV_TOKEN_DEL_BRACKET_OPEN:
            case OV_TOKEN_DEL_BRACE_OPEN:
                // The level counts brackets of all three kinds together and does not check that
                // they pair up. skip_whitespace uses it to decide whether a newline ends the line.
                lex->nested_bracket_level += 1;
                break;
            case OV_TOKEN_DEL_PAREN_CLOSE:
            case OV_TOKEN_DEL_BRACKET_CLOSE:
            case OV_TOKEN_DEL_BRACE_CLOSE:
                lex->nested_bracket_level -= 1;
                break;
            default:
                break;
        }
    }
}

// Returns with the first token already read, so the caller looks at tok_kind before it calls
// ov_lexer_to_next.
ov_lexer_t *ov_lexer_new(qstr src_name, ov_reader_t reader) {
    ov_lexer_t *lex = nullptr;
    // The lexer owns the reader from here on: if setting up fails (no memory,
    // or a \N escape in the first token) the reader is closed before the
    // exception goes on, as nobody else can reach it.
    nlr_try(
        [&] {
            lex = m_new_obj(ov_lexer_t);
            lex->source_name = src_name;
            lex->reader = reader;
            lex->line = 1;
            lex->column = size_t(-2);  // the three priming reads bring it to 1
            lex->emit_dent = 0;
            lex->nested_bracket_level = 0;
            lex->alloc_indent_level = ov_cfg_alloc_lexer_indent_init;
            lex->num_indent_level = 1;
            lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
            lex->indent_level[0] = 0;
            vstr_init(&lex->vstr, 32);
            vstr_init(&lex->fstring_args, 0);
            lex->fstring_args_idx = 0;
            // The window must be defined before priming, since next_char examines the old
            // characters. With zeros, each of the three calls just adds one to the column.
            lex->chr0 = lex->chr1 = lex->chr2 = 0;
            lex->chr0_saved = lex->chr1_saved = lex->chr2_saved = 0;
            next_char(lex);
            next_char(lex);
            next_char(lex);

            ov_lexer_to_next(lex);
            // A first line that holds only blanks or a comment yields a NEWLINE at some later
            // column. That is no indentation, hence the exception.
            if (lex->tok_column != 1 && lex->tok_kind != OV_TOKEN_NEWLINE) {
                lex->tok_kind = OV_TOKEN_INDENT;  // the parser reports "unexpected indent"
            }
        },
        [&](void *exc) {
            // Uses the parameter and not lex->reader, because lex is still null if its own
            // allocation failed.
            reader.close(reader.data);
            nlr_jump(exc);
        });
    return lex;
}

ov_lexer_t *ov_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    ov_reader_t reader;
    ov_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(str), len, free_len);
    return ov_lexer_new(src_name, reader);
}

ov_lexer_t *ov_lexer_new_from_file(qstr filename) {
    ov_reader_t reader;
    ov_reader_new_file(&reader, filename);
    return ov_lexer_new(filename, reader);
}

// Closes the reader and releases the buffers, then lex itself last, as its fields are needed until
// then. The handler in ov_lexer_new covers only the first token; after an exception from a later
// one, the reader stays open until this is called.
void ov_lexer_free(ov_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_free(lex);
}

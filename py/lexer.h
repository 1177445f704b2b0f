// py/lexer.h: Python source text to tokens.
// The lexer pulls bytes one at a time through a reader and keeps only a
// three-character window (chr0 is the current character), the text of the
// current token, the indentation stack and, while an f-string is rewritten,
// the generated argument text. Bytes are not decoded: UTF-8 passes through as
// values above 127. It produces the layout tokens itself (NEWLINE, INDENT,
// DEDENT), joins adjacent string literals into one token, and turns
// f'a{x}b' into the tokens of 'a{}b'.format((x),) by injecting source text.
// Lexical errors are token kinds for the parser to report; the only exception
// raised here is NotImplementedError for \N{...} escapes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

#ifndef ORVANE_ALLOC_LEXER_INDENT_INIT
#define ORVANE_ALLOC_LEXER_INDENT_INIT (10)
#endif
#ifndef ORVANE_ALLOC_LEXEL_INDENT_INC
#define ORVANE_ALLOC_LEXEL_INDENT_INC (8)
#endif
inline constexpr size_t ov_cfg_alloc_lexer_indent_init = ORVANE_ALLOC_LEXER_INDENT_INIT;
inline constexpr size_t ov_cfg_alloc_lexer_indent_inc = ORVANE_ALLOC_LEXEL_INDENT_INC;

inline constexpr unichar OV_LEXER_EOF = unichar(OV_READER_EOF);

// The numbers are part of the parser's grammar tables: never reorder.
enum ov_token_kind_t : uint8_t {
    OV_TOKEN_END,                 // 0
    OV_TOKEN_INVALID,             // 1
    OV_TOKEN_DEDENT_MISMATCH,     // 2
    OV_TOKEN_LONELY_STRING_OPEN,  // 3
    OV_TOKEN_MALFORMED_FSTRING,   // 4: reported by the parser, never produced here

    OV_TOKEN_NEWLINE,  // 5
    OV_TOKEN_INDENT,   // 6
    OV_TOKEN_DEDENT,   // 7

    OV_TOKEN_NAME,            // 8
    OV_TOKEN_INTEGER,         // 9
    OV_TOKEN_FLOAT_OR_IMAG,   // 10
    OV_TOKEN_STRING,          // 11
    OV_TOKEN_BYTES,           // 12
    OV_TOKEN_ELLIPSIS,        // 13

    // Keywords, in byte order of their text (the lexer's search relies on it).
    OV_TOKEN_KW_FALSE,  // 14
    OV_TOKEN_KW_NONE,
    OV_TOKEN_KW_TRUE,
    OV_TOKEN_KW___DEBUG__,  // 17: never produced, __debug__ reads as True or False
    OV_TOKEN_KW_AND,
    OV_TOKEN_KW_AS,
    OV_TOKEN_KW_ASSERT,
    OV_TOKEN_KW_ASYNC,
    OV_TOKEN_KW_AWAIT,
    OV_TOKEN_KW_BREAK,
    OV_TOKEN_KW_CLASS,
    OV_TOKEN_KW_CONTINUE,
    OV_TOKEN_KW_DEF,
    OV_TOKEN_KW_DEL,
    OV_TOKEN_KW_ELIF,
    OV_TOKEN_KW_ELSE,
    OV_TOKEN_KW_EXCEPT,
    OV_TOKEN_KW_FINALLY,
    OV_TOKEN_KW_FOR,
    OV_TOKEN_KW_FROM,
    OV_TOKEN_KW_GLOBAL,
    OV_TOKEN_KW_IF,
    OV_TOKEN_KW_IMPORT,
    OV_TOKEN_KW_IN,
    OV_TOKEN_KW_IS,
    OV_TOKEN_KW_LAMBDA,
    OV_TOKEN_KW_NONLOCAL,
    OV_TOKEN_KW_NOT,
    OV_TOKEN_KW_OR,
    OV_TOKEN_KW_PASS,
    OV_TOKEN_KW_RAISE,
    OV_TOKEN_KW_RETURN,
    OV_TOKEN_KW_TRY,
    OV_TOKEN_KW_WHILE,
    OV_TOKEN_KW_WITH,
    OV_TOKEN_KW_YIELD,  // 49

    OV_TOKEN_OP_ASSIGN,  // 50  :=
    OV_TOKEN_OP_TILDE,   // 51  ~

    // Comparisons, in the order of the compiler's comparison operators.
    OV_TOKEN_OP_LESS,        // 52  <
    OV_TOKEN_OP_MORE,        // 53  >
    OV_TOKEN_OP_DBL_EQUAL,   // 54  ==
    OV_TOKEN_OP_LESS_EQUAL,  // 55  <=
    OV_TOKEN_OP_MORE_EQUAL,  // 56  >=
    OV_TOKEN_OP_NOT_EQUAL,   // 57  !=

    // Binary operators, in the order of the binary operator numbers.
    OV_TOKEN_OP_PIPE,        // 58  |
    OV_TOKEN_OP_CARET,       // 59  ^
    OV_TOKEN_OP_AMPERSAND,   // 60  &
    OV_TOKEN_OP_DBL_LESS,    // 61  <<
    OV_TOKEN_OP_DBL_MORE,    // 62  >>
    OV_TOKEN_OP_PLUS,        // 63  +
    OV_TOKEN_OP_MINUS,       // 64  -
    OV_TOKEN_OP_STAR,        // 65  *
    OV_TOKEN_OP_AT,          // 66  @
    OV_TOKEN_OP_DBL_SLASH,   // 67  //
    OV_TOKEN_OP_SLASH,       // 68  /
    OV_TOKEN_OP_PERCENT,     // 69  %
    OV_TOKEN_OP_DBL_STAR,    // 70  **

    // Augmented assignments, in the same order as the binary operators.
    OV_TOKEN_DEL_PIPE_EQUAL,       // 71  |=
    OV_TOKEN_DEL_CARET_EQUAL,      // 72  ^=
    OV_TOKEN_DEL_AMPERSAND_EQUAL,  // 73  &=
    OV_TOKEN_DEL_DBL_LESS_EQUAL,   // 74  <<=
    OV_TOKEN_DEL_DBL_MORE_EQUAL,   // 75  >>=
    OV_TOKEN_DEL_PLUS_EQUAL,       // 76  +=
    OV_TOKEN_DEL_MINUS_EQUAL,      // 77  -=
    OV_TOKEN_DEL_STAR_EQUAL,       // 78  *=
    OV_TOKEN_DEL_AT_EQUAL,         // 79  @=
    OV_TOKEN_DEL_DBL_SLASH_EQUAL,  // 80  //=
    OV_TOKEN_DEL_SLASH_EQUAL,      // 81  /=
    OV_TOKEN_DEL_PERCENT_EQUAL,    // 82  %=
    OV_TOKEN_DEL_DBL_STAR_EQUAL,   // 83  **=

    OV_TOKEN_DEL_PAREN_OPEN,     // 84  (
    OV_TOKEN_DEL_PAREN_CLOSE,    // 85  )
    OV_TOKEN_DEL_BRACKET_OPEN,   // 86  [
    OV_TOKEN_DEL_BRACKET_CLOSE,  // 87  ]
    OV_TOKEN_DEL_BRACE_OPEN,     // 88  {
    OV_TOKEN_DEL_BRACE_CLOSE,    // 89  }
    OV_TOKEN_DEL_COMMA,          // 90  ,
    OV_TOKEN_DEL_COLON,          // 91  :
    OV_TOKEN_DEL_PERIOD,         // 92  .
    OV_TOKEN_DEL_SEMICOLON,      // 93  ;
    OV_TOKEN_DEL_EQUAL,          // 94  =
    OV_TOKEN_DEL_MINUS_MORE,     // 95  ->

    OV_TOKEN_NUMBER_OF,  // 96: the count of kinds, not a token
};
static_assert(sizeof(ov_token_kind_t) == 1);
static_assert(OV_TOKEN_MALFORMED_FSTRING == 4 && OV_TOKEN_NEWLINE == 5 && OV_TOKEN_DEDENT == 7);
static_assert(OV_TOKEN_NAME == 8 && OV_TOKEN_BYTES == 12 && OV_TOKEN_ELLIPSIS == 13);
static_assert(OV_TOKEN_KW_FALSE == 14 && OV_TOKEN_KW___DEBUG__ == 17 && OV_TOKEN_KW_AND == 18 &&
              OV_TOKEN_KW_IF == 35 && OV_TOKEN_KW_YIELD == 49);
static_assert(OV_TOKEN_OP_ASSIGN == 50 && OV_TOKEN_OP_LESS == 52 && OV_TOKEN_OP_NOT_EQUAL == 57 &&
              OV_TOKEN_OP_PIPE == 58 && OV_TOKEN_OP_DBL_STAR == 70);
static_assert(OV_TOKEN_DEL_PIPE_EQUAL == 71 && OV_TOKEN_DEL_DBL_STAR_EQUAL == 83 &&
              OV_TOKEN_DEL_PAREN_OPEN == 84 && OV_TOKEN_DEL_COMMA == 90 && OV_TOKEN_DEL_SEMICOLON == 93 &&
              OV_TOKEN_DEL_MINUS_MORE == 95 && OV_TOKEN_NUMBER_OF == 96);
static_assert(OV_TOKEN_OP_NOT_EQUAL - OV_TOKEN_OP_LESS == OV_BINARY_OP_NOT_EQUAL - OV_BINARY_OP_LESS &&
                  OV_TOKEN_OP_DBL_STAR - OV_TOKEN_OP_PIPE == OV_BINARY_OP_POWER - OV_BINARY_OP_OR &&
                  OV_TOKEN_DEL_DBL_STAR_EQUAL - OV_TOKEN_DEL_PIPE_EQUAL ==
                      OV_BINARY_OP_INPLACE_POWER - OV_BINARY_OP_INPLACE_OR,
              "the compiler maps these token ranges onto operator numbers by offset");

struct ov_lexer_t {
    qstr source_name;  // file name or a label such as "<stdin>", for tracebacks
    ov_reader_t reader;

    unichar chr0, chr1, chr2;                    // the window; chr0 is current
    unichar chr0_saved, chr1_saved, chr2_saved;  // real input, parked while injecting

    size_t line;    // of chr0, from 1
    size_t column;  // of chr0, from 1

    ov_int_t emit_dent;             // > 0: INDENTs owed, < 0: DEDENTs owed
    ov_int_t nested_bracket_level;  // open ( [ { : newlines are whitespace while > 0

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;  // columns; entry 0 is 0 and is never popped

    size_t tok_line;
    size_t tok_column;
    ov_token_kind_t tok_kind;
    vstr_t vstr;  // text of the current token (decoded for strings and bytes)

    vstr_t fstring_args;      // generated argument text of an f-string
    size_t fstring_args_idx;  // read position while injecting; 0 when not injecting
};

// Takes over the reader (closed by ov_lexer_free) and reads the first token. A
// first token that starts past column 1, other than NEWLINE, is made INDENT so
// that the parser reports an unexpected indent.
ov_lexer_t *ov_lexer_new(qstr src_name, ov_reader_t reader);
// A lexer over len bytes at str; free_len as for ov_reader_new_mem.
ov_lexer_t *ov_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// A lexer over the named file, which is also the source name. Raises OSError.
ov_lexer_t *ov_lexer_new_from_file(qstr filename);
// Closes the reader and frees the lexer and its buffers; accepts null.
void ov_lexer_free(ov_lexer_t *lex);
// Advances to the next token: sets tok_kind, tok_line, tok_column and vstr.
void ov_lexer_to_next(ov_lexer_t *lex);

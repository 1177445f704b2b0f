// extmod/regex.h: the byte-program regular-expression engine behind `re`.
//
// A pattern compiles to a compact byte program: one opcode byte, then its
// operands; every jump offset is a signed byte relative to the byte after
// the instruction. A whole program is
//   RSplit +3; Any; Jmp -5     a lazy skip over any bytes (search only)
//   Save 0; <pattern>; Save 1; Match
// so a search runs it from the start and an anchored match from just after
// the five-byte prefix. The compiler runs twice over the pattern: once with
// no output to count the bytes, then into a buffer of exactly that size.
//
// The matcher is a recursive backtracking loop over the bytes of the subject
// (it knows nothing of characters). Each recursion passes the C-stack depth
// check, so a runaway pattern ends in the recursion-depth error; every 1024
// steps it is also a check point (background work, then a pending exception
// such as CTRL-C is raised), so a match that takes very long stays
// interruptible. A failing branch restores the capture slots it set.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    // Consumers (below 80): fail at the end of the subject.
    RE_OP_CHAR = 1,         // c: one byte equal to c
    RE_OP_ANY = 2,          // one byte
    RE_OP_CLASS = 3,        // n, n (lo, hi) pairs: one byte inside a range
    RE_OP_CLASS_NOT = 4,    // n, n pairs: one byte inside none of them
    RE_OP_NAMED_CLASS = 5,  // letter: one byte of \d \D \s \S \w \W
    // Assertions.
    RE_OP_BOL = 80,  // only at the start of the whole subject
    RE_OP_EOL = 81,  // only at its end
    // Jumps.
    RE_OP_JMP = 96,
    RE_OP_SPLIT = 97,   // the next instruction first, then the target
    RE_OP_RSPLIT = 98,  // the target first, then the next instruction
    RE_OP_SAVE = 126,   // slot: record the position in capture slot `slot`
    RE_OP_MATCH = 127,
};

// Bytes of the search prefix that an anchored match skips.
inline constexpr int RE_SEARCH_PREFIX_LEN = 5;
// Bytes of the fixed parts (prefix, Save 0, Save 1, Match).
inline constexpr int RE_FIXED_CODE_LEN = 10;
// Capturing groups a pattern may open; their slots 2k, 2k+1 fit a signed byte.
inline constexpr int RE_MAX_GROUPS = 63;
// (lo, hi) pairs a set may hold.
inline constexpr int RE_MAX_CLASS_PAIRS = 127;

struct ByteProg {
    int bytelen;  // bytes of code
    int len;      // instructions
    int sub;      // capturing groups
    uint8_t insts[];
};

struct Subject {
    const uint8_t *begin_line;  // start of the whole subject (where ^ matches)
    const uint8_t *begin;       // where matching starts
    const uint8_t *end;         // one past the last byte that may be consumed
};

// The code size of `pattern` (len bytes), or -1 when the pattern is in error
// or an offset, a group slot or a count would not fit a signed byte.
int re1_5_sizecode(const char *pattern, size_t len);
// Compiles into prog, whose insts hold re1_5_sizecode(pattern) bytes and
// whose bytelen holds that size on entry (the code length after). 0 on
// success; 1 when the compilation stopped before the end of the pattern
// (an unbalanced ')') or failed.
int re1_5_compilecode(ByteProg *prog, const char *pattern, size_t len);
// Runs prog over input: anchored at input->begin, or searching from there.
// subp holds nsub capture slots (start and end of group 0, then of each
// group), null before the call; only slots below nsub are recorded. Returns
// 1 on a match (the slots then hold it), 0 otherwise (the slots are as they
// were). Raises the recursion-depth error and pending exceptions.
int re1_5_recursiveloopprog(const ByteProg *prog, const Subject *input, const uint8_t **subp, int nsub,
                            bool is_anchored);

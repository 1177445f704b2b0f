// The compiler and the backtracking matcher of the regular-expression engine
// (see extmod/regex.h).
#include "extmod/regex.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"

namespace {

// ---- compiling ------------------------------------------------------------------

// One compiler pass. In the sizing pass `code` is null and only the counts in
// prog move; in the writing pass the same steps put the bytes into code.
struct re_pass_t {
    ByteProg *prog;
    uint8_t *code;
    int cap;  // bytes code holds (writing pass)
};

bool fits_offset(int off) { return off >= -128 && off <= 127; }

void emit(re_pass_t *p, int at, int byte) {
    if (p->code != nullptr) {
        assert(at >= 0 && at < p->cap);
        p->code[at] = uint8_t(byte);
    }
}

// Opens n bytes at `at` by moving what lies from there to the end up.
void insert_gap(re_pass_t *p, int at, int n) {
    ByteProg *prog = p->prog;
    if (p->code != nullptr) {
        assert(prog->bytelen + n <= p->cap);
        memmove(p->code + at + n, p->code + at, size_t(prog->bytelen - at));
    }
    prog->bytelen += n;
}

// The offset of a jump at `at` (its opcode) to `to`: relative to the byte
// after the two-byte instruction.
int rel(int at, int to) { return to - at - 2; }

bool is_named_class(uint8_t c) {
    switch (c) {
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
            return true;
        default:
            return false;
    }
}

uint8_t unescape(uint8_t c) {
    switch (c) {
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
        case 'v':
            return 11;
        default:
            return c;
    }
}

// A set after its '[': the opcode, the pair count, then the pairs up to ']'.
// Returns the position of the ']', or null on an error.
const uint8_t *compile_set(re_pass_t *p, const uint8_t *re, const uint8_t *end) {
    ByteProg *prog = p->prog;
    int at = prog->bytelen;
    if (re < end && *re == '^') {
        emit(p, at, RE_OP_CLASS_NOT);
        ++re;
    } else {
        emit(p, at, RE_OP_CLASS);
    }
    prog->bytelen += 2;  // the opcode and the count
    prog->len++;
    int count = 0;
    for (;; ++re) {
        if (re >= end || *re == 0) {
            return nullptr;
        }
        uint8_t lo = *re;
        if (lo == ']') {
            break;
        }
        uint8_t hi;
        bool escaped = lo == '\\';
        if (escaped) {
            if (++re >= end || *re == 0) {
                return nullptr;
            }
            lo = *re;
        }
        if (escaped && is_named_class(lo)) {
            // (0, letter) stands for the named class.
            hi = lo;
            lo = 0;
        } else {
            if (escaped) {
                lo = unescape(lo);
            }
            hi = lo;
            // c-x, x taken literally; a '-' before the closing ']' is itself.
            if (end - re > 2 && re[1] == '-' && re[2] != ']') {
                hi = re[2];
                if (hi == 0) {
                    return nullptr;
                }
                re += 2;
            }
        }
        if (count == RE_MAX_CLASS_PAIRS) {
            return nullptr;
        }
        emit(p, prog->bytelen++, lo);
        emit(p, prog->bytelen++, hi);
        ++count;
    }
    emit(p, at + 1, count);
    return re;
}

// Compiles one sequence of alternatives, up to a ')' or the end. Returns
// where it stopped, or null on an error.
const uint8_t *compile_seq(re_pass_t *p, const uint8_t *re, const uint8_t *end) {
    ByteProg *prog = p->prog;
    const int start = prog->bytelen;  // where the first alternative starts
    int term = prog->bytelen;         // where the last term starts; == bytelen: none
    int alt_label = -1;               // the offset byte of the last alternative's Jmp
    for (; re < end && *re != ')'; ++re) {
        uint8_t c = *re;
        int &pc = prog->bytelen;
        switch (c) {
            case '\\':
                if (++re >= end) {
                    return nullptr;
                }
                c = *re;
                term = pc;
                if (is_named_class(c)) {
                    emit(p, pc++, RE_OP_NAMED_CLASS);
                } else {
                    emit(p, pc++, RE_OP_CHAR);
                    c = unescape(c);
                }
                emit(p, pc++, c);
                prog->len++;
                break;
            default:
                term = pc;
                emit(p, pc++, RE_OP_CHAR);
                emit(p, pc++, c);
                prog->len++;
                break;
            case '.':
                term = pc;
                emit(p, pc++, RE_OP_ANY);
                prog->len++;
                break;
            case '^':
                emit(p, pc++, RE_OP_BOL);
                prog->len++;
                term = pc;
                break;
            case '$':
                emit(p, pc++, RE_OP_EOL);
                prog->len++;
                term = pc;
                break;
            case '[':
                term = pc;
                re = compile_set(p, re + 1, end);
                if (re == nullptr) {
                    return nullptr;
                }
                break;
            case '(': {
                term = pc;
                bool capture = !(end - re > 2 && re[1] == '?' && re[2] == ':');
                int group = 0;
                if (capture) {
                    group = ++prog->sub;
                    if (group > RE_MAX_GROUPS) {
                        return nullptr;
                    }
                    emit(p, pc++, RE_OP_SAVE);
                    emit(p, pc++, 2 * group);
                    prog->len++;
                } else {
                    re += 2;
                }
                // Nesting costs C stack even where it emits no code: (?:(?:...
                ov_cstack_check();
                re = compile_seq(p, re + 1, end);
                if (re == nullptr || re >= end || *re != ')') {
                    return nullptr;
                }
                if (capture) {
                    emit(p, pc++, RE_OP_SAVE);
                    emit(p, pc++, 2 * group + 1);
                    prog->len++;
                }
                break;
            }
            case '?':
            case '*':
            case '+': {
                if (pc == term) {
                    return nullptr;  // nothing to repeat
                }
                bool lazy = end - re > 1 && re[1] == '?';
                if (c == '+') {
                    // x+: after x, a split back to its start.
                    int off = rel(pc, term);
                    if (!fits_offset(off)) {
                        return nullptr;
                    }
                    emit(p, pc, lazy ? RE_OP_SPLIT : RE_OP_RSPLIT);
                    emit(p, pc + 1, off);
                    pc += 2;
                    prog->len++;
                } else {
                    // x? and x*: a split before x past its end; x* also jumps back.
                    insert_gap(p, term, 2);
                    if (c == '*') {
                        int back = rel(pc, term);
                        if (!fits_offset(back)) {
                            return nullptr;
                        }
                        emit(p, pc, RE_OP_JMP);
                        emit(p, pc + 1, back);
                        pc += 2;
                        prog->len++;
                    }
                    int off = rel(term, pc);
                    if (!fits_offset(off)) {
                        return nullptr;
                    }
                    emit(p, term, lazy ? RE_OP_RSPLIT : RE_OP_SPLIT);
                    emit(p, term + 1, off);
                    prog->len++;
                }
                if (lazy) {
                    ++re;
                }
                term = pc;
                break;
            }
            case '|': {
                // The previous alternative jumps to the end of this one, which
                // jumps on in turn; the last jump is patched at the end.
                if (alt_label >= 0) {
                    int off = pc - alt_label - 1;
                    if (!fits_offset(off)) {
                        return nullptr;
                    }
                    emit(p, alt_label, off);
                }
                insert_gap(p, start, 2);
                emit(p, pc++, RE_OP_JMP);
                alt_label = pc++;
                int off = rel(start, pc);
                if (!fits_offset(off)) {
                    return nullptr;
                }
                emit(p, start, RE_OP_SPLIT);
                emit(p, start + 1, off);
                prog->len += 2;
                term = pc;
                break;
            }
        }
    }
    if (alt_label >= 0) {
        int off = prog->bytelen - alt_label - 1;
        if (!fits_offset(off)) {
            return nullptr;
        }
        emit(p, alt_label, off);
    }
    return re;
}

const uint8_t *as_bytes(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

// ---- matching -------------------------------------------------------------------

struct re_match_ctx_t {
    const Subject *input;
    const uint8_t **subp;
    int nsub;
    uint32_t steps;
};

bool named_class_match(uint8_t letter, uint8_t c) {
    bool in;
    switch (letter | 0x20) {
        case 'd':
            in = c >= '0' && c <= '9';
            break;
        case 's':
            in = c == ' ' || (c >= 9 && c <= 13);
            break;
        default:  // 'w'
            in = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
            break;
    }
    // The upper-case letter is the complement.
    return (letter & 0x20) != 0 ? in : !in;
}

bool class_match(const uint8_t *pairs, int n, uint8_t c) {
    for (int i = 0; i < n; ++i, pairs += 2) {
        if (pairs[0] == 0) {
            if (named_class_match(pairs[1], c)) {
                return true;
            }
        } else if (c >= pairs[0] && c <= pairs[1]) {
            return true;
        }
    }
    return false;
}

int recursiveloop(re_match_ctx_t *ctx, const uint8_t *pc, const uint8_t *sp) {
    ov_cstack_check();
    const uint8_t *const end = ctx->input->end;
    for (;;) {
        if ((++ctx->steps & 1023) == 0) {
            ov_event_handle_nowait();
        }
        uint8_t op = *pc;
        if (op < RE_OP_BOL && sp >= end) {
            return 0;
        }
        switch (op) {
            case RE_OP_CHAR:
                if (*sp != pc[1]) {
                    return 0;
                }
                pc += 2;
                ++sp;
                continue;
            case RE_OP_ANY:
                ++pc;
                ++sp;
                continue;
            case RE_OP_CLASS:
            case RE_OP_CLASS_NOT:
                if (class_match(pc + 2, pc[1], *sp) != (op == RE_OP_CLASS)) {
                    return 0;
                }
                pc += 2 + 2 * pc[1];
                ++sp;
                continue;
            case RE_OP_NAMED_CLASS:
                if (!named_class_match(pc[1], *sp)) {
                    return 0;
                }
                pc += 2;
                ++sp;
                continue;
            case RE_OP_BOL:
                if (sp != ctx->input->begin_line) {
                    return 0;
                }
                ++pc;
                continue;
            case RE_OP_EOL:
                if (sp != end) {
                    return 0;
                }
                ++pc;
                continue;
            case RE_OP_JMP:
                pc += 2 + int8_t(pc[1]);
                continue;
            case RE_OP_SPLIT:
                if (recursiveloop(ctx, pc + 2, sp)) {
                    return 1;
                }
                pc += 2 + int8_t(pc[1]);
                continue;
            case RE_OP_RSPLIT:
                if (recursiveloop(ctx, pc + 2 + int8_t(pc[1]), sp)) {
                    return 1;
                }
                pc += 2;
                continue;
            case RE_OP_SAVE: {
                int slot = pc[1];
                pc += 2;
                if (slot < ctx->nsub) {
                    const uint8_t *old = ctx->subp[slot];
                    ctx->subp[slot] = sp;
                    if (recursiveloop(ctx, pc, sp)) {
                        return 1;
                    }
                    ctx->subp[slot] = old;
                    return 0;
                }
                continue;
            }
            case RE_OP_MATCH:
                return 1;
            default:
                // Only the compiler writes programs.
                assert(!"unknown regex opcode");
                return 0;
        }
    }
}

}  // namespace

int re1_5_sizecode(const char *pattern, size_t len) {
    ByteProg counts = {RE_FIXED_CODE_LEN, 0, 0};
    re_pass_t pass = {&counts, nullptr, 0};
    if (compile_seq(&pass, as_bytes(pattern), as_bytes(pattern) + len) == nullptr) {
        return -1;
    }
    return counts.bytelen;
}

int re1_5_compilecode(ByteProg *prog, const char *pattern, size_t len) {
    // The writing pass repeats the sizing pass's steps, so the buffer (whose
    // size the caller left in bytelen) holds exactly what it writes.
    re_pass_t pass = {prog, prog->insts, prog->bytelen};
    uint8_t *code = prog->insts;
    prog->len = 0;
    prog->sub = 0;
    int &pc = prog->bytelen;
    pc = 0;
    // The lazy skip of a search: RSplit +3 (to Save 0), Any, Jmp -5.
    code[pc++] = RE_OP_RSPLIT;
    code[pc++] = 3;
    code[pc++] = RE_OP_ANY;
    code[pc++] = RE_OP_JMP;
    code[pc++] = uint8_t(-5);
    prog->len += 3;
    code[pc++] = RE_OP_SAVE;
    code[pc++] = 0;
    prog->len++;
    const uint8_t *end = as_bytes(pattern) + len;
    const uint8_t *stop = compile_seq(&pass, as_bytes(pattern), end);
    if (stop == nullptr || stop != end) {
        return 1;
    }
    code[pc++] = RE_OP_SAVE;
    code[pc++] = 1;
    code[pc++] = RE_OP_MATCH;
    prog->len += 2;
    return 0;
}

int re1_5_recursiveloopprog(const ByteProg *prog, const Subject *input, const uint8_t **subp, int nsub,
                            bool is_anchored) {
    re_match_ctx_t ctx = {input, subp, nsub, 0};
    const uint8_t *pc = prog->insts + (is_anchored ? RE_SEARCH_PREFIX_LEN : 0);
    return recursiveloop(&ctx, pc, input->begin);
}

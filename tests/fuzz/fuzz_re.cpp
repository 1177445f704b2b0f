// fuzz_re: the regular-expression compiler and matcher on arbitrary patterns
// and subjects, each input on a fresh heap (fuzz_env.h).
//
// Input: five header bytes, then the pattern, the replacement and the subject:
//   [0] control: bit 0 also run re.sub, bit 1 also run split, bit 2 match
//       between the pos and endpos bytes, bit 3 give Python str objects
//       (when the bytes are valid UTF-8) instead of bytes, bit 4 a callable
//       replacement
//   [1] pattern length, [2] replacement length (both cut to what follows)
//   [3] pos, [4] endpos (byte offsets into the subject, clamped)
// The engine runs twice: directly (sizing, compiling into a buffer of
// exactly the size found, matching into exact-size capture arrays, all in
// host memory the sanitizer watches) and through the re module. Exceptions
// are expected results: regex errors, the recursion-depth error, and the
// KeyboardInterrupt a step budget schedules so that no input runs long (the
// matcher is a check point every 1024 steps). What is not: a crash, a
// sanitizer report, or a broken invariant:
//   - a pattern sizes and compiles to the same length, or fails both ways
//     (a compilation may still stop early at a ')'), and re.compile agrees;
//   - the program decodes: known opcodes, operands inside the code, jump
//     targets on instruction starts, capture slots of existing groups, the
//     fixed prefix and suffix;
//   - a failed match leaves the capture slots as they were (all null); a
//     successful one has group 0 inside the subject window (starting at its
//     start when anchored) and every group set in whole, inside group 0;
//   - a search gives what anchored matches from each position in turn give.
// On every path the handler chain, the jump callbacks, the Python stack and
// the heap lock are as they were before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extmod/regex.h"
#include "fuzz_env.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"

#if defined(OV_FUZZ_HEAP_GUARD)
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif

namespace {

constexpr size_t STACK_LIMIT = 256 * 1024;
// Matcher check points (1024 steps each) one run may pass before it is interrupted.
constexpr unsigned CHECK_POINT_BUDGET = 64;
// Subjects up to this length also get the position-by-position cross-check.
constexpr size_t CROSS_CHECK_MAX = 48;

// ---- the step budget ----------------------------------------------------------

background_callback_t budget_cb;
unsigned check_points_left;

void budget_tick(void *) {
    if (check_points_left > 0) {
        --check_points_left;
    } else {
        ov_sched_keyboard_interrupt();
    }
    background_callback_add(&budget_cb, budget_tick, nullptr);
}

void budget_reset() {
    check_points_left = CHECK_POINT_BUDGET;
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
}

// Runs body under a handler; true when it returned, false when it raised.
template <class Body>
bool run_protected(Body &&body) {
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    budget_reset();
    bool returned = true;
    nlr_try([&] { body(); },
            [&](void *exc) {
                FUZZ_CHECK(ov_obj_is_exception_instance(ov_obj_from_ptr(exc)), uintptr_t(exc), 0);
                returned = false;
            });
    FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
    FUZZ_CHECK(OV_STATE_THREAD(gc_lock_depth) == 0, OV_STATE_THREAD(gc_lock_depth), 0);
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    return returned;
}

// ---- the program's shape --------------------------------------------------------

void check_program(const ByteProg *prog) {
    const uint8_t *code = prog->insts;
    const int len = prog->bytelen;
    FUZZ_CHECK(prog->sub >= 0 && prog->sub <= RE_MAX_GROUPS, size_t(prog->sub), 0);
    FUZZ_CHECK(len >= RE_FIXED_CODE_LEN, size_t(len), 0);
    static const uint8_t prefix[] = {RE_OP_RSPLIT, 3, RE_OP_ANY, RE_OP_JMP, uint8_t(-5), RE_OP_SAVE, 0};
    FUZZ_CHECK(memcmp(code, prefix, sizeof prefix) == 0, 0, 0);
    FUZZ_CHECK(code[len - 3] == RE_OP_SAVE && code[len - 2] == 1 && code[len - 1] == RE_OP_MATCH, size_t(len), 0);
    // First pass: where instructions start.
    static bool starts[1 << 16];
    FUZZ_CHECK(len < int(sizeof starts), size_t(len), 0);
    memset(starts, 0, size_t(len) + 1);
    int instructions = 0;
    for (int pc = 0; pc < len;) {
        starts[pc] = true;
        ++instructions;
        uint8_t op = code[pc];
        int size;
        switch (op) {
            case RE_OP_ANY:
            case RE_OP_BOL:
            case RE_OP_EOL:
            case RE_OP_MATCH:
                size = 1;
                break;
            case RE_OP_CHAR:
            case RE_OP_NAMED_CLASS:
            case RE_OP_JMP:
            case RE_OP_SPLIT:
            case RE_OP_RSPLIT:
            case RE_OP_SAVE:
                size = 2;
                break;
            case RE_OP_CLASS:
            case RE_OP_CLASS_NOT:
                FUZZ_CHECK(pc + 1 < len, size_t(pc), 0);
                FUZZ_CHECK(code[pc + 1] <= RE_MAX_CLASS_PAIRS, size_t(pc), code[pc + 1]);
                size = 2 + 2 * code[pc + 1];
                break;
            default:
                ov_fuzz_invariant_failed("unknown opcode", size_t(pc), op);
        }
        FUZZ_CHECK(pc + size <= len, size_t(pc), size_t(size));
        pc += size;
    }
    FUZZ_CHECK(instructions == prog->len, size_t(instructions), size_t(prog->len));
    // Second pass: operands.
    for (int pc = 0; pc < len; ++pc) {
        if (!starts[pc]) {
            continue;
        }
        uint8_t op = code[pc];
        if (op == RE_OP_JMP || op == RE_OP_SPLIT || op == RE_OP_RSPLIT) {
            int target = pc + 2 + int8_t(code[pc + 1]);
            FUZZ_CHECK(target >= 0 && target < len && starts[target], size_t(pc), size_t(target));
        } else if (op == RE_OP_SAVE) {
            FUZZ_CHECK(code[pc + 1] < 2 * (prog->sub + 1), size_t(pc), code[pc + 1]);
        } else if (op == RE_OP_NAMED_CLASS) {
            FUZZ_CHECK(strchr("dDsSwW", code[pc + 1]) != nullptr && code[pc + 1] != 0, size_t(pc), code[pc + 1]);
        } else if (op == RE_OP_CLASS || op == RE_OP_CLASS_NOT) {
            for (int i = 0; i < code[pc + 1]; ++i) {
                uint8_t lo = code[pc + 2 + 2 * i];
                uint8_t hi = code[pc + 3 + 2 * i];
                FUZZ_CHECK(lo != 0 || (hi != 0 && strchr("dDsSwW", hi) != nullptr), size_t(pc), hi);
            }
        }
    }
}

// ---- direct matching -------------------------------------------------------------

struct direct_run_t {
    bool returned;  // false: raised (recursion depth, interrupted)
    int result;
};

direct_run_t match_direct(const ByteProg *prog, const Subject *subj, const uint8_t **caps, int ncaps,
                          bool anchored) {
    for (int i = 0; i < ncaps; ++i) {
        caps[i] = nullptr;
    }
    direct_run_t run = {true, 0};
    run.returned = run_protected([&] { run.result = re1_5_recursiveloopprog(prog, subj, caps, ncaps, anchored); });
    if (!run.returned) {
        return run;
    }
    if (run.result == 0) {
        for (int i = 0; i < ncaps; ++i) {
            FUZZ_CHECK(caps[i] == nullptr, size_t(i), 0);
        }
        return run;
    }
    FUZZ_CHECK(caps[0] != nullptr && caps[1] != nullptr, 0, 0);
    FUZZ_CHECK(subj->begin <= caps[0] && caps[0] <= caps[1] && caps[1] <= subj->end, size_t(caps[0] - subj->begin),
               size_t(caps[1] - caps[0]));
    if (anchored) {
        FUZZ_CHECK(caps[0] == subj->begin, size_t(caps[0] - subj->begin), 0);
    }
    for (int g = 1; 2 * g < ncaps; ++g) {
        const uint8_t *s = caps[2 * g];
        const uint8_t *e = caps[2 * g + 1];
        FUZZ_CHECK((s == nullptr) == (e == nullptr), size_t(g), 0);
        if (s != nullptr) {
            FUZZ_CHECK(caps[0] <= s && s <= e && e <= caps[1], size_t(g), size_t(e - s));
        }
    }
    return run;
}

void run_direct(const uint8_t *pattern, size_t plen, const uint8_t *subject, size_t slen, size_t pos,
                size_t endpos, bool *sized) {
    const char *text = reinterpret_cast<const char *>(pattern);
    int size = 0;
    // Sizing checks the C stack (nested groups), so it may raise.
    if (!run_protected([&] { size = re1_5_sizecode(text, plen); })) {
        *sized = true;  // too deep: re.compile raises too
        return;
    }
    *sized = size >= 0;
    if (size < 0) {
        return;
    }
    auto *prog = static_cast<ByteProg *>(std::malloc(sizeof(ByteProg) + size_t(size)));
    prog->bytelen = size;
    int failed = 1;
    // (The writing pass checks the C stack as the sizing pass did.)
    if (!run_protected([&] { failed = re1_5_compilecode(prog, text, plen); }) || failed != 0) {
        std::free(prog);
        return;
    }
    FUZZ_CHECK(prog->bytelen == size, size_t(prog->bytelen), size_t(size));
    check_program(prog);

    // The subject in a block of its own size, so that a read past it is seen.
    auto *data = static_cast<uint8_t *>(std::malloc(slen + 1));
    memcpy(data, subject, slen);
    const int ncaps = 2 * (prog->sub + 1);
    auto *caps = static_cast<const uint8_t **>(std::malloc(sizeof(const uint8_t *) * size_t(ncaps)));
    auto *caps2 = static_cast<const uint8_t **>(std::malloc(sizeof(const uint8_t *) * size_t(ncaps)));
    Subject subj = {data, data + pos, data + endpos};

    direct_run_t anchored = match_direct(prog, &subj, caps, ncaps, true);
    direct_run_t search = match_direct(prog, &subj, caps2, ncaps, false);
    if (anchored.returned && search.returned) {
        if (anchored.result != 0) {
            // The search tries the start first, the same way.
            FUZZ_CHECK(search.result != 0, 0, 0);
            FUZZ_CHECK(memcmp(caps, caps2, sizeof(const uint8_t *) * size_t(ncaps)) == 0, 0, 0);
        } else if (search.result != 0) {
            FUZZ_CHECK(caps2[0] > subj.begin, size_t(caps2[0] - subj.begin), 0);
        }
        if (endpos - pos <= CROSS_CHECK_MAX) {
            // The search equals the first anchored match from a later start.
            bool found = false;
            for (size_t p = pos; p <= endpos && !found; ++p) {
                Subject from = {data, data + p, data + endpos};
                direct_run_t at = match_direct(prog, &from, caps, ncaps, true);
                if (!at.returned) {
                    break;  // out of budget: nothing to compare
                }
                if (at.result != 0) {
                    found = true;
                    FUZZ_CHECK(search.result != 0, p, 0);
                    FUZZ_CHECK(memcmp(caps, caps2, sizeof(const uint8_t *) * size_t(ncaps)) == 0, p, 0);
                } else if (p == endpos) {
                    FUZZ_CHECK(search.result == 0, p, 0);
                }
            }
        }
    }
    std::free(caps2);
    std::free(caps);
    std::free(data);
    std::free(prog);
}

// ---- through the re module ---------------------------------------------------------

ov_obj_t text_object(const uint8_t *data, size_t len, bool as_str) {
    if (as_str && utf8_check(data, len)) {
        return ov_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    return ov_obj_new_bytes(data, len);
}

ov_obj_t builtin(qstr name) {
    ov_map_elem_t *e = ov_map_lookup(const_cast<ov_map_t *>(&ov_module_builtins_globals.map), ov_obj_new_qstr(name),
                                     OV_MAP_LOOKUP);
    FUZZ_CHECK(e != nullptr, name, 0);
    return e->value;
}

void run_module(uint8_t control, const uint8_t *pattern, size_t plen, const uint8_t *repl, size_t rlen,
                const uint8_t *subject, size_t slen, size_t pos, size_t endpos, bool sized) {
    const bool as_str = (control & 8) != 0;
    ov_obj_t re_module = ov_module_get_builtin(OV_QSTR_re, true);
    ov_obj_t regex = OV_OBJ_NULL;
    ov_obj_t subj = OV_OBJ_NULL;
    ov_obj_t rep = OV_OBJ_NULL;
    bool compiled = run_protected([&] {
        subj = text_object(subject, slen, as_str);
        rep = (control & 16) != 0 ? builtin(OV_QSTR_repr) : text_object(repl, rlen, as_str);
        regex = ov_call_function_1(ov_load_attr(re_module, OV_QSTR_compile), text_object(pattern, plen, as_str));
    });
    // A pattern that fails the sizing pass is refused by re.compile too.
    if (!sized) {
        FUZZ_CHECK(!compiled, 0, 0);
    }
    if (!compiled || subj == OV_OBJ_NULL) {
        return;
    }
    run_protected([&] {
        ov_obj_t dest[5];
        ov_load_method(regex, OV_QSTR_search, dest);
        dest[2] = subj;
        dest[3] = ov_obj_new_small_int(ov_int_t(pos));
        dest[4] = ov_obj_new_small_int(ov_int_t(endpos));
        ov_obj_t m = ov_call_method_n_kw(3, 0, dest);
        if (m == ov_const_none) {
            return;
        }
        ov_obj_t groups = ov_call_function_0(ov_load_attr(m, OV_QSTR_groups));
        size_t n = ov_obj_get_int(ov_obj_len(groups));
        for (size_t g = 0; g <= n; ++g) {
            (void)ov_call_function_1(ov_load_attr(m, OV_QSTR_span), ov_obj_new_small_int(ov_int_t(g)));
            (void)ov_call_function_1(ov_load_attr(m, OV_QSTR_group), ov_obj_new_small_int(ov_int_t(g)));
        }
    });
    if ((control & 1) != 0) {
        run_protected([&] {
            ov_obj_t dest[4];
            ov_load_method(regex, OV_QSTR_sub, dest);
            dest[2] = rep;
            dest[3] = subj;
            (void)ov_call_method_n_kw(2, 0, dest);
        });
    }
    if ((control & 2) != 0) {
        run_protected([&] {
            ov_obj_t dest[4];
            ov_load_method(regex, OV_QSTR_split, dest);
            dest[2] = subj;
            dest[3] = ov_obj_new_small_int(ov_int_t(pos));
            (void)ov_call_method_n_kw(2, 0, dest);
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ov_stack_ctrl_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) {
        return 0;
    }
    const uint8_t control = data[0];
    const uint8_t *rest = data + 5;
    size_t left = size - 5;
    size_t plen = data[1] < left ? data[1] : left;
    const uint8_t *pattern = rest;
    left -= plen;
    size_t rlen = data[2] < left ? data[2] : left;
    const uint8_t *repl = pattern + plen;
    left -= rlen;
    const uint8_t *subject = repl + rlen;
    size_t slen = left;
    size_t pos = 0;
    size_t endpos = slen;
    if ((control & 4) != 0) {
        pos = data[3] < slen ? data[3] : slen;
        endpos = data[4] < pos ? pos : data[4] > slen ? slen : data[4];
    }

    ov_fuzz_vm_start(__builtin_frame_address(0), STACK_LIMIT, ov_fuzz_heap_bytes());
    ov_init();
    background_callback_reset();
    background_callback_add(&budget_cb, budget_tick, nullptr);

    bool sized = false;
    run_direct(pattern, plen, subject, slen, pos, endpos, &sized);
    run_module(control, pattern, plen, repl, rlen, subject, slen, pos, endpos, sized);
    // A collection over what the runs left must find a consistent heap.
    gc_collect();

    background_callback_reset();
    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
    return 0;
}

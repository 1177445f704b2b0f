/*
 * Compiles one fuzz input in a freshly started VM and checks the bytecode that comes out, without
 * running it. An optional first line selects the parse mode and optimisation level, and the rest
 * is the source text. During compilation a callback records each scope's raw code and sizes in a
 * static table, and the checks then compare these with the decoded prelude, line table and
 * instructions. If the compiler raises instead, the exception is sorted into an outcome and
 * printed, and a syntax error's lines are checked against the text. On both paths the interpreter
 * state must be back where it started before the VM is stopped. The tables are static, so inputs
 * must be handled one at a time.
 */
#include "fuzz_compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/scope.h"

#if defined(OV_FUZZ_HEAP_GUARD)
void ov_fuzz_heap_guard_release(uint8_t *start, uint8_t *end);
#endif

namespace {

// The depth allowed to the checked paths (exception printing); the compiler
// itself does not check the C stack.
constexpr size_t STACK_LIMIT = 256 * 1024;

struct options_t {
    ov_parse_input_kind_t input_kind = OV_PARSE_FILE_INPUT;
    uint8_t optimise = 0;
    size_t source_start = 0;  // past the option line
};

// Reads an option line that starts with "#!"; without one the defaults apply and the whole input
// is source. "#!single opt2" and a newline select single input and level 2, with the source
// starting at byte 14.
options_t read_options(const uint8_t *data, size_t len) {
    options_t opt;
    if (len < 2 || data[0] != '#' || data[1] != '!') {
        return opt;
    }
    size_t eol = 2;
    while (eol < len && data[eol] != '\n') {
        ++eol;
    }
    // An option line without a newline uses up the whole input and leaves an empty source.
    opt.source_start = eol < len ? eol + 1 : len;
    // The words are looked for at every position, not as separate tokens, so they also match
    // inside longer words. When both "eval" and "single" occur, the later one wins.
    for (size_t i = 2; i < eol; ++i) {
        size_t rest = eol - i;
        if (rest >= 4 && std::memcmp(data + i, "eval", 4) == 0) {
            opt.input_kind = OV_PARSE_EVAL_INPUT;
        } else if (rest >= 6 && std::memcmp(data + i, "single", 6) == 0) {
            opt.input_kind = OV_PARSE_SINGLE_INPUT;
        } else if (rest >= 3 && std::memcmp(data + i, "opt", 3) == 0) {
            // "opt" followed by a digit from 0 to 3 sets that level; a bare "opt" or one followed
            // by anything else means 1.
            opt.optimise = (rest >= 4 && data[i + 3] >= '0' && data[i + 3] <= '3') ? uint8_t(data[i + 3] - '0') : 1;
        }
    }
    return opt;
}

// Any line the compiler reports lies within the text (the end of input counts
// as one more line).
size_t line_bound(const uint8_t *data, size_t len) {
    // Starts at 2 for the first line and the end of input, so "a\nb" gives 3. A "\r\n" pair counts
    // twice, which only makes the bound looser.
    size_t lines = 2;
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == '\n' || data[i] == '\r') {
            ++lines;
        }
    }
    return lines;
}

// ---- the code units -------------------------------------------------------------

constexpr size_t MAX_UNITS = 512;

struct unit_t {
    const ov_raw_code_t *rc;
    size_t len;
    uint16_t num_locals;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t exc_stack_size;
    uint16_t scope_flags;
};

struct units_t {
    size_t n;
    size_t dropped;
    unit_t u[MAX_UNITS];
};

units_t units;

// Called by the compiler through the inspector with a scope and the length of its bytecode. The
// numbers are copied here because check_unit later compares them with what the prelude decodes to.
void record_scope(void *data, const scope_t *s, size_t fun_data_len) {
    units_t *all = static_cast<units_t *>(data);
    if (all->n == MAX_UNITS) {
        ++all->dropped;
        return;
    }
    all->u[all->n++] = {s->raw_code, fun_data_len, s->num_locals, s->num_pos_args, s->num_kwonly_args,
                        s->exc_stack_size, s->scope_flags};
}

struct tables_t {
    const ov_module_constants_t *constants;
    size_t qstr_slots;  // entries before the object table (the last may be padding)
    size_t obj_slots;   // entries up to the end of the heap block (the last ones may be spare)
};

// The last slot may be padding, so an index inside the table is not enough: the entry must also
// hold a non-zero name.
void check_qstr_index(const tables_t &t, size_t idx) {
    FUZZ_CHECK(idx < t.qstr_slots, idx, t.qstr_slots);
    qstr q = t.constants->qstr_table[idx];
    FUZZ_CHECK(q != 0, idx, 0);
    (void)qstr_len(q);
}

// Everything a later interpreter would trust about one code unit: the prelude
// fits, every byte is part of a known instruction, jumps land on instructions
// inside the unit, operands index existing slots, names, constants and
// children, and the code cannot run off its end.
void check_unit(const unit_t &u, const tables_t &t, size_t max_line) {
    FUZZ_CHECK(u.rc != nullptr && u.rc->kind == OV_CODE_BYTECODE, u.rc == nullptr ? 0 : u.rc->kind, 0);
    const uint8_t *fun_data = u.rc->fun_data;
    const uint8_t *end = fun_data + u.len;
    FUZZ_CHECK(u.len > 0 && u.len <= gc_nbytes(fun_data), u.len, gc_nbytes(fun_data));

    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(fun_data, &pre);
    // At least one opcode must follow the prelude; the walks below rely on this.
    FUZZ_CHECK(pre.opcodes < end, size_t(pre.opcodes - fun_data), u.len);
    FUZZ_CHECK(pre.line_info <= pre.line_info_top, size_t(pre.line_info - fun_data),
               size_t(pre.line_info_top - fun_data));
    FUZZ_CHECK(pre.sig.n_pos_args == u.num_pos_args, pre.sig.n_pos_args, u.num_pos_args);
    FUZZ_CHECK(pre.sig.n_kwonly_args == u.num_kwonly_args, pre.sig.n_kwonly_args, u.num_kwonly_args);
    FUZZ_CHECK(pre.sig.n_exc_stack == u.exc_stack_size, pre.sig.n_exc_stack, u.exc_stack_size);
    // The prelude carries only the flags within OV_SCOPE_FLAG_ALL_SIG, so the scope's other flags
    // are masked off before comparing.
    FUZZ_CHECK(pre.sig.scope_flags == (u.scope_flags & OV_SCOPE_FLAG_ALL_SIG), pre.sig.scope_flags, u.scope_flags);
    FUZZ_CHECK(pre.sig.n_state >= u.num_locals && pre.sig.n_state >= 1, pre.sig.n_state, u.num_locals);
    FUZZ_CHECK(u.rc->is_generator == ((u.scope_flags & OV_SCOPE_FLAG_GENERATOR) != 0), u.rc->is_generator,
               u.scope_flags);

    check_qstr_index(t, pre.qstr_block_name_idx);
    const uint8_t *p = pre.arg_names;
    // Positional names come first, then keyword-only ones. Decoding exactly that many must end
    // where the line table begins; stopping elsewhere means that the counts and the encoded names
    // disagree.
    for (size_t i = 0; i < pre.sig.n_pos_args + pre.sig.n_kwonly_args; ++i) {
        check_qstr_index(t, ov_bc_decode_uint(&p));
    }
    FUZZ_CHECK(p == pre.line_info, size_t(p - fun_data), size_t(pre.line_info - fun_data));

    // The line table: whole entries, lines within the text.
    size_t line = 1;
    for (p = pre.line_info; p < pre.line_info_top;) {
        // With the top bit clear, one byte holds a line step of 0 to 3 in bits 5 and 6: 0x45
        // advances 2 lines. With it set, bits 4 to 6 supply the high part and the next byte the
        // low eight bits: 0x91 0x05 advances 261 lines.
        if ((p[0] & 0x80) == 0) {
            line += (p[0] >> 5) & 3;
            p += 1;
        } else {
            FUZZ_CHECK(p + 1 < pre.line_info_top, size_t(p - fun_data), size_t(pre.line_info_top - fun_data));
            line += (size_t(p[0] & 0x70) << 4) | p[1];
            p += 2;
        }
    }
    FUZZ_CHECK(line <= max_line, line, max_line);

    // The bytes between the line table and the first opcode are numbers of locals, one byte each.
    for (p = pre.line_info_top; p < pre.opcodes; ++p) {
        FUZZ_CHECK(*p < u.num_locals, *p, u.num_locals);
    }

    // First walk: instruction boundaries; second: operands and jump targets.
    const size_t code_len = size_t(end - pre.opcodes);
    static uint8_t starts[1 << 16];
    FUZZ_CHECK(code_len <= sizeof(starts), code_len, sizeof(starts));
    // The array is static and keeps the marks of the previous unit, so the part used by this one
    // is cleared first.
    std::memset(starts, 0, code_len);
    uint8_t last_op = 0;
    for (const uint8_t *ip = pre.opcodes; ip < end;) {
        // The opcode must be known before its size is used, and the instruction must end inside
        // the unit before the walk moves on.
        FUZZ_CHECK(ov_bc_opcode_name(*ip) != nullptr, size_t(ip - pre.opcodes), *ip);
        starts[ip - pre.opcodes] = 1;
        last_op = *ip;
        size_t n = ov_bc_opcode_size(ip);
        FUZZ_CHECK(ip + n <= end, size_t(ip - pre.opcodes), n);
        ip += n;
    }
    // The final instruction must return, jump unconditionally or raise; after any other, execution
    // would continue past the end of the unit.
    FUZZ_CHECK(last_op == OV_BC_RETURN_VALUE || last_op == OV_BC_JUMP || last_op == OV_BC_RAISE_LAST ||
                   last_op == OV_BC_RAISE_OBJ || last_op == OV_BC_RAISE_FROM,
               last_op, code_len);

    // The number of children is taken from the size of the heap block, which may be larger than
    // what was asked for. That is why a child's pointer is tested as well as its index.
    size_t n_children = u.rc->children == nullptr ? 0 : gc_nbytes(u.rc->children) / sizeof(ov_raw_code_t *);
    for (const uint8_t *ip = pre.opcodes; ip < end;) {
        const uint8_t op = *ip;
        const ov_bc_byte_info_t &info = ov_bc_byte_table.b[op];
        const uint8_t *q = ip + 1;
        switch (info.arg) {
            case OV_BC_ARG_NONE:
                // These opcodes carry the local's number in the opcode itself: the first one of
                // the group plus 3 means local 3.
                if (info.first == OV_BC_LOAD_FAST_MULTI || info.first == OV_BC_STORE_FAST_MULTI) {
                    FUZZ_CHECK(size_t(op - info.first) < u.num_locals, op, u.num_locals);
                }
                break;
            case OV_BC_ARG_QSTR:
                check_qstr_index(t, ov_bc_decode_uint(&q));
                break;
            case OV_BC_ARG_UINT: {
                size_t v = ov_bc_decode_uint(&q);
                // Only these opcodes use the number as a local slot, the DEREF ones included. For
                // other opcodes the operand is decoded but not limited here.
                if (op == OV_BC_LOAD_FAST_N || op == OV_BC_STORE_FAST_N || op == OV_BC_DELETE_FAST ||
                    op == OV_BC_LOAD_DEREF || op == OV_BC_STORE_DEREF || op == OV_BC_DELETE_DEREF) {
                    FUZZ_CHECK(v < u.num_locals, v, u.num_locals);
                }
                break;
            }
            case OV_BC_ARG_INT:
                (void)ov_bc_decode_sint(&q);
                break;
            case OV_BC_ARG_CONST: {
                size_t idx = ov_bc_decode_uint(&q);
                FUZZ_CHECK(idx < t.obj_slots, idx, t.obj_slots);
                // obj_slots may count spare entries at the end of the block, so the slot itself
                // must hold an object.
                FUZZ_CHECK(t.constants->obj_table[idx] != OV_OBJ_NULL, idx, t.obj_slots);
                break;
            }
            case OV_BC_ARG_CHILD: {
                size_t idx = ov_bc_decode_uint(&q);
                FUZZ_CHECK(idx < n_children, idx, n_children);
                const ov_raw_code_t *child = u.rc->children[idx];
                FUZZ_CHECK(child != nullptr && child->kind == OV_CODE_BYTECODE, idx,
                           child == nullptr ? 0 : child->kind);
                break;
            }
            case OV_BC_ARG_SJUMP:
            case OV_BC_ARG_UJUMP: {
                ov_int_t offset = ov_bc_decode_jump(&q, info.arg == OV_BC_ARG_SJUMP);
                // Decoding leaves q just past the operand, and the offset counts from there: with
                // q at offset 13, a jump of -8 lands on 5.
                ptrdiff_t target = (q - pre.opcodes) + offset;
                FUZZ_CHECK(target >= 0 && size_t(target) < code_len, size_t(ip - pre.opcodes), size_t(target));
                // The target must be the first byte of an instruction. Forward jumps need marks
                // further on, so the first walk has to be complete before this one starts.
                FUZZ_CHECK(starts[target], size_t(ip - pre.opcodes), size_t(target));
                break;
            }
        }
        ip += ov_bc_opcode_size(ip);
    }
}

void check_units(const ov_module_context_t *context, size_t max_line) {
    const ov_module_constants_t *c = &context->constants;
    tables_t t;
    t.constants = c;
    // The names and the objects share one heap block, names first, so the distance between the two
    // tables gives the name slots. What remains of the block gives the object slots.
    t.qstr_slots = size_t(reinterpret_cast<const uint8_t *>(c->obj_table) -
                          reinterpret_cast<const uint8_t *>(c->qstr_table)) /
                   sizeof(qstr_short_t);
    t.obj_slots = (gc_nbytes(c->qstr_table) - t.qstr_slots * sizeof(qstr_short_t)) / sizeof(ov_obj_t);
    FUZZ_CHECK(t.qstr_slots >= 1 && c->qstr_table[0] == OV_QSTR__lt_stdin_gt_, t.qstr_slots, c->qstr_table[0]);
    // Covers the recorded units only; scopes beyond MAX_UNITS are compiled but not examined here.
    for (size_t i = 0; i < units.n; ++i) {
        check_unit(units.u[i], t, max_line);
    }
}

// ---- exceptions -----------------------------------------------------------------

void print_nowhere(void *, const char *, size_t) {}

// Turns a raised exception into an outcome. It is printed even when no report is wanted, so that
// the printing code runs for these inputs too.
ov_fuzz_outcome_t classify(ov_obj_t exc, size_t max_line, const ov_print_t *report) {
    FUZZ_CHECK(ov_obj_is_exception_instance(exc), ov_obj_word(exc), 0);
    ov_fuzz_outcome_t outcome = OV_FUZZ_OTHER_ERROR;
    if (ov_obj_exception_match(exc, &ov_type_SyntaxError)) {
        outcome = OV_FUZZ_SYNTAX_ERROR;
    } else if (ov_obj_exception_match(exc, &ov_type_MemoryError)) {
        outcome = OV_FUZZ_MEMORY_ERROR;
    }
    // The report as a user would see it; printing may itself run out of memory.
    const ov_print_t nowhere = {nullptr, print_nowhere};
    auto print = [&](const ov_print_t *to) {
        // An exception raised while printing is swallowed here, so it cannot replace the outcome
        // already chosen.
        nlr_try([&] { ov_obj_print_exception(to, exc); }, [](void *) {});
    };
    print(report != nullptr ? report : &nowhere);
    if (outcome == OV_FUZZ_SYNTAX_ERROR) {
        // A syntax error names the place: (file, line, block) entries, lines in
        // the text. With the heap exhausted the entry may be missing, as
        // exceptions are then built without memory.
        size_t n;
        size_t *values;
        ov_obj_exception_get_traceback(exc, &n, &values);
        // The entries are read only when the count is a multiple of 3, which keeps values[i + 1]
        // in range. An empty traceback passes.
        bool placed = n % 3 == 0;
        for (size_t i = 0; placed && i < n; i += 3) {
            placed = values[i + 1] >= 1 && values[i + 1] <= max_line;
        }
        if (!placed) {
            // The exception goes to the console before either check fails, so that the failure can
            // be matched to its message.
            print(&ov_plat_print);
            FUZZ_CHECK(n % 3 == 0, n, 0);
            ov_fuzz_invariant_failed("every traceback line within the text", n, max_line);
        }
    }
    return outcome;
}

}  // namespace

const char *ov_fuzz_outcome_name(ov_fuzz_outcome_t outcome) {
    switch (outcome) {
        case OV_FUZZ_COMPILED:
            return "compiled";
        case OV_FUZZ_SYNTAX_ERROR:
            return "SyntaxError";
        case OV_FUZZ_MEMORY_ERROR:
            return "MemoryError";
        case OV_FUZZ_OTHER_ERROR:
            break;
    }
    return "other exception";
}

ov_fuzz_outcome_t ov_fuzz_compile_one(const uint8_t *data, size_t len, const ov_print_t *report) {
    const options_t opt = read_options(data, len);
    data += opt.source_start;
    len -= opt.source_start;
    const size_t max_line = line_bound(data, len);
    // The stack limit is measured from this frame, so the depth already used by the caller does
    // not count.
    ov_fuzz_vm_start(__builtin_frame_address(0), STACK_LIMIT, ov_fuzz_heap_bytes());
    OV_STATE_VM(ov_optimise_value) = opt.optimise;

    // Taken after the VM has started and compared after the compile: both must be the same again,
    // whether the body returned or raised.
    nlr_buf_t *const nlr_top = OV_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const callback_top = OV_STATE_THREAD(nlr_jump_callback_top);
    units.n = 0;
    units.dropped = 0;

    ov_fuzz_outcome_t outcome = OV_FUZZ_COMPILED;
    // The outcome stays "compiled" unless something in the body raises; then the second function
    // classifies it while the VM, and with it the exception object, still exists.
    nlr_try(
        [&] {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__lt_stdin_gt_, reinterpret_cast<const char *>(data),
                                                        len, 0);
            ov_parse_tree_t tree = ov_parse(lex, opt.input_kind);
            ov_module_context_t *context = m_new0(ov_module_context_t, 1);
            context->module.base.type = &ov_type_module;
            const ov_compile_inspector_t inspector = {record_scope, &units};
            ov_raw_code_t *rc = ov_compile_to_raw_code(&tree, OV_QSTR__lt_stdin_gt_,
                                                       opt.input_kind == OV_PARSE_SINGLE_INPUT, context, &inspector);
            // The compiler must have released the parse tree by the time it returns.
            FUZZ_CHECK(tree.chunk == nullptr, 0, 0);
            // The outermost scope has to be recorded first, and its raw code must be the one
            // returned.
            FUZZ_CHECK(units.n >= 1 && units.u[0].rc == rc, units.n, 0);
            check_units(context, max_line);
            // Building the function object is the last step; it is never called.
            ov_obj_t fun = ov_make_function_from_proto_fun(rc, context, nullptr);
            FUZZ_CHECK(ov_obj_is_obj(fun), ov_obj_word(fun), 0);
        },
        [&](void *exc) { outcome = classify(ov_obj_from_ptr(exc), max_line, report); });

    // Every path, also the raising ones, leaves the interpreter state as it found it.
    FUZZ_CHECK(OV_STATE_THREAD(nlr_top) == nlr_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(nlr_jump_callback_top) == callback_top, 0, 0);
    FUZZ_CHECK(OV_STATE_THREAD(pystack_cur) == OV_STATE_THREAD(pystack_start), ov_pystack_usage(), 0);
    FUZZ_CHECK(OV_STATE_THREAD(gc_lock_depth) == 0, OV_STATE_THREAD(gc_lock_depth), 0);
    FUZZ_CHECK(OV_STATE_THREAD(ov_pending_exception) == OV_OBJ_NULL, 0, 0);

    // Stopped only after the checks above, which still read the thread's state.
    ov_fuzz_vm_stop();
#if defined(OV_FUZZ_HEAP_GUARD)
    uint8_t *heap_start;
    uint8_t *heap_end;
    ov_fuzz_vm_heap(&heap_start, &heap_end);
    ov_fuzz_heap_guard_release(heap_start, heap_end);
#endif
    return outcome;
}

// py/compile.cpp: scope analysis and bytecode generation from the parse tree.
//
// Every pass walks the same tree in the same order and makes the same label
// allocations; only what is recorded differs. The scope pass creates the
// scopes (storing each one in the extra null child that the parser leaves in
// funcdef, lambdef, classdef and comp_for nodes) and records identifiers; the
// later passes look them up and emit code. Compile errors are recorded, never
// raised on the spot: the first one wins, and compilation stops at the next
// statement boundary. All errors come from the tree's shape or from facts the
// scope pass already knows, so they show up in the scope pass, where the
// emitter keeps no stack or label bookkeeping that an abandoned walk could
// upset.
#include "py/compile.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/scope.h"

// ---- compiler state ------------------------------------------------------------

inline constexpr uint16_t INVALID_LABEL = 0xffff;

// A single instance sits in compile_module's frame and is passed to the functions below.
// compile_scope resets the per-pass part (pass, labels, exception levels); the error fields and
// the scope list last for the whole compilation.
struct compiler_t {
    bool is_repl;
    pass_kind_t pass;
    bool have_star;  // a * parameter was seen in the parameter list being processed
    // OV_OBJ_NULL until the first error is recorded. compile_failed tests it, and compile_node
    // turns into a no-op once it is set, so the rest of a walk unwinds without doing more work.
    ov_obj_t compile_error;
    // 0 means "not known yet". The first struct node reached while unwinding fills it in, and
    // later calls leave it alone.
    size_t compile_error_line;
    // Restarts at 0 for each pass over each scope, so a label keeps its number from pass to pass
    // as long as the allocations happen in the same order.
    uint16_t next_label;
    // Keyword-only parameters that have a default, counted while the defaults of one def or lambda
    // are compiled. num_default_params counts the positional ones.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label;  // may carry OV_EMIT_BREAK_FROM_FOR
    uint16_t continue_label;
    // Exception blocks open at the point being compiled. compile_scope asserts that it is back to
    // 0 when a pass ends without an error.
    uint16_t cur_except_level;
    // The value of cur_except_level when the innermost loop began. The difference between the two
    // is the number of blocks that a break or continue has to unwind.
    uint16_t break_continue_except_level;
    // Linked in creation order, with the module first. A scope therefore comes after its parent,
    // which the closure analysis and the slot numbering both depend on.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ov_emit_common_t emit_common;
};
static_assert(ov_record<compiler_t>, "the state lives in a frame that non-local exits cross");
// The flag takes the top bit of a 16-bit label field: label 3 with the flag is 0x8003. Plain label
// numbers must stay below that bit for the two to be told apart.
static_assert(OV_EMIT_BREAK_FROM_FOR == 0x8000);

typedef ov_parse_node_t pn_t;
typedef ov_parse_node_struct_t pns_t;

static pns_t *pn_struct(pn_t pn) { return ov_parse_node_to_struct(pn); }
static size_t pns_kind(const pns_t *pns) { return ov_parse_node_struct_kind(pns); }
static size_t pns_num(const pns_t *pns) { return ov_parse_node_struct_num_nodes(pns); }
static bool pn_is_kind(pn_t pn, size_t rule) { return ov_parse_node_is_struct_kind(pn, rule); }
static qstr pn_qstr(pn_t pn) { return qstr(ov_parse_node_leaf_arg(pn)); }

// The scope records kept in the extra null child of a node.
static scope_t *pn_scope(pn_t pn) { return reinterpret_cast<scope_t *>(pn); }
// Stores a pointer in a child slot typed as a parse node. It is not a node, so such a child must
// be read through pn_scope and must not be handed to compile_node.
static pn_t scope_to_pn(scope_t *scope) { return reinterpret_cast<pn_t>(scope); }

// Call this in the same order in every pass. A call that depends on the pass would shift the later
// label numbers, and jumps would then refer to the wrong positions.
static size_t comp_next_label(compiler_t *comp) { return comp->next_label++; }

// ---- errors --------------------------------------------------------------------

// A leaf carries no line; the innermost struct node around it supplies one
// when the error unwinds through compile_node.
static void compile_error_set_line(compiler_t *comp, pn_t pn) {
    // The first struct node to arrive wins. Errors unwind from the inside out, so that is the
    // innermost one; a leaf or an already known line changes nothing.
    if (comp->compile_error_line == 0 && ov_parse_node_is_struct(pn)) {
        comp->compile_error_line = pn_struct(pn)->source_line;
    }
}

// Records and returns; it does not unwind. The caller has to return by itself, and a later error
// in the same walk is dropped because the first one is already stored.
static void compile_syntax_error(compiler_t *comp, pn_t pn, ov_rom_error_text_t msg) {
    if (comp->compile_error == OV_OBJ_NULL) {
        comp->compile_error = ov_obj_new_exception_msg(&ov_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

static bool compile_failed(const compiler_t *comp) { return comp->compile_error != OV_OBJ_NULL; }

// ---- scopes and identifiers ----------------------------------------------------

static scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn, uint16_t emit_options) {
    scope_t *scope = scope_new(kind, pn, emit_options);
    // For the module scope_cur is still null, so a null parent marks the module scope. For the
    // others this is the scope whose walk met the definition, which is where free names are looked
    // up.
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        // Appending at the tail matters: compile_module walks this list while the scope pass is
        // adding to it, and a scope put in front of the current one would not get its own pass.
        scope_t *s = comp->scope_head;
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// A binding: a new name, or one only read so far, becomes local to a
// function-like scope and an assigned global of a module or class.
static id_info_t *id_for_modification(scope_t *scope, qstr qst) {
    // A missing name is added as an implicit global and then upgraded by the test below. Names
    // with a decided kind keep it: after "global x" in a function, "x = 1" finds GLOBAL_EXPLICIT
    // and leaves it.
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Reads and writes may come in either order. In a function, "print(x); x = 1" first records x
    // as an implicit global, then this turns it into a local for the whole function, including the
    // earlier read.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_is_func_like(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

enum class id_op : uint8_t { load, store, del };

static void compile_id_op(compiler_t *comp, qstr qst, id_op op) {
    const id_info_t *id = scope_find(comp->scope_cur, qst);
    // The scope pass saw every name the later passes compile.
    assert(id != nullptr && id->kind != ID_INFO_KIND_UNDECIDED);
    // With asserts compiled out a missing record is treated as an implicit global instead of being
    // dereferenced.
    const uint8_t kind = id != nullptr ? id->kind : uint8_t(ID_INFO_KIND_GLOBAL_IMPLICIT);
    emit_t *emit = comp->emit;
    if (kind == ID_INFO_KIND_LOCAL || kind == ID_INFO_KIND_CELL || kind == ID_INFO_KIND_FREE) {
        // The slot of a cell or free variable holds a cell object, and the DEREF form goes through
        // it to the value. LOCAL_FAST works on the slot itself, which close_over_variables_etc
        // uses to pass the cell on.
        const int local_kind = kind == ID_INFO_KIND_LOCAL ? OV_EMIT_IDOP_LOCAL_FAST : OV_EMIT_IDOP_LOCAL_DEREF;
        switch (op) {
            case id_op::load:
                ov_emit_bc_load_local(emit, qst, id->local_num, local_kind);
                break;
            case id_op::store:
                ov_emit_bc_store_local(emit, qst, id->local_num, local_kind);
                break;
            case id_op::del:
                ov_emit_bc_delete_local(emit, qst, id->local_num, local_kind);
                break;
        }
    } else {
        // Implicit globals of function-like scopes were made explicit by scope_compute_things, so
        // there the GLOBAL form is chosen. The NAME form remains for module and class code whose
        // names were not declared global.
        const int global_kind =
            kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_EMIT_IDOP_GLOBAL_GLOBAL : OV_EMIT_IDOP_GLOBAL_NAME;
        switch (op) {
            case id_op::load:
                ov_emit_bc_load_global(emit, qst, global_kind);
                break;
            case id_op::store:
                ov_emit_bc_store_global(emit, qst, global_kind);
                break;
            case id_op::del:
                ov_emit_bc_delete_global(emit, qst, global_kind);
                break;
        }
    }
}

static void compile_load_id(compiler_t *comp, qstr qst) {
    // A read decides nothing yet: the name stays an implicit global until a binding makes it local
    // or the closure check in compile_module finds it in an enclosing function.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    } else {
        compile_id_op(comp, qst, id_op::load);
    }
}

static void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == OV_PASS_SCOPE) {
        id_for_modification(comp->scope_cur, qst);
    } else {
        compile_id_op(comp, qst, id_op::store);
    }
}

static void compile_delete_id(compiler_t *comp, qstr qst) {
    // Deleting counts as binding: a function that has "del x" and no declaration for x gets x as a
    // local, just as if it had assigned it.
    if (comp->pass == OV_PASS_SCOPE) {
        id_for_modification(comp->scope_cur, qst);
    } else {
        compile_id_op(comp, qst, id_op::del);
    }
}

// Slots, once the scope pass has decided every name: parameters first (with
// *args moved behind the keyword-only ones), then the other locals, then the
// cells; the free variables, in the parent's order, go in front of all of
// them and are passed in as leading positional arguments.
static void scope_compute_things(scope_t *scope) {
    // Scanning from the end, the first record flagged as a plain parameter is the last
    // keyword-only one, provided that any follows *args; it swaps places with *args. For f(a,
    // *args, b, c) the records become a, c, b, args. Without keyword-only parameters the star
    // record is met first and stays put. A **kw record has an extra flag, so it is not picked and
    // stays behind.
    if (scope->scope_flags & OV_SCOPE_FLAG_VARARGS) {
        id_info_t *id_param = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t temp = *id_param;
                    *id_param = *id;
                    *id = temp;
                }
                break;
            } else if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }

    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        // While __class__ is still LOCAL no method uses it and it needs no storage; compile_scope
        // then returns None from the class body. As a cell it gets its slot in the second loop.
        if (scope->kind == SCOPE_CLASS && id->qst == OV_QSTR___class__) {
            // A slot only if a method closes over it (then it is a cell).
            continue;
        }
        // The closure check has already run for the whole list, so a name still implicit here was
        // not found in an enclosing function. Marking it explicit makes compile_id_op choose the
        // global form.
        if (scope_is_func_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter keeps its slot even when it became a cell.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // Captured variables that are not parameters follow the plain locals, which is why they need a
    // loop of their own after the first count is complete.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }

    // The outer loop runs over the parent's records, not over this scope's, because
    // close_over_variables_etc pushes the cells in that same order. The parent comes earlier in
    // the scope list, so its *args swap is already done and its order is final.
    if (scope->parent != nullptr) {
        uint16_t num_free = 0;
        const scope_t *parent = scope->parent;
        for (size_t i = 0; i < parent->id_info_len; ++i) {
            const id_info_t *id = &parent->id_info[i];
            if (id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) {
                for (size_t j = 0; j < scope->id_info_len; ++j) {
                    id_info_t *id2 = &scope->id_info[j];
                    if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                        assert(!(id2->flags & ID_FLAG_IS_PARAM));
                        id2->local_num = num_free++;
                    }
                }
            }
        }
        if (num_free > 0) {
            // Makes room in front. With two free variables x and y, a parameter a (slot 0) and a
            // local b (slot 1), the result is x 0, y 1, a 2, b 3; num_pos_args goes from 1 to 3
            // and num_locals from 2 to 4.
            for (size_t i = 0; i < scope->id_info_len; ++i) {
                id_info_t *id = &scope->id_info[i];
                if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                    id->local_num += num_free;
                }
            }
            // The cells arrive as leading positional arguments of the call, so the argument count
            // has to include them. This adds to the count, so it must run once per scope.
            scope->num_pos_args += num_free;
            scope->num_locals += num_free;
        }
    }
}

// ---- the node walk -------------------------------------------------------------

typedef void (*compile_function_t)(compiler_t *comp, pns_t *pns);
static void compile_node(compiler_t *comp, pn_t pn);

typedef void (*apply_list_fun_t)(compiler_t *comp, pn_t pn);

// Handles the two shapes a list can have in the tree: a list node with several items, or the lone
// item standing in its place. A null node means no items, and f is not called.
static void apply_to_single_or_list(compiler_t *comp, pn_t pn, size_t list_kind, apply_list_fun_t f) {
    if (pn_is_kind(pn, list_kind)) {
        pns_t *pns = pn_struct(pn);
        for (size_t i = 0; i < pns_num(pns); ++i) {
            f(comp, pns->nodes[i]);
        }
    } else if (!ov_parse_node_is_null(pn)) {
        f(comp, pn);
    }
}

// Statement lists stop at the first error.
static void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    // Also used for the items of a list display, where it leaves one value per node on the stack
    // for the build that follows.
    for (size_t i = 0; i < pns_num(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        if (compile_failed(comp)) {
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

static void compile_increase_except_level(compiler_t *comp, size_t label, int kind) {
    // Must be paired with compile_decrease_except_level. exc_stack_size keeps the deepest level
    // seen in the scope: a try inside the body of another try raises it to 2, and leaving the
    // inner one does not lower it.
    ov_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level += 1;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

static void compile_decrease_except_level(compiler_t *comp) {
    // Besides lowering the level this emits END_FINALLY, so call it at the end of the handler,
    // where the value that END_FINALLY examines (None, an exception or an unwind state) is on the
    // stack.
    assert(comp->cur_except_level > 0);
    comp->cur_except_level -= 1;
    ov_emit_bc_end_finally(comp->emit);
}

// Loops: break and continue go to the innermost loop's labels and unwind the
// exception blocks opened since it started.
struct loop_labels_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t except_level;
};

// Returns the outer loop's settings for the caller to hold in a C local until
// end_break_continue_block, so nested loops stack up through the recursion. Call it before opening
// exception blocks that belong to the loop body, or the unwind count will miss them.
static loop_labels_t start_break_continue_block(compiler_t *comp, size_t break_label, size_t continue_label) {
    loop_labels_t old = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = uint16_t(break_label);
    comp->continue_label = uint16_t(continue_label);
    comp->break_continue_except_level = comp->cur_except_level;
    return old;
}

// Callers run this before they compile the loop's else part, so that a break there finds the outer
// loop's label, or INVALID_LABEL when there is no outer loop.
static void end_break_continue_block(compiler_t *comp, const loop_labels_t &old) {
    comp->break_label = old.break_label;
    comp->continue_label = old.continue_label;
    comp->break_continue_except_level = old.except_level;
}

// ---- tuples and assignment -----------------------------------------------------

static void c_tuple(compiler_t *comp, pn_t pn, pns_t *pns_list) {
    // Items are pushed in source order and then packed. pn is an optional item in front of the
    // list; with it null, a list of 3 nodes gives a total of 3, and with no list either the result
    // is the empty tuple.
    size_t total = 0;
    if (!ov_parse_node_is_null(pn)) {
        compile_node(comp, pn);
        total += 1;
    }
    if (pns_list != nullptr) {
        size_t n = pns_num(pns_list);
        for (size_t i = 0; i < n; ++i) {
            compile_node(comp, pns_list->nodes[i]);
        }
        total += n;
    }
    ov_emit_bc_build(comp->emit, total, OV_EMIT_BUILD_TUPLE);
}

static void compile_generic_tuple(compiler_t *comp, pns_t *pns) { c_tuple(comp, OV_PARSE_NODE_NULL, pns); }

// A testlist_comp holds all its items, except that (x for ...) is the
// element followed by its comp_for.
static bool testlist_comp_is_comprehension(const pns_t *pns) {
    // Both tests are needed: the pair (a, b) also has two nodes, and only the kind of the second
    // tells it from a comprehension.
    return pns_num(pns) == 2 && pn_is_kind(pns->nodes[1], OV_RULE_comp_for);
}

// The two aug kinds come as a pair around the evaluation of the right-hand side: whatever aug_load
// leaves below the loaded value is what aug_store expects to find there.
enum class assign_kind : uint8_t { store, aug_load, aug_store };

static void c_assign(compiler_t *comp, pn_t pn, assign_kind kind);

static void c_assign_atom_expr(compiler_t *comp, pns_t *pns, assign_kind kind) {
    // Leaves the object, and the index if there is one, above the value and then stores. For
    // aug_store both are already on the stack from aug_load, and compiling them again would run
    // their side effects twice.
    if (kind != assign_kind::aug_store) {
        compile_node(comp, pns->nodes[0]);
    }
    if (ov_parse_node_is_struct(pns->nodes[1])) {
        pns_t *pns1 = pn_struct(pns->nodes[1]);
        if (pns_kind(pns1) == OV_RULE_atom_expr_trailers) {
            // The last trailer decides what is stored to, and those before it are ordinary loads.
            // In a.b[i] = v, a is loaded, then .b, and [i] becomes the store.
            size_t n = pns_num(pns1);
            if (kind != assign_kind::aug_store) {
                for (size_t i = 0; i + 1 < n; ++i) {
                    compile_node(comp, pns1->nodes[i]);
                }
            }
            pns1 = pn_struct(pns1->nodes[n - 1]);
        }
        if (pns_kind(pns1) == OV_RULE_trailer_bracket) {
            if (kind == assign_kind::aug_store) {
                // After a[i] += v the stack is a, i, result. ROT_THREE brings the result to the
                // bottom, giving result, a, i, the same layout that a plain subscript store has.
                ov_emit_bc_rot_three(comp->emit);
                ov_emit_bc_subscr(comp->emit, OV_EMIT_SUBSCR_STORE);
            } else {
                compile_node(comp, pns1->nodes[0]);
                if (kind == assign_kind::aug_load) {
                    // Copies a and i so that the load consumes the copies and the originals stay
                    // for aug_store: a, i, a, i becomes a, i, value.
                    ov_emit_bc_dup_top_two(comp->emit);
                    ov_emit_bc_subscr(comp->emit, OV_EMIT_SUBSCR_LOAD);
                } else {
                    ov_emit_bc_subscr(comp->emit, OV_EMIT_SUBSCR_STORE);
                }
            }
            return;
        }
        if (pns_kind(pns1) == OV_RULE_trailer_period) {
            qstr attr = pn_qstr(pns1->nodes[0]);
            if (kind == assign_kind::aug_load) {
                ov_emit_bc_dup_top(comp->emit);
                ov_emit_bc_attr(comp->emit, attr, OV_EMIT_ATTR_LOAD);
            } else {
                if (kind == assign_kind::aug_store) {
                    // The stack is object, result; the store expects the value below the object,
                    // as in the plain assignment, where the value was pushed first.
                    ov_emit_bc_rot_two(comp->emit);
                }
                ov_emit_bc_attr(comp->emit, attr, OV_EMIT_ATTR_STORE);
            }
            return;
        }
    }
    // Reached when the last trailer is neither a subscript nor an attribute, as in f() = 1.
    compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("can't assign to expression"));
}

// Unpacks the value on the stack into the targets (one of them may be starred).
static void c_assign_tuple(compiler_t *comp, size_t num, pn_t *nodes) {
    // star_index == num stands for "no starred target", since real indexes end at num - 1.
    size_t star_index = num;
    for (size_t i = 0; i < num; ++i) {
        if (pn_is_kind(nodes[i], OV_RULE_star_expr)) {
            if (star_index != num) {
                compile_syntax_error(comp, nodes[i], OV_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == num) {
        ov_emit_bc_unpack_sequence(comp->emit, num);
    } else {
        // The arguments are the numbers of targets before and after the starred one. For a, *b, c,
        // d the star index is 1 and num is 4, which gives 1 and 4 - 1 - 1 = 2; b receives a list
        // of the rest.
        ov_emit_bc_unpack_ex(comp->emit, star_index, num - star_index - 1);
    }
    // Targets are stored left to right, each store taking one value, so the unpack opcodes must
    // leave the first item on top.
    for (size_t i = 0; i < num; ++i) {
        if (i == star_index) {
            // The star is peeled off here because c_assign itself rejects a star_expr node; that
            // way a starred target outside a sequence is an error.
            c_assign(comp, pn_struct(nodes[i])->nodes[0], assign_kind::store);
        } else {
            c_assign(comp, nodes[i], assign_kind::store);
        }
    }
}

// Assigns the value on top of the stack to the target `pn`; the aug forms
// load the target's current value and store the result of an augmented
// assignment, keeping the object (and index) on the stack in between.
static void c_assign(compiler_t *comp, pn_t pn, assign_kind kind) {
    assert(!ov_parse_node_is_null(pn));
    // Of the leaves only an identifier can be a target; numbers, strings and keyword tokens such
    // as None go to the error.
    if (ov_parse_node_is_leaf(pn)) {
        if (!ov_parse_node_is_id(pn)) {
            goto cannot_assign;
        }
        if (kind == assign_kind::aug_load) {
            compile_load_id(comp, pn_qstr(pn));
        } else {
            compile_store_id(comp, pn_qstr(pn));
        }
        return;
    }
    {
        pns_t *pns = pn_struct(pn);
        switch (pns_kind(pns)) {
            case OV_RULE_atom_expr_normal:
                c_assign_atom_expr(comp, pns, kind);
                return;
            case OV_RULE_testlist_star_expr:
            case OV_RULE_exprlist:
                // An augmented assignment has a single target, so a, b += x is refused here, and
                // the bracketed forms below are refused in the same way.
                if (kind != assign_kind::store) {
                    goto cannot_assign;
                }
                c_assign_tuple(comp, pns_num(pns), pns->nodes);
                return;
            case OV_RULE_atom_paren:
                // () is a literal; (a, b) and (a,) hold a testlist_comp.
                if (kind != assign_kind::store || !pn_is_kind(pns->nodes[0], OV_RULE_testlist_comp)) {
                    goto cannot_assign;
                }
                pns = pn_struct(pns->nodes[0]);
                break;
            case OV_RULE_atom_bracket:
                if (kind != assign_kind::store) {
                    goto cannot_assign;
                }
                if (ov_parse_node_is_null(pns->nodes[0])) {
                    // An empty target list still unpacks, with a count of 0, so the value on the
                    // stack is consumed and its length is checked at run time.
                    c_assign_tuple(comp, 0, nullptr);
                    return;
                }
                if (!pn_is_kind(pns->nodes[0], OV_RULE_testlist_comp)) {
                    // [a]: one target
                    c_assign_tuple(comp, 1, pns->nodes);
                    return;
                }
                pns = pn_struct(pns->nodes[0]);
                break;
            default:
                goto cannot_assign;
        }
        // A bracketed or parenthesised sequence of targets.
        if (testlist_comp_is_comprehension(pns)) {
            // (x for x in y) = z has the outer shape of a parenthesised target list and needs this
            // test to be refused.
            goto cannot_assign;
        }
        c_assign_tuple(comp, pns_num(pns), pns->nodes);
        return;
    }
cannot_assign:
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't assign to expression"));
}

// ---- functions, lambdas and classes --------------------------------------------

// Makes a function or closure of `this_scope` from the defaults on the stack.
// The cells and free variables of the current scope that the new scope uses
// are pushed (as cell objects) in the current scope's record order.
static void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    // Runs while the defining scope is compiled. The defining scope precedes the new one in the
    // list, so the flag and the default count are in place by the time the new scope's own pass of
    // the same kind runs.
    if (n_kw_defaults > 0) {
        this_scope->scope_flags |= OV_SCOPE_FLAG_DEFKWARGS;
    }
    this_scope->num_def_pos_args = uint16_t(n_pos_defaults);

    size_t nfree = 0;
    scope_t *cur = comp->scope_cur;
    // Module names are globals and are not kept in cells, so a definition at module level has
    // nothing to close over.
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // The order of these pushes has to match the numbering of free variables in
            // scope_compute_things: the first cell pushed becomes slot 0 of the new function. In
            // the scope pass this_scope has no free names recorded yet, so nothing matches; the
            // emitting passes find them.
            for (size_t j = 0; j < this_scope->id_info_len; ++j) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // LOCAL_FAST, although the variable is a cell or free: the new function needs
                    // the shared cell object and not the value inside it.
                    ov_emit_bc_load_local(comp->emit, id->qst, id->local_num, OV_EMIT_IDOP_LOCAL_FAST);
                    nfree += 1;
                }
            }
        }
    }
    if (nfree == 0) {
        ov_emit_bc_make_function(comp->emit, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        ov_emit_bc_make_closure(comp->emit, this_scope, nfree, n_pos_defaults, n_kw_defaults);
    }
}

// The default value of one parameter, compiled in the defining scope.
static void compile_funcdef_lambdef_param(compiler_t *comp, pn_t pn) {
    // OV_RULE_NUM stands in as a kind that matches none of the tests for parameters that are
    // leaves, which lets the code below treat a bare name as a parameter without a default.
    size_t kind = ov_parse_node_is_struct(pn) ? pns_kind(pn_struct(pn)) : size_t(OV_RULE_NUM);
    if (kind == OV_RULE_typedargslist_star || kind == OV_RULE_varargslist_star) {
        comp->have_star = true;
        return;
    }
    if (kind == OV_RULE_typedargslist_dbl_star || kind == OV_RULE_varargslist_dbl_star) {
        return;
    }
    pn_t pn_id = pn;
    pn_t pn_equal = OV_PARSE_NODE_NULL;
    if (kind == OV_RULE_typedargslist_name) {
        // The two name nodes differ in layout: the default is child 2 in a def and child 1 in a
        // lambda.
        pn_id = pn_struct(pn)->nodes[0];
        pn_equal = pn_struct(pn)->nodes[2];
    } else if (kind == OV_RULE_varargslist_name) {
        pn_id = pn_struct(pn)->nodes[0];
        pn_equal = pn_struct(pn)->nodes[1];
    }

    if (ov_parse_node_is_null(pn_equal)) {
        // The order rule applies to positional parameters. After a * the defaults are matched by
        // name, so f(*, a=1, b) is accepted.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        // For f(a, b=1, *, c=2, d=3): b pushes 1; c is the first keyword default, so the tuple
        // (1,) is built, an empty map is started and c is stored in it; d is then added to the
        // same map. The stack ends as tuple, map, with counts 1 and 2.
        comp->num_dict_params += 1;
        if (comp->num_dict_params == 1) {
            // Pack the positional defaults before the keyword map starts.
            if (comp->num_default_params > 0) {
                ov_emit_bc_build(comp->emit, comp->num_default_params, OV_EMIT_BUILD_TUPLE);
            } else {
                // With keyword defaults but no positional ones, a null takes the tuple's place, so
                // that MAKE_FUNCTION still finds two entries.
                ov_emit_bc_load_null(comp->emit);
            }
            ov_emit_bc_build(comp->emit, 0, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn_equal);
        // The key goes above the value, which is the order STORE_MAP takes them in;
        // compile_dictorsetmaker_item does the same.
        ov_emit_bc_load_const_str(comp->emit, pn_qstr(pn_id));
        ov_emit_bc_store_map(comp->emit);
    } else {
        // Positional defaults are just left on the stack and counted; they are packed later,
        // either by the first keyword default or by compile_funcdef_lambdef.
        comp->num_default_params += 1;
        compile_node(comp, pn_equal);
    }
}

static void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, pn_t pn_params, size_t pn_list_kind) {
    // A default value may itself hold a lambda, which comes back here.
    const bool orig_have_star = comp->have_star;
    const uint16_t orig_num_dict_params = comp->num_dict_params;
    const uint16_t orig_num_default_params = comp->num_default_params;

    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    apply_to_single_or_list(comp, pn_params, pn_list_kind, compile_funcdef_lambdef_param);

    // After an error the function is not made, but the saved counters below are still restored.
    if (!compile_failed(comp)) {
        // Only positional defaults were seen, so no map was started: the tuple is built now and a
        // null stands for the missing map. Without defaults of either sort nothing is pushed, and
        // the counts of 0 tell the emitter so.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            ov_emit_bc_build(comp->emit, comp->num_default_params, OV_EMIT_BUILD_TUPLE);
            ov_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Leaves the function on the stack and returns its name.
static qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    // The scope record is created once and kept in the tree for the later passes. The body is not
    // compiled here: the new scope joins the list, and compile_module gives it passes of its own.
    // What is emitted at this point is the defaults, the captured cells and the function object.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, ov_parse_node_from_struct(pns), emit_options);
        pns->nodes[4] = scope_to_pn(s);
    }
    scope_t *fscope = pn_scope(pns->nodes[4]);
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], OV_RULE_typedargslist);
    return fscope->simple_name;
}

static void compile_funcdef(compiler_t *comp, pns_t *pns) {
    // A nested function takes over the emitter options of the scope around it; compile_decorated
    // passes its own value instead.
    qstr fname = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, fname);
}

static void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra);

// Leaves the class on the stack and returns its name.
static qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    // Builds the call __build_class__(body function, name, bases..., keywords...). As with
    // functions, the class body itself is compiled later, from the scope list.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, ov_parse_node_from_struct(pns), emit_options);
        pns->nodes[3] = scope_to_pn(s);
    }
    ov_emit_bc_load_build_class(comp->emit);
    scope_t *cscope = pn_scope(pns->nodes[3]);
    close_over_variables_etc(comp, cscope, 0, 0);
    ov_emit_bc_load_const_str(comp->emit, cscope->simple_name);
    // class C(): is an empty classdef_2, the same as no parentheses
    pn_t parents = pns->nodes[1];
    if (pn_is_kind(parents, OV_RULE_classdef_2)) {
        parents = OV_PARSE_NODE_NULL;
    }
    // The 2 counts the body function and the name, already pushed above the callee. class C(A,
    // metaclass=M) thus becomes a call with 3 positional arguments and 1 keyword pair.
    compile_trailer_paren_helper(comp, parents, false, 2);
    return cscope->simple_name;
}

static void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr cname = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, cname);
}

// @orvane.<name> decorators select the emitter and are not called; true if
// this is one (a malformed one is an error).
static bool compile_built_in_decorator(compiler_t *comp, size_t name_len, pn_t *name_nodes, uint16_t *emit_options) {
    // True also in the error cases, so that the caller counts the decorator as built in and does
    // not try to evaluate it. emit_options is written for a recognised name and otherwise keeps
    // the scope's value.
    if (pn_qstr(name_nodes[0]) != OV_QSTR_orvane) {
        return false;
    }
    if (name_len != 2) {
        compile_syntax_error(comp, name_nodes[0], OV_ERROR_TEXT("invalid orvane decorator"));
        return true;
    }
    if (pn_qstr(name_nodes[1]) == OV_QSTR_bytecode) {
        *emit_options = OV_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(comp, name_nodes[1], OV_ERROR_TEXT("invalid orvane decorator"));
    }
    return true;
}

static void compile_decorated(compiler_t *comp, pns_t *pns) {
    // The decorator expressions are evaluated top to bottom, then the function or class is made on
    // top of them, then the calls run from the innermost outwards. For @a over @b over f the stack
    // is a, b, f, which becomes a, b(f) and then a(b(f)).
    pn_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], OV_RULE_decorators, &nodes);
    uint16_t emit_options = comp->scope_cur->emit_options;

    size_t num_built_in = 0;
    for (size_t i = 0; i < n; ++i) {
        pns_t *pns_decorator = pn_struct(nodes[i]);
        pn_t *name_nodes;
        size_t name_len = ov_parse_node_extract_list(&pns_decorator->nodes[0], OV_RULE_dotted_name, &name_nodes);
        if (compile_built_in_decorator(comp, name_len, name_nodes, &emit_options)) {
            num_built_in += 1;
            continue;
        }
        compile_node(comp, name_nodes[0]);
        for (size_t j = 1; j < name_len; ++j) {
            // A dotted decorator name is a load of the first part followed by one attribute load
            // per further part.
            ov_emit_bc_attr(comp->emit, pn_qstr(name_nodes[j]), OV_EMIT_ATTR_LOAD);
        }
        if (!ov_parse_node_is_null(pns_decorator->nodes[1])) {
            compile_node(comp, pns_decorator->nodes[1]);  // the call trailer
        }
    }

    pns_t *pns_body = pn_struct(pns->nodes[1]);
    qstr body_name;
    if (pns_kind(pns_body) == OV_RULE_funcdef) {
        body_name = compile_funcdef_helper(comp, pns_body, emit_options);
    } else if (pns_kind(pns_body) == OV_RULE_async_funcdef) {
        pns_t *pns0 = pn_struct(pns_body->nodes[0]);
        body_name = compile_funcdef_helper(comp, pns0, emit_options);
        // Setting the flags after the helper is early enough: the new scope's own passes start
        // after the current scope's, and its body needs them there, for instance in the test in
        // compile_async_stmt.
        pn_scope(pns0->nodes[4])->scope_flags |= OV_SCOPE_FLAG_GENERATOR | OV_SCOPE_FLAG_ASYNC;
    } else {
        assert(pns_kind(pns_body) == OV_RULE_classdef);
        body_name = compile_classdef_helper(comp, pns_body, emit_options);
    }

    // Built-in decorators pushed nothing. With three decorators, one of them built in, two
    // callables lie below the function and two calls are emitted.
    for (size_t i = 0; i < n - num_built_in; ++i) {
        ov_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, body_name);
}

static void compile_lambdef(compiler_t *comp, pns_t *pns) {
    // Same scheme as a def, with the scope kept in child 2. The function object stays on the stack
    // as the value of the expression.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s =
            scope_new_and_link(comp, SCOPE_LAMBDA, ov_parse_node_from_struct(pns), comp->scope_cur->emit_options);
        pns->nodes[2] = scope_to_pn(s);
    }
    compile_funcdef_lambdef(comp, pn_scope(pns->nodes[2]), pns->nodes[0], OV_RULE_varargslist);
}

// ---- simple statements ---------------------------------------------------------

static void compile_pass_stmt(compiler_t *comp, pns_t *pns) {
    (void)comp;
    (void)pns;
}

static void c_del_stmt(compiler_t *comp, pn_t pn) {
    // Mirrors c_assign for deletion: a name, an attribute or subscript at the end of a trailer
    // chain, or a parenthesised list whose items are deleted one by one through recursion.
    if (ov_parse_node_is_id(pn)) {
        compile_delete_id(comp, pn_qstr(pn));
        return;
    }
    if (pn_is_kind(pn, OV_RULE_atom_expr_normal)) {
        pns_t *pns = pn_struct(pn);
        compile_node(comp, pns->nodes[0]);
        if (ov_parse_node_is_struct(pns->nodes[1])) {
            pns_t *pns1 = pn_struct(pns->nodes[1]);
            if (pns_kind(pns1) == OV_RULE_atom_expr_trailers) {
                size_t n = pns_num(pns1);
                // Everything before the last trailer is loaded normally. del a.b[0] loads a, then
                // .b, then 0, and deletes the item.
                for (size_t i = 0; i + 1 < n; ++i) {
                    compile_node(comp, pns1->nodes[i]);
                }
                pns1 = pn_struct(pns1->nodes[n - 1]);
            }
            if (pns_kind(pns1) == OV_RULE_trailer_bracket) {
                compile_node(comp, pns1->nodes[0]);
                ov_emit_bc_subscr(comp->emit, OV_EMIT_SUBSCR_DELETE);
                return;
            }
            if (pns_kind(pns1) == OV_RULE_trailer_period) {
                ov_emit_bc_attr(comp->emit, pn_qstr(pns1->nodes[0]), OV_EMIT_ATTR_DELETE);
                return;
            }
        }
    } else if (pn_is_kind(pn, OV_RULE_atom_paren)) {
        pn_t inner = pn_struct(pn)->nodes[0];
        if (pn_is_kind(inner, OV_RULE_testlist_comp) && !testlist_comp_is_comprehension(pn_struct(inner))) {
            pns_t *pns = pn_struct(inner);
            for (size_t i = 0; i < pns_num(pns); ++i) {
                c_del_stmt(comp, pns->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't delete expression"));
}

static void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], OV_RULE_exprlist, c_del_stmt);
}

static void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    // INVALID_LABEL covers more than module level: compile_scope resets the labels, so a break in
    // a function body defined inside a loop does not see that loop.
    uint16_t label = pns_kind(pns) == OV_RULE_break_stmt ? comp->break_label : comp->continue_label;
    if (label == INVALID_LABEL) {
        compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    assert(comp->cur_except_level >= comp->break_continue_except_level);
    // A loop that began at level 1 with a break at level 3 has to unwind 2 blocks on its way,
    // running their finally parts. The label may carry OV_EMIT_BREAK_FROM_FOR, which must be
    // passed on unmasked.
    ov_emit_bc_unwind_jump(comp->emit, label, comp->cur_except_level - comp->break_continue_except_level);
}

static void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    // Module and class code is rejected. A lambda or comprehension holds an expression and cannot
    // contain this statement.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ov_emit_bc_return_value(comp->emit);
}

// The yield expression leaves the value sent in by the caller; as a statement nobody uses it, so
// it is dropped to keep the stack level.
static void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_pop_top(comp->emit);
}

static void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    // The operand count tells the three forms apart: 0 raises the current exception again, 1
    // raises the given one, and 2 is "raise X from Y" with the cause on top.
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_raise_varargs(comp->emit, 0);
    } else if (pn_is_kind(pns->nodes[0], OV_RULE_raise_stmt_arg)) {
        pns_t *arg = pn_struct(pns->nodes[0]);
        compile_node(comp, arg->nodes[0]);
        compile_node(comp, arg->nodes[1]);
        ov_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pns->nodes[0]);
        ov_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// Emits IMPORT_NAME for the (possibly dotted) name `pn` and gives the name
// the module is stored under: the first component, or the `as` name (and
// then the submodule itself is fetched attribute by attribute).
static void do_import_name(compiler_t *comp, pn_t pn, qstr *q_base) {
    // The caller has pushed the import level and the from-list. IMPORT_NAME replaces the two with
    // a module, so the stack ends one entry lower.
    bool is_as = false;
    if (pn_is_kind(pn, OV_RULE_dotted_as_name)) {
        pns_t *pns = pn_struct(pn);
        *q_base = pn_qstr(pns->nodes[1]);
        pn = pns->nodes[0];
        is_as = true;
    }
    if (ov_parse_node_is_null(pn)) {
        // from . import x: the package itself
        *q_base = OV_QSTR_;
        ov_emit_bc_import(comp->emit, OV_QSTR_, OV_EMIT_IMPORT_NAME);
        return;
    }
    if (ov_parse_node_is_id(pn)) {
        if (!is_as) {
            *q_base = pn_qstr(pn);
        }
        ov_emit_bc_import(comp->emit, pn_qstr(pn), OV_EMIT_IMPORT_NAME);
        return;
    }
    assert(pn_is_kind(pn, OV_RULE_dotted_name));
    pns_t *pns = pn_struct(pn);
    const size_t n = pns_num(pns);
    if (!is_as) {
        *q_base = pn_qstr(pns->nodes[0]);
    }
    // Join a.b.c into one name in a temporary buffer.
    size_t len = n - 1;
    // One dot between neighbours plus the parts: a.bc.d has n = 3, so the length is 2 + 1 + 2 + 1
    // = 6.
    for (size_t i = 0; i < n; ++i) {
        len += qstr_len(pn_qstr(pns->nodes[i]));
    }
    // The buffer is needed only until the name is interned, and it is released before more code is
    // emitted.
    char *buf = static_cast<char *>(ov_pystack_alloc(len));
    char *dest = buf;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            *dest++ = '.';
        }
        size_t part_len;
        const uint8_t *part = qstr_data(pn_qstr(pns->nodes[i]), &part_len);
        memcpy(dest, part, part_len);
        dest += part_len;
    }
    qstr q_full = qstr_from_strn(buf, len);
    ov_pystack_free(buf);
    ov_emit_bc_import(comp->emit, q_full, OV_EMIT_IMPORT_NAME);
    // Without a from-list, importing a.b.c yields the top package a. "import a.b.c as d" therefore
    // loads .b and then .c from it so that d is the submodule; without "as" the name a itself gets
    // bound.
    if (is_as) {
        for (size_t i = 1; i < n; ++i) {
            ov_emit_bc_attr(comp->emit, pn_qstr(pns->nodes[i]), OV_EMIT_ATTR_LOAD);
        }
    }
}

static void compile_dotted_as_name(compiler_t *comp, pn_t pn) {
    // Level 0 makes the import absolute, and None as the from-list says that no names are being
    // picked out of the module.
    ov_emit_bc_load_const_small_int(comp->emit, 0);
    ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
    qstr q_base = OV_QSTRnull;
    do_import_name(comp, pn, &q_base);
    compile_store_id(comp, q_base);
}

static void compile_import_name(compiler_t *comp, pns_t *pns) {
    apply_to_single_or_list(comp, pns->nodes[0], OV_RULE_dotted_as_names, compile_dotted_as_name);
}

static void compile_import_from(compiler_t *comp, pns_t *pns) {
    pn_t pn_import_source = pns->nodes[0];

    // Leading dots give the level: . counts 1, ... counts 3.
    size_t import_level = 0;
    pn_t pn_rel = OV_PARSE_NODE_NULL;
    // Sorts the source into a dots part and a name part. "from . import x" has just dots, "from
    // ..a import x" is an import_from_2b with both, and "from a import x" skips the two branches
    // and keeps level 0.
    if (ov_parse_node_is_token(pn_import_source) ||
        pn_is_kind(pn_import_source, OV_RULE_one_or_more_period_or_ellipsis)) {
        pn_rel = pn_import_source;
        pn_import_source = OV_PARSE_NODE_NULL;
    } else if (pn_is_kind(pn_import_source, OV_RULE_import_from_2b)) {
        pns_t *pns_2b = pn_struct(pn_import_source);
        pn_rel = pns_2b->nodes[0];
        pn_import_source = pns_2b->nodes[1];
    }
    if (!ov_parse_node_is_null(pn_rel)) {
        pn_t *nodes;
        size_t n = ov_parse_node_extract_list(&pn_rel, OV_RULE_one_or_more_period_or_ellipsis, &nodes);
        for (size_t i = 0; i < n; ++i) {
            // The tokenizer can deliver three dots as a single ellipsis token. Four dots come to
            // an ellipsis and a period, 3 + 1 = 4.
            import_level += ov_parse_node_is_token_kind(nodes[i], OV_TOKEN_DEL_PERIOD) ? 1 : 3;
        }
    }

    qstr dummy_q;
    if (ov_parse_node_is_token_kind(pns->nodes[1], OV_TOKEN_OP_STAR)) {
        // The names a star import brings in are known at run time, whereas the compiler settles a
        // scope's names beforehand, so function and class bodies are refused.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("import * not at module level"));
            return;
        }
        ov_emit_bc_load_const_small_int(comp->emit, ov_int_t(import_level));
        ov_emit_bc_load_const_str(comp->emit, OV_QSTR__star_);
        ov_emit_bc_build(comp->emit, 1, OV_EMIT_BUILD_TUPLE);
        do_import_name(comp, pn_import_source, &dummy_q);
        // IMPORT_STAR takes the module off the stack, so no pop follows, unlike the named form
        // below.
        ov_emit_bc_import(comp->emit, OV_QSTRnull, OV_EMIT_IMPORT_STAR);
        return;
    }

    ov_emit_bc_load_const_small_int(comp->emit, ov_int_t(import_level));
    pn_t *pn_nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[1], OV_RULE_import_as_names, &pn_nodes);
    // The tuple holds the original names, not the "as" names, because these are what the import
    // machinery looks for in the module.
    for (size_t i = 0; i < n; ++i) {
        ov_emit_bc_load_const_str(comp->emit, pn_qstr(pn_struct(pn_nodes[i])->nodes[0]));
    }
    ov_emit_bc_build(comp->emit, n, OV_EMIT_BUILD_TUPLE);
    do_import_name(comp, pn_import_source, &dummy_q);
    // The module stays on the stack for the whole loop: IMPORT_FROM pushes one attribute above it
    // and the store takes that away. The pop after the loop removes the module.
    for (size_t i = 0; i < n; ++i) {
        pns_t *pns3 = pn_struct(pn_nodes[i]);
        qstr name = pn_qstr(pns3->nodes[0]);
        ov_emit_bc_import(comp->emit, name, OV_EMIT_IMPORT_FROM);
        compile_store_id(comp, ov_parse_node_is_null(pns3->nodes[1]) ? name : pn_qstr(pns3->nodes[1]));
    }
    ov_emit_bc_pop_top(comp->emit);
}

static void compile_declare_global(compiler_t *comp, pn_t pn, id_info_t *id_info) {
    // UNDECIDED means that compile_global_nonlocal_stmt has just added the record; GLOBAL_EXPLICIT
    // is a harmless repeat. Other kinds show that the name was used or bound earlier in this
    // scope, as in "x = 1; global x".
    if (id_info->kind != ID_INFO_KIND_UNDECIDED && id_info->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id_info->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own uses of the name now go to the globals too.
    id_info_t *global = scope_find_global(comp->scope_cur, id_info->qst);
    if (global != nullptr) {
        global->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void compile_declare_nonlocal(compiler_t *comp, pn_t pn, id_info_t *id_info) {
    // The kind is set to implicit global because scope_check_to_close_over works from there. If it
    // finds a binding in an enclosing function the kind becomes FREE; if the kind is unchanged
    // afterwards there was none. The enclosing scopes had their scope pass earlier, so the
    // bindings they make themselves are known.
    if (id_info->kind == ID_INFO_KIND_UNDECIDED) {
        id_info->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        scope_check_to_close_over(comp->scope_cur, id_info);
        if (id_info->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id_info->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

static void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    // The declaration only changes identifier records. The later passes read them and have nothing
    // to emit for the statement.
    if (comp->pass != OV_PASS_SCOPE) {
        return;
    }
    const bool is_global = pns_kind(pns) == OV_RULE_global_stmt;
    const pn_t pn = ov_parse_node_from_struct(pns);
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pn_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], OV_RULE_name_list, &nodes);
    for (size_t i = 0; i < n; ++i) {
        // UNDECIDED applies to a new record only. An existing one keeps its kind, which is how the
        // two helpers notice an earlier use.
        id_info_t *id_info = scope_find_or_add_id(comp->scope_cur, pn_qstr(nodes[i]), ID_INFO_KIND_UNDECIDED);
        if (is_global) {
            compile_declare_global(comp, pn, id_info);
        } else {
            compile_declare_nonlocal(comp, pn, id_info);
        }
    }
}

static void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, size_t label);

static void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    // This returns before a label is taken, so the optimisation value has to stay the same through
    // the passes of one compilation.
    if (OV_STATE_VM(ov_optimise_value) != 0) {
        return;
    }
    size_t l_end = comp_next_label(comp);
    // Jumps over the raise when the condition holds. With a message, AssertionError(msg) is called
    // and its result raised; without one the class itself is raised.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    ov_emit_bc_load_global(comp->emit, OV_QSTR_AssertionError, OV_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!ov_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ov_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    ov_emit_bc_raise_varargs(comp->emit, 1);
    ov_emit_bc_label_assign(comp->emit, l_end);
}

// ---- expression statements -----------------------------------------------------

static void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    pn_t pn_rhs = pns->nodes[1];
    if (ov_parse_node_is_null(pn_rhs)) {
        // At the prompt a module-level expression is passed to __repl_print__ instead of being
        // dropped. The callee is loaded before the expression because a call expects it below its
        // arguments.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, OV_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            ov_emit_bc_call_function(comp->emit, 1, 0, 0);
            ov_emit_bc_pop_top(comp->emit);
        } else if ((ov_parse_node_is_leaf(pns->nodes[0]) && !ov_parse_node_is_id(pns->nodes[0])) ||
                   pn_is_kind(pns->nodes[0], OV_RULE_const_object)) {
            // a lonely constant (such as a doc string) does nothing
        } else {
            compile_node(comp, pns->nodes[0]);
            ov_emit_bc_pop_top(comp->emit);
        }
        return;
    }

    if (ov_parse_node_is_struct(pn_rhs)) {
        pns_t *pns1 = pn_struct(pn_rhs);
        const size_t kind = pns_kind(pns1);
        if (kind == OV_RULE_annassign) {
            // The annotation (nodes[0]) is never evaluated.
            if (ov_parse_node_is_null(pns1->nodes[1])) {
                // x: T declares x local to a function
                if (comp->scope_cur->kind == SCOPE_FUNCTION && ov_parse_node_is_id(pns->nodes[0])) {
                    // Repeating this in the later passes is harmless, since the record is then
                    // found and returned unchanged. A name that already has a kind keeps it.
                    scope_find_or_add_id(comp->scope_cur, pn_qstr(pns->nodes[0]), ID_INFO_KIND_LOCAL);
                }
                return;
            }
            // With a value the annotated form is an ordinary assignment from here on, so the
            // right-hand side is swapped in and the code below takes over.
            pn_rhs = pns1->nodes[1];
        } else if (kind == OV_RULE_expr_stmt_augassign) {
            c_assign(comp, pns->nodes[0], assign_kind::aug_load);
            compile_node(comp, pns1->nodes[1]);
            const size_t tok = ov_parse_node_leaf_arg(pns1->nodes[0]);
            // Relies on the augmented-assignment tokens and the in-place operators being numbered
            // in the same order, starting with |=. Its offset of 0 gives OV_BINARY_OP_INPLACE_OR,
            // and the next token gives the next operator.
            ov_emit_bc_binary_op(comp->emit, ov_binary_op_t(OV_BINARY_OP_INPLACE_OR + (tok - OV_TOKEN_DEL_PIPE_EQUAL)));
            c_assign(comp, pns->nodes[0], assign_kind::aug_store);
            return;
        } else if (kind == OV_RULE_expr_stmt_assign_list) {
            // t1 = t2 = ... = value: targets left to right
            const size_t rhs = pns_num(pns1) - 1;
            // The list node holds the targets after the first, then the value. For a = b = c = v
            // its nodes are b, c, v and rhs is 2: push v, copy, store a, copy, store b, store c.
            // The last target takes the final copy, so the stack ends empty.
            compile_node(comp, pns1->nodes[rhs]);
            ov_emit_bc_dup_top(comp->emit);
            c_assign(comp, pns->nodes[0], assign_kind::store);
            for (size_t i = 0; i < rhs; ++i) {
                if (i + 1 < rhs) {
                    ov_emit_bc_dup_top(comp->emit);
                }
                c_assign(comp, pns1->nodes[i], assign_kind::store);
            }
            return;
        }
    }

    // a, b = c, d: no tuple is built
    if (pn_is_kind(pn_rhs, OV_RULE_testlist_star_expr) && pn_is_kind(pns->nodes[0], OV_RULE_testlist_star_expr)) {
        pns_t *pns0 = pn_struct(pns->nodes[0]);
        pns_t *pns1 = pn_struct(pn_rhs);
        if (pns_num(pns0) == 2 && pns_num(pns1) == 2 && !pn_is_kind(pns0->nodes[0], OV_RULE_star_expr) &&
            !pn_is_kind(pns0->nodes[1], OV_RULE_star_expr) && !pn_is_kind(pns1->nodes[0], OV_RULE_star_expr) &&
            !pn_is_kind(pns1->nodes[1], OV_RULE_star_expr)) {
            compile_node(comp, pns1->nodes[0]);
            compile_node(comp, pns1->nodes[1]);
            // After c and d are pushed, d is on top. The swap puts c on top, so that a is stored
            // first and then b, left to right. Both values are computed before either store, so a,
            // b = b, a exchanges them. Starred items are kept out because they need UNPACK_EX or
            // an error.
            ov_emit_bc_rot_two(comp->emit);
            c_assign(comp, pns0->nodes[0], assign_kind::store);
            c_assign(comp, pns0->nodes[1], assign_kind::store);
            return;
        }
    }
    compile_node(comp, pn_rhs);
    c_assign(comp, pns->nodes[0], assign_kind::store);
}

// ---- compound statements -------------------------------------------------------

// Jumps to `label` when the truth of `pn` equals `jump_if`, short-circuiting
// through and/or/not instead of computing the value.
static void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, size_t label) {
    // A constant condition emits no test: it becomes either an unconditional jump or nothing.
    // "while True" gets its backward jump this way.
    if (ov_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ov_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ov_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ov_emit_bc_jump(comp->emit, label);
        }
        return;
    }
    if (ov_parse_node_is_struct(pn)) {
        pns_t *pns = pn_struct(pn);
        const size_t kind = pns_kind(pns);
        const size_t n = pns_num(pns);
        if (kind == OV_RULE_or_test || kind == OV_RULE_and_test) {
            // "or" wanting false and "and" wanting true must see every operand;
            // the other two stop at the first operand that decides.
            if (jump_if == (kind == OV_RULE_and_test)) {
                // The operands before the last can settle the matter against jumping, and they
                // leave for label2, placed right behind the test. For "if a or b" (jump to the
                // else part when false): a true goes to label2 and into the body, and b false
                // jumps to the else part.
                size_t label2 = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, label2);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                ov_emit_bc_label_assign(comp->emit, label2);
            } else {
                // Here a single operand is enough to decide for the jump. For "if a and b" with
                // jump_if false, either a or b being false goes straight to the label.
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            }
            return;
        }
        if (kind == OV_RULE_not_test_2) {
            // "not" costs no instruction, as the test is turned round instead.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    ov_emit_bc_pop_jump_if(comp->emit, jump_if, label);
}

static void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    // Code for constant conditions is left out. That depends on the tree alone, so the passes
    // agree on the labels and on the nested scopes.
    size_t l_end = comp_next_label(comp);

    if (!ov_parse_node_is_const_false(pns->nodes[0])) {
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // The branch is certain to be taken, so the elif and else parts are not compiled. l_fail
        // stays unassigned, which is fine because c_if_cond emitted no jump to it.
        if (ov_parse_node_is_const_true(pns->nodes[0])) {
            ov_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        // Without an elif or else part, the end of the body is already the end of the statement
        // and the jump would lead to the next instruction.
        if (!(ov_parse_node_is_null(pns->nodes[2]) && ov_parse_node_is_null(pns->nodes[3]))) {
            ov_emit_bc_jump(comp->emit, l_end);
        }
        ov_emit_bc_label_assign(comp->emit, l_fail);
    }

    pn_t *pn_elif;
    size_t n_elif = ov_parse_node_extract_list(&pns->nodes[2], OV_RULE_if_stmt_elif_list, &pn_elif);
    for (size_t i = 0; i < n_elif; ++i) {
        pns_t *pns_elif = pn_struct(pn_elif[i]);
        // A clause that cannot be taken contributes no code and no label; the next clause is
        // tried.
        if (ov_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        // As for the if part: a constant true elif acts as the else, and whatever follows it is
        // not compiled.
        if (ov_parse_node_is_const_true(pns_elif->nodes[0])) {
            ov_emit_bc_label_assign(comp->emit, l_end);
            return;
        }
        ov_emit_bc_jump(comp->emit, l_end);
        ov_emit_bc_label_assign(comp->emit, l_fail);
    }

    compile_node(comp, pns->nodes[3]);
    ov_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_labels_t old = start_break_continue_block(comp, break_label, continue_label);

    // The test sits at the bottom: jump to it, then body, then test, and back to the top while it
    // holds, which costs one jump per round. A constant false condition drops the loop and leaves
    // the else part.
    if (!ov_parse_node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        // With a constant true condition the body can be entered directly; c_if_cond then emits a
        // plain jump at the bottom.
        if (!ov_parse_node_is_const_true(pns->nodes[0])) {
            ov_emit_bc_jump(comp->emit, continue_label);
        }
        ov_emit_bc_label_assign(comp->emit, top_label);
        compile_node(comp, pns->nodes[1]);
        ov_emit_bc_label_assign(comp->emit, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }

    // break and continue in the else part belong to the outer loop
    end_break_continue_block(comp, old);
    compile_node(comp, pns->nodes[2]);
    // Placed after the else part, since a break has to skip it.
    ov_emit_bc_label_assign(comp->emit, break_label);
}

// for <name> in range(<start>, <end>, <step>) with a constant step keeps the
// counter on the stack (with <end> below it unless that is a small int)
// instead of making an iterator. The loop variable is assigned only values
// that pass the test, and rebinding it (or <end>) in the body does not alter
// the loop.
static void compile_for_stmt_optimised_range(compiler_t *comp, pn_t pn_var, pn_t pn_start, pn_t pn_end, pn_t pn_step,
                                             pn_t pn_body, pn_t pn_else) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_labels_t old = start_break_continue_block(comp, break_label, continue_label);

    size_t top_label = comp_next_label(comp);
    size_t entry_label = comp_next_label(comp);

    // A small int end is cheap to push again for each test and cannot change. Other expressions
    // are evaluated once and kept, as range() would do.
    const bool end_on_stack = !ov_parse_node_is_small_int(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The test comes first, so an empty range does not run the body or touch the loop variable.
    ov_emit_bc_jump(comp->emit, entry_label);
    ov_emit_bc_label_assign(comp->emit, top_label);

    // The loop variable gets a copy, and the counter itself stays on the stack.
    ov_emit_bc_dup_top(comp->emit);
    c_assign(comp, pn_var, assign_kind::store);
    compile_node(comp, pn_body);

    ov_emit_bc_label_assign(comp->emit, continue_label);
    // The step is a small int constant, so compiling its node in the loop pushes the same value in
    // each round. A continue lands here and so still advances the counter.
    compile_node(comp, pn_step);
    ov_emit_bc_binary_op(comp->emit, OV_BINARY_OP_INPLACE_ADD);

    ov_emit_bc_label_assign(comp->emit, entry_label);
    if (end_on_stack) {
        // From end, i the copy gives end, i, end, i, and the swap end, i, i, end; the comparison
        // then works on i and end in that order and leaves end, i below its result.
        ov_emit_bc_dup_top_two(comp->emit);
        ov_emit_bc_rot_two(comp->emit);
    } else {
        ov_emit_bc_dup_top(comp->emit);
        compile_node(comp, pn_end);
    }
    // The direction of the test follows from the sign of the step. With start 5, end 0 and step -2
    // the counter runs 5, 3, 1 and stops at -1, which is not more than 0. compile_for_stmt has
    // ruled out a step of 0.
    ov_emit_bc_binary_op(comp->emit,
                         ov_parse_node_leaf_small_int(pn_step) >= 0 ? OV_BINARY_OP_LESS : OV_BINARY_OP_MORE);
    ov_emit_bc_pop_jump_if(comp->emit, true, top_label);

    end_break_continue_block(comp, old);

    // The else part may break or continue an outer loop, so the counter goes first.
    size_t end_label = 0;
    if (!ov_parse_node_is_null(pn_else)) {
        ov_emit_bc_pop_top(comp->emit);
        if (end_on_stack) {
            ov_emit_bc_pop_top(comp->emit);
        }
        compile_node(comp, pn_else);
        // Taken after the else part is compiled, and so numbered after that part's labels. This
        // holds in each pass, which is what counts.
        end_label = comp_next_label(comp);
        ov_emit_bc_jump(comp->emit, end_label);
        // Code after the jump is entered from a break, with the counter and perhaps the end still
        // on the stack. The emitter's depth has to be put back to that state: 2 entries with the
        // end, otherwise 1.
        ov_emit_bc_adjust_stack_size(comp->emit, 1 + (end_on_stack ? 1 : 0));
    }

    ov_emit_bc_label_assign(comp->emit, break_label);
    // Shared by break and, when there is no else part, by the normal exit. The break label carries
    // no OV_EMIT_BREAK_FROM_FOR, because these pops do the clean-up.
    ov_emit_bc_pop_top(comp->emit);
    if (end_on_stack) {
        ov_emit_bc_pop_top(comp->emit);
    }
    if (!ov_parse_node_is_null(pn_else)) {
        ov_emit_bc_label_assign(comp->emit, end_label);
    }
}

// An argument of range() that compiles as a plain expression.
static bool range_arg_is_plain(pn_t pn) {
    // Leaves are plain names or constants. A starred, double-starred or keyword argument has
    // meaning only in a real call, so those forms leave the general loop to deal with range().
    if (!ov_parse_node_is_struct(pn)) {
        return true;
    }
    size_t k = pns_kind(pn_struct(pn));
    return k != OV_RULE_arglist_star && k != OV_RULE_arglist_dbl_star && k != OV_RULE_argument;
}

static void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    // The fast form needs a simple name as the target and an iterable that is exactly range(...).
    // A further trailer, as in range(n)[1:], makes child 1 a trailer list, and the test fails.
    if (ov_parse_node_is_id(pns->nodes[0]) && pn_is_kind(pns->nodes[1], OV_RULE_atom_expr_normal)) {
        pns_t *pns_it = pn_struct(pns->nodes[1]);
        if (ov_parse_node_is_id(pns_it->nodes[0]) && pn_qstr(pns_it->nodes[0]) == OV_QSTR_range &&
            pn_is_kind(pns_it->nodes[1], OV_RULE_trailer_paren)) {
            pn_t pn_range_args = pn_struct(pns_it->nodes[1])->nodes[0];
            pn_t *args;
            size_t n_args = ov_parse_node_extract_list(&pn_range_args, OV_RULE_arglist, &args);
            // The defaults of range: range(n) counts from 0 by 1, so a single argument is the end
            // and not the start.
            pn_t pn_start = ov_parse_node_new_small_int(0);
            pn_t pn_end = OV_PARSE_NODE_NULL;
            pn_t pn_step = ov_parse_node_new_small_int(1);
            bool optimise = 1 <= n_args && n_args <= 3;
            if (n_args == 1) {
                pn_end = args[0];
            } else if (n_args >= 2) {
                pn_start = args[0];
                pn_end = args[1];
                if (n_args == 3) {
                    pn_step = args[2];
                    // The comparison operator is chosen at compile time, so the sign of the step
                    // must be known. A step of 0 goes through the real range(), which raises the
                    // error for it.
                    if (!ov_parse_node_is_small_int(pn_step) || ov_parse_node_leaf_small_int(pn_step) == 0) {
                        optimise = false;
                    }
                }
            }
            if (optimise && range_arg_is_plain(pn_start) && range_arg_is_plain(pn_end)) {
                compile_for_stmt_optimised_range(comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2],
                                                 pns->nodes[3]);
                return;
            }
        }
    }

    // A break lands behind FOR_ITER_END, where the iterator is no longer on the stack. The flag
    // tells the unwind jump that the iterator has to be dropped on the way; a continue stays
    // inside the loop and needs no flag.
    size_t break_label = comp_next_label(comp) | OV_EMIT_BREAK_FROM_FOR;
    size_t continue_label = comp_next_label(comp);
    loop_labels_t old = start_break_continue_block(comp, break_label, continue_label);

    size_t pop_label = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    // true builds the iterator in stack slots rather than as a separate heap object; compile_scope
    // relies on the same layout for comprehensions.
    ov_emit_bc_get_iter(comp->emit, true);
    ov_emit_bc_label_assign(comp->emit, continue_label);
    ov_emit_bc_for_iter(comp->emit, pop_label);
    c_assign(comp, pns->nodes[0], assign_kind::store);
    compile_node(comp, pns->nodes[2]);
    ov_emit_bc_jump(comp->emit, continue_label);
    // Reached when the iterator is exhausted. From here the else part runs, which a break jumps
    // past.
    ov_emit_bc_label_assign(comp->emit, pop_label);
    ov_emit_bc_for_iter_end(comp->emit);

    end_break_continue_block(comp, old);
    compile_node(comp, pns->nodes[3]);
    ov_emit_bc_label_assign(comp->emit, break_label);
}

static void compile_try_except(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts, pn_t pn_else) {
    // Layout: body, jump to success_label; at l1 the except clauses, each leaving for l2; then the
    // re-raise; at success_label the else part; then l2. A finished clause therefore skips the
    // else part.
    size_t l1 = comp_next_label(comp);
    size_t success_label = comp_next_label(comp);

    compile_increase_except_level(comp, l1, OV_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // Drops the exception block before the else part runs, so that an exception raised there is
    // not caught by this statement's clauses.
    ov_emit_bc_pop_except_jump(comp->emit, success_label);

    ov_emit_bc_label_assign(comp->emit, l1);
    ov_emit_bc_start_except_handler(comp->emit);
    // The exception instance is on the stack now.

    size_t l2 = comp_next_label(comp);
    for (size_t i = 0; i < n_except; ++i) {
        pns_t *pns_except = pn_struct(pn_excepts[i]);
        qstr qstr_exception_local = OV_QSTRnull;
        // Where a clause that does not match sends control: to the next clause, or after the last
        // one to the re-raise.
        size_t end_finally_label = comp_next_label(comp);

        if (ov_parse_node_is_null(pns_except->nodes[0])) {
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], OV_ERROR_TEXT("default 'except' must be last"));
                // Closes the level opened at the top, so that the count stays balanced for the
                // code that is still unwinding.
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            pn_t pns_exception_expr = pns_except->nodes[0];
            if (pn_is_kind(pns_exception_expr, OV_RULE_try_stmt_as_name)) {
                pns_t *pns3 = pn_struct(pns_exception_expr);
                pns_exception_expr = pns3->nodes[0];
                qstr_exception_local = pn_qstr(pns3->nodes[1]);
            }
            // The match consumes the copy, and the original remains for the next clause or for the
            // re-raise.
            ov_emit_bc_dup_top(comp->emit);
            compile_node(comp, pns_exception_expr);
            ov_emit_bc_binary_op(comp->emit, OV_BINARY_OP_EXCEPTION_MATCH);
            ov_emit_bc_pop_jump_if(comp->emit, false, end_finally_label);
        }

        if (qstr_exception_local == OV_QSTRnull) {
            // The clause has matched: the exception leaves the stack here, either dropped or
            // stored under the "as" name.
            ov_emit_bc_pop_top(comp->emit);
        } else {
            compile_store_id(comp, qstr_exception_local);
        }

        // except E as e: the name is cleared however the clause ends:
        //   try: <body> finally: e = None; del e
        size_t l3 = 0;
        if (qstr_exception_local != OV_QSTRnull) {
            l3 = comp_next_label(comp);
            // The handler itself still counts as a level, so this block is one deeper: a single
            // try with "except E as e" already needs an exc_stack_size of 2.
            compile_increase_except_level(comp, l3, OV_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (qstr_exception_local != OV_QSTRnull) {
            // None tells END_FINALLY that the body ended normally. An exception or unwind jump
            // enters at l3 with its own state in that place.
            ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
            ov_emit_bc_label_assign(comp->emit, l3);
            ov_emit_bc_adjust_stack_size(comp->emit, 1);  // a return value may lie below the marker
            ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
            // The store makes the delete valid even when the clause body has already deleted the
            // name itself.
            compile_store_id(comp, qstr_exception_local);
            compile_delete_id(comp, qstr_exception_local);
            ov_emit_bc_adjust_stack_size(comp->emit, -1);
            compile_decrease_except_level(comp);
        }

        // Goes to l2 and not to success_label, because the else part belongs to a body that raised
        // nothing.
        ov_emit_bc_pop_except_jump(comp->emit, l2);
        ov_emit_bc_label_assign(comp->emit, end_finally_label);
        ov_emit_bc_adjust_stack_size(comp->emit, 1);  // the exception instance again
    }

    // No clause matched: END_FINALLY raises the exception again.
    compile_decrease_except_level(comp);
    ov_emit_bc_end_except_handler(comp->emit);

    ov_emit_bc_label_assign(comp->emit, success_label);
    compile_node(comp, pn_else);
    ov_emit_bc_label_assign(comp->emit, l2);
}

static void compile_try_finally(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_except, pn_t pn_else,
                                pn_t pn_finally) {
    // The finally code is compiled once and entered in several ways: with None after a normal end,
    // or at the label with an exception or unwind state. END_FINALLY, emitted with the level
    // decrease, reads that entry and goes on accordingly.
    size_t l_finally_block = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally_block, OV_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // room for the state of an unwind jump through the finally
        ov_emit_bc_adjust_stack_size(comp->emit, 3);
        compile_node(comp, pn_body);
        ov_emit_bc_adjust_stack_size(comp->emit, -3);
    } else {
        // The try/except is nested inside the finally block, so exceptions from its clauses or
        // from the else part pass through the finally code too.
        compile_try_except(comp, pn_body, n_except, pn_except, pn_else);
    }
    ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_label_assign(comp->emit, l_finally_block);
    compile_node(comp, pn_finally);
    compile_decrease_except_level(comp);
}

static void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    // Child 1 has three shapes: a finally alone, an except list followed by else and finally parts
    // that may be null, or just the except clauses. In the last case child 1 is itself the clause
    // or the clause list, so it is extracted from pns and not from pns2.
    pns_t *pns2 = pn_struct(pns->nodes[1]);
    const size_t kind = pns_kind(pns2);
    pn_t *pn_excepts;
    if (kind == OV_RULE_try_stmt_finally) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, OV_PARSE_NODE_NULL, pns2->nodes[0]);
    } else if (kind == OV_RULE_try_stmt_except_and_more) {
        size_t n_except = ov_parse_node_extract_list(&pns2->nodes[0], OV_RULE_try_stmt_except_list, &pn_excepts);
        if (ov_parse_node_is_null(pns2->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1]);
        } else {
            compile_try_finally(comp, pns->nodes[0], n_except, pn_excepts, pns2->nodes[1],
                                pn_struct(pns2->nodes[2])->nodes[0]);
        }
    } else {
        size_t n_except = ov_parse_node_extract_list(&pns->nodes[1], OV_RULE_try_stmt_except_list, &pn_excepts);
        compile_try_except(comp, pns->nodes[0], n_except, pn_excepts, OV_PARSE_NODE_NULL);
    }
}

static void compile_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    // One recursion per manager, so "with a, b:" compiles as "with a:" around "with b:". The
    // managers are left in reverse order as the recursion returns.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (pn_is_kind(nodes[0], OV_RULE_with_item)) {
        pns_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // The WITH block enters the manager and leaves the result of __enter__ on top, to be
        // stored or dropped right after. The store is already inside the block, so a failing
        // target still leaves the manager properly.
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        c_assign(comp, pns->nodes[1], assign_kind::store);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, OV_EMIT_SETUP_BLOCK_WITH);
        ov_emit_bc_pop_top(comp->emit);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    // Assigns l_end, so the normal end and the exception path meet here; the decrease that follows
    // emits the END_FINALLY that finishes or re-raises.
    ov_emit_bc_with_cleanup(comp->emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns->nodes[0], OV_RULE_with_stmt_list, &nodes);
    compile_with_stmt_helper(comp, n, nodes, pns->nodes[1]);
}

// ---- async ---------------------------------------------------------------------

static void compile_yield_from(compiler_t *comp) {
    // YIELD_FROM works on an iterator with the value to send above it; None starts the delegate.
    // The result of the delegate replaces both.
    ov_emit_bc_get_iter(comp->emit, false);
    ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_yield(comp->emit, OV_EMIT_YIELD_FROM);
}

// await obj.method()
static void compile_await_object_method(compiler_t *comp, qstr method) {
    // Consumes the object on top and leaves the awaited result, so callers that still need the
    // object copy it first.
    ov_emit_bc_load_method(comp->emit, method, false);
    ov_emit_bc_call_method(comp->emit, 0, 0, 0);
    compile_yield_from(comp);
}

// The async iterator stays on the stack for the whole loop.
static void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    // Works like a loop around "try: target = await it.__anext__()", with "except
    // StopAsyncIteration" leading to the else part. The loop body is compiled behind the try, so a
    // StopAsyncIteration raised in the body is not mistaken for the end of the loop.
    size_t while_else_label = comp_next_label(comp);
    size_t try_exception_label = comp_next_label(comp);
    size_t try_else_label = comp_next_label(comp);
    size_t try_finally_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    ov_emit_bc_load_method(comp->emit, OV_QSTR___aiter__, false);
    ov_emit_bc_call_method(comp->emit, 0, 0, 0);

    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    // Set before the exception block is opened, while the body is compiled after it is closed. A
    // break or continue in the body therefore has no block of this loop to unwind.
    loop_labels_t old = start_break_continue_block(comp, break_label, continue_label);

    ov_emit_bc_label_assign(comp->emit, continue_label);
    compile_increase_except_level(comp, try_exception_label, OV_EMIT_SETUP_BLOCK_EXCEPT);
    // __anext__ uses up the copy, and the iterator remains for the next round.
    ov_emit_bc_dup_top(comp->emit);
    compile_await_object_method(comp, OV_QSTR___anext__);
    c_assign(comp, pns->nodes[0], assign_kind::store);
    ov_emit_bc_pop_except_jump(comp->emit, try_else_label);

    ov_emit_bc_label_assign(comp->emit, try_exception_label);
    ov_emit_bc_start_except_handler(comp->emit);
    ov_emit_bc_dup_top(comp->emit);
    ov_emit_bc_load_global(comp->emit, OV_QSTR_StopAsyncIteration, OV_EMIT_IDOP_GLOBAL_GLOBAL);
    ov_emit_bc_binary_op(comp->emit, OV_BINARY_OP_EXCEPTION_MATCH);
    ov_emit_bc_pop_jump_if(comp->emit, false, try_finally_label);
    // The iterator has ended: the exception is dropped, and the handler is left for the else part.
    ov_emit_bc_pop_top(comp->emit);
    ov_emit_bc_pop_except_jump(comp->emit, while_else_label);

    ov_emit_bc_label_assign(comp->emit, try_finally_label);
    ov_emit_bc_adjust_stack_size(comp->emit, 1);  // the exception, when jumped to
    // Emits the END_FINALLY that raises an exception other than StopAsyncIteration again.
    compile_decrease_except_level(comp);
    ov_emit_bc_end_except_handler(comp->emit);

    ov_emit_bc_label_assign(comp->emit, try_else_label);
    compile_node(comp, pns->nodes[2]);
    ov_emit_bc_jump(comp->emit, continue_label);

    end_break_continue_block(comp, old);

    ov_emit_bc_label_assign(comp->emit, while_else_label);
    compile_node(comp, pns->nodes[3]);
    ov_emit_bc_label_assign(comp->emit, break_label);
    // The else part and a break both arrive with the iterator still on the stack. This pop removes
    // it for both, so the break label needs no OV_EMIT_BREAK_FROM_FOR.
    ov_emit_bc_pop_top(comp->emit);
}

// __aexit__ is looked up only when it is needed, to keep the stack small.
static void compile_async_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    // Recurses once per manager, like the plain with, but the exit call contains an await, so it
    // is spelled out in bytecode instead of being left to one cleanup opcode.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_finally_block = comp_next_label(comp);
    size_t l_aexit_no_exc = comp_next_label(comp);
    size_t l_ret_unwind_jump = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    emit_t *emit = comp->emit;

    if (pn_is_kind(nodes[0], OV_RULE_with_item)) {
        pns_t *pns = pn_struct(nodes[0]);
        compile_node(comp, pns->nodes[0]);
        // One copy goes into the __aenter__ call; the other stays below the block until __aexit__
        // is looked up on it.
        ov_emit_bc_dup_top(emit);
        compile_await_object_method(comp, OV_QSTR___aenter__);
        c_assign(comp, pns->nodes[1], assign_kind::store);
    } else {
        compile_node(comp, nodes[0]);
        ov_emit_bc_dup_top(emit);
        compile_await_object_method(comp, OV_QSTR___aenter__);
        ov_emit_bc_pop_top(emit);
    }

    compile_increase_except_level(comp, l_finally_block, OV_EMIT_SETUP_BLOCK_FINALLY);
    ov_emit_bc_adjust_stack_size(emit, 3);  // room for the state of an unwind jump
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    ov_emit_bc_adjust_stack_size(emit, -3);

    // Three ways here: the body ended (stack: mgr), an exception (mgr, exc),
    // or a return or unwind jump (mgr, X, marker).
    ov_emit_bc_async_with_setup_finally(emit, l_aexit_no_exc, l_finally_block, l_ret_unwind_jump);

    // An exception: __aexit__(type(exc), exc, None) decides whether to swallow it.
    ov_emit_bc_dup_top(emit);
    // From mgr, exc, exc this gives exc, mgr, exc, and the swap exc, exc, mgr. The lower exc is
    // kept for END_FINALLY in case __aexit__ does not swallow it.
    ov_emit_bc_rot_three(emit);
    ov_emit_bc_rot_two(emit);
    ov_emit_bc_load_method(emit, OV_QSTR___aexit__, false);
    // After the method load the stack is exc, exc, __aexit__, mgr. Two rotations of the top three
    // lift the second exc over the method pair: exc, __aexit__, mgr, exc.
    ov_emit_bc_rot_three(emit);
    ov_emit_bc_rot_three(emit);
    ov_emit_bc_dup_top(emit);
    ov_emit_bc_attr(emit, OV_QSTR___class__, OV_EMIT_ATTR_LOAD);
    ov_emit_bc_rot_two(emit);
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    // stack: exc, __aexit__, mgr, type(exc), exc, None
    ov_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    // A false result keeps exc on the stack, and END_FINALLY raises it again. A true one replaces
    // it with None, which END_FINALLY takes as a normal end.
    ov_emit_bc_pop_jump_if(emit, false, l_end);
    ov_emit_bc_pop_top(emit);  // swallowed
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_jump(emit, l_end);
    // The path above ends with one entry, the None. The next one starts with three (mgr, X,
    // marker), so the tracked depth goes up by 2.
    ov_emit_bc_adjust_stack_size(emit, 2);

    // A return or unwind jump: move the manager above its state, then call
    // __aexit__(None, None, None) as for a normal end.
    ov_emit_bc_label_assign(emit, l_ret_unwind_jump);
    // Two rotations turn mgr, X, marker into X, marker, mgr, which puts the manager on top, where
    // the method load needs it.
    ov_emit_bc_rot_three(emit);
    ov_emit_bc_rot_three(emit);
    ov_emit_bc_label_assign(emit, l_aexit_no_exc);
    ov_emit_bc_load_method(emit, OV_QSTR___aexit__, false);
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_dup_top(emit);
    ov_emit_bc_dup_top(emit);
    ov_emit_bc_call_method(emit, 3, 0, 0);
    compile_yield_from(comp);
    ov_emit_bc_pop_top(emit);
    // After the call X and marker are left, while the other paths reach l_end with a single entry.
    // The tracked depth is lowered to the common value.
    ov_emit_bc_adjust_stack_size(emit, -1);

    // stack: None, (X, marker) or exc, for END_FINALLY
    ov_emit_bc_label_assign(emit, l_end);
    compile_decrease_except_level(comp);
}

static void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    pns_t *pns0 = pn_struct(pns->nodes[0]);
    if (pns_kind(pns0) == OV_RULE_funcdef) {
        compile_funcdef(comp, pns0);
        // The scope record exists once compile_funcdef has returned, and its body is compiled
        // later, so the flags are there in time. Setting them again in each pass changes nothing.
        pn_scope(pns0->nodes[4])->scope_flags |= OV_SCOPE_FLAG_GENERATOR | OV_SCOPE_FLAG_ASYNC;
        return;
    }
    // The body of an async def had this flag set while its parent was being compiled, which is
    // earlier, so the scope pass can already rely on it.
    if (!(comp->scope_cur->scope_flags & OV_SCOPE_FLAG_GENERATOR)) {
        compile_syntax_error(comp, ov_parse_node_from_struct(pns0),
                             OV_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(pns0) == OV_RULE_for_stmt) {
        compile_async_for_stmt(comp, pns0);
    } else {
        assert(pns_kind(pns0) == OV_RULE_with_stmt);
        pn_t *nodes;
        size_t n = ov_parse_node_extract_list(&pns0->nodes[0], OV_RULE_with_stmt_list, &nodes);
        compile_async_with_stmt_helper(comp, n, nodes, pns0->nodes[1]);
    }
}

// ---- expressions ---------------------------------------------------------------

static void compile_namedexpr_helper(compiler_t *comp, pn_t pn_name, pn_t pn_expr) {
    if (!ov_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_expr);
    // The store takes one copy and the other is the value of the expression.
    ov_emit_bc_dup_top(comp->emit);

    const qstr target = pn_qstr(pn_name);
    // In a comprehension the target belongs to the enclosing scope: the
    // comprehension reaches it as a nonlocal (or global) name.
    scope_t *scope = comp->scope_cur;
    if (comp->pass == OV_PASS_SCOPE && scope_is_comp_like(scope->kind)) {
        // The parent's own scope pass is over at this point, yet adding a binding to it still
        // works: slots are handed out by scope_compute_things after the last scope pass.
        const id_info_t *id_parent = id_for_modification(scope->parent, target);
        // If the enclosing scope declared the name global, the comprehension has to write to the
        // same global and not to a cell.
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            scope_find_or_add_id(scope, target, ID_INFO_KIND_GLOBAL_EXPLICIT);
        } else {
            id_info_t *id = scope_find_or_add_id(scope, target, ID_INFO_KIND_UNDECIDED);
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                // read before: decide it afresh
                id->kind = ID_INFO_KIND_UNDECIDED;
            }
            // A parent without a parent is the module, whose names are globals. Otherwise, for [y
            // := x for x in a] in a function, y becomes a local of the function and then a free
            // variable of the comprehension. A target that is also the loop variable is LOCAL
            // already and is reported by either helper.
            if (scope->parent->parent == nullptr) {
                compile_declare_global(comp, pn_name, id);
            } else {
                compile_declare_nonlocal(comp, pn_name, id);
            }
        }
    }
    compile_store_id(comp, target);
}

static void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

static void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    pns_t *pns_test_if_else = pn_struct(pns->nodes[1]);
    // "a if c else b": child 0 is a, and the nested node holds c and b. c is tested first, so just
    // one of a and b is evaluated.
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_test_if_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_jump(comp->emit, l_end);
    ov_emit_bc_label_assign(comp->emit, l_fail);
    ov_emit_bc_adjust_stack_size(comp->emit, -1);  // only one of the two values is pushed
    compile_node(comp, pns_test_if_else->nodes[1]);
    ov_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    // The result is an operand and not a bool. In "a or b or c" a true a stays on the stack and
    // jumps to the end, a false one is popped before b is evaluated; the last operand is left as
    // it is, without a test.
    const bool cond = pns_kind(pns) == OV_RULE_or_test;
    size_t l_end = comp_next_label(comp);
    const size_t n = pns_num(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            ov_emit_bc_jump_if_or_pop(comp->emit, cond, l_end);
        }
    }
    ov_emit_bc_label_assign(comp->emit, l_end);
}

static void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_unary_op(comp->emit, OV_UNARY_OP_NOT);
}

static void compile_comparison(compiler_t *comp, pns_t *pns) {
    const size_t num_nodes = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands and operators alternate, so a < b has 3 nodes and a < b < c has 5. Only a chain
    // needs the fail path.
    const bool multi = num_nodes > 3;
    size_t l_fail = 0;
    if (multi) {
        l_fail = comp_next_label(comp);
    }
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < num_nodes) {
            // Each middle operand is evaluated once and used twice. With a, b on the stack the
            // copy and rotation give b, a, b; the comparison uses the upper two and leaves b,
            // result.
            ov_emit_bc_dup_top(comp->emit);
            ov_emit_bc_rot_three(comp->emit);
        }
        ov_binary_op_t op;
        if (ov_parse_node_is_token(pns->nodes[i])) {
            const size_t tok = ov_parse_node_leaf_arg(pns->nodes[i]);
            // Relies on the comparison tokens and operators following the same order from "<" on.
            // "in" is a keyword token outside that run and is mapped by hand.
            op = tok == OV_TOKEN_KW_IN ? OV_BINARY_OP_IN : ov_binary_op_t(OV_BINARY_OP_LESS + (tok - OV_TOKEN_OP_LESS));
        } else {
            // The operators that can take two words are nodes of their own: "not in", and "is"
            // with a child that is non-null for "is not".
            pns_t *pns2 = pn_struct(pns->nodes[i]);
            if (pns_kind(pns2) == OV_RULE_comp_op_not_in) {
                op = OV_BINARY_OP_NOT_IN;
            } else {
                assert(pns_kind(pns2) == OV_RULE_comp_op_is);
                op = ov_parse_node_is_null(pns2->nodes[0]) ? OV_BINARY_OP_IS : OV_BINARY_OP_IS_NOT;
            }
        }
        ov_emit_bc_binary_op(comp->emit, op);
        if (i + 2 < num_nodes) {
            // A true result is popped and leaves the kept operand as the left side of the next
            // comparison. A false one stays and jumps to l_fail, so the remaining operands are not
            // evaluated.
            ov_emit_bc_jump_if_or_pop(comp->emit, false, l_fail);
        }
    }
    if (multi) {
        size_t l_end = comp_next_label(comp);
        ov_emit_bc_jump(comp->emit, l_end);
        ov_emit_bc_label_assign(comp->emit, l_fail);
        ov_emit_bc_adjust_stack_size(comp->emit, 1);  // the operand kept for the next comparison
        // At l_fail the stack is operand, False. The swap and pop remove the operand, so both
        // paths leave one value.
        ov_emit_bc_rot_two(comp->emit);
        ov_emit_bc_pop_top(comp->emit);
        ov_emit_bc_label_assign(comp->emit, l_end);
    }
}

static void compile_star_expr(compiler_t *comp, pns_t *pns) {
    // Starred targets are unwrapped by c_assign_tuple, and starred call arguments have a rule of
    // their own, so a star_expr that gets here stands where a value is needed.
    compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("*x must be assignment target"));
}

// expr, xor_expr, and_expr: | ^ &
static void compile_binary_op(compiler_t *comp, pns_t *pns) {
    // The operator is implied by the rule: xor_expr is one past expr and gives OR + 1, which is
    // XOR. The loop groups to the left: a | b | c is (a | b) | c.
    const ov_binary_op_t op = ov_binary_op_t(OV_BINARY_OP_OR + (pns_kind(pns) - OV_RULE_expr));
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < pns_num(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        ov_emit_bc_binary_op(comp->emit, op);
    }
}
// compile_binary_op computes operators from rule numbers, so inserting a rule or operator into
// either run has to fail the build.
static_assert(OV_RULE_xor_expr == OV_RULE_expr + 1 && OV_RULE_and_expr == OV_RULE_expr + 2);
static_assert(OV_BINARY_OP_XOR == OV_BINARY_OP_OR + 1 && OV_BINARY_OP_AND == OV_BINARY_OP_OR + 2);

// shift_expr, arith_expr, term: the operator tokens sit between the operands.
static void compile_term(compiler_t *comp, pns_t *pns) {
    const size_t num_nodes = pns_num(pns);
    compile_node(comp, pns->nodes[0]);
    // Operands sit at even positions and operators at odd ones. For a - b + c: push a, push b,
    // subtract, push c, add, which groups to the left.
    for (size_t i = 1; i + 1 < num_nodes; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        const size_t tok = ov_parse_node_leaf_arg(pns->nodes[i]);
        ov_emit_bc_binary_op(comp->emit, ov_binary_op_t(OV_BINARY_OP_LSHIFT + (tok - OV_TOKEN_OP_DBL_LESS)));
    }
}
// The token-to-operator step in compile_term needs both lists in the same order. Checking the same
// distance at the first entry (<<) and the last (%) catches an entry added or removed in between
// on one side.
static_assert(OV_TOKEN_OP_DBL_LESS - 36 == OV_BINARY_OP_LSHIFT && OV_TOKEN_OP_PERCENT - 36 == OV_BINARY_OP_MODULO);

static void compile_factor_2(compiler_t *comp, pns_t *pns) {
    // The operand is child 1 because the sign or tilde in child 0 comes first in the source.
    compile_node(comp, pns->nodes[1]);
    const size_t tok = ov_parse_node_leaf_arg(pns->nodes[0]);
    ov_unary_op_t op;
    if (tok == OV_TOKEN_OP_TILDE) {
        op = OV_UNARY_OP_INVERT;
    } else {
        assert(tok == OV_TOKEN_OP_PLUS || tok == OV_TOKEN_OP_MINUS);
        op = tok == OV_TOKEN_OP_PLUS ? OV_UNARY_OP_POSITIVE : OV_UNARY_OP_NEGATIVE;
    }
    ov_emit_bc_unary_op(comp->emit, op);
}

static void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    ov_emit_bc_binary_op(comp->emit, OV_BINARY_OP_POWER);
}

static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);

// Call arguments (the callee is on the stack, with n_positional_extra
// arguments already above it): positional ones first, then name=value pairs
// (a ** mapping counts as a pair with a null name); *x counts as positional
// and its position is marked in the star mask pushed last.
static void compile_trailer_paren_helper(compiler_t *comp, pn_t pn_arglist, bool is_method_call,
                                         size_t n_positional_extra) {
    // Arguments are compiled in source order while the counts and the star mask are collected. For
    // f(a, *b, c) the positions are 0, 1, 2, the mask is 1 << 1 = 2, and n_positional is 3.
    pn_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_arglist, OV_RULE_arglist, &args);

    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    bool have_dbl_star = false;
    ov_uint_t star_args = 0;
    for (size_t i = 0; i < n_args; ++i) {
        const size_t kind = ov_parse_node_is_struct(args[i]) ? pns_kind(pn_struct(args[i])) : size_t(OV_RULE_NUM);
        pns_t *pns_arg = ov_parse_node_is_struct(args[i]) ? pn_struct(args[i]) : nullptr;
        if (kind == OV_RULE_arglist_star) {
            if (have_dbl_star) {
                compile_syntax_error(comp, args[i], OV_ERROR_TEXT("* arg after **"));
                return;
            }
            // The mask is a small int: bit i marks positional argument i.
            if (n_positional >= 30) {
                compile_syntax_error(comp, args[i], OV_ERROR_TEXT("too many args"));
                return;
            }
            // The position includes n_positional_extra: in class C(*bases) two arguments are
            // already there, so the bit is 1 << 2 = 4.
            star_args |= ov_uint_t(1) << n_positional;
            compile_node(comp, pns_arg->nodes[0]);
            n_positional += 1;
        } else if (kind == OV_RULE_arglist_dbl_star) {
            have_dbl_star = true;
            // The null takes the place of the name in a name and value pair, which keeps **
            // arguments countable as keywords; the callee side recognises the pair by it.
            ov_emit_bc_load_null(comp->emit);
            compile_node(comp, pns_arg->nodes[0]);
            n_keyword += 1;
        } else if (kind == OV_RULE_argument && pn_is_kind(pns_arg->nodes[1], OV_RULE_argument_3)) {
            // f(name := value)
            if (have_dbl_star || n_keyword > 0) {
                // A positional value after a pair would land among the pairs on the stack, where
                // the counts could not describe it.
                goto positional_misplaced;
            }
            compile_namedexpr_helper(comp, pns_arg->nodes[0], pn_struct(pns_arg->nodes[1])->nodes[0]);
            n_positional += 1;
        } else if (kind == OV_RULE_argument && pn_is_kind(pns_arg->nodes[1], OV_RULE_comp_for)) {
            // f(x for x in y)
            if (have_dbl_star || n_keyword > 0) {
                goto positional_misplaced;
            }
            // The argument node has the element in child 0 and the comp_for in child 1, the same
            // layout as a testlist_comp, so it can be passed on directly.
            compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            n_positional += 1;
        } else if (kind == OV_RULE_argument) {
            if (!ov_parse_node_is_id(pns_arg->nodes[0])) {
                compile_syntax_error(comp, args[i], OV_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            ov_emit_bc_load_const_str(comp->emit, pn_qstr(pns_arg->nodes[0]));
            compile_node(comp, pns_arg->nodes[1]);
            n_keyword += 1;
        } else {
            if (have_dbl_star || n_keyword > 0) {
                goto positional_misplaced;
            }
            compile_node(comp, args[i]);
            n_positional += 1;
        }
        continue;
    positional_misplaced:
        if (have_dbl_star) {
            compile_syntax_error(comp, args[i], OV_ERROR_TEXT("positional arg after **"));
        } else {
            compile_syntax_error(comp, args[i], OV_ERROR_TEXT("positional arg after keyword arg"));
        }
        return;
    }

    // With any * or ** argument the call expands them: the VAR_KW form, with
    // the mask of * positions (possibly 0) on top.
    const size_t star_flags = (star_args != 0 ? 1 : 0) | (have_dbl_star ? 2 : 0);
    // 0 is a plain call, 1 has * arguments, 2 has **, 3 has both. The mask is pushed for 1 to 3
    // and must be the topmost entry.
    if (star_flags != 0) {
        ov_emit_bc_load_const_small_int(comp->emit, ov_int_t(star_args));
    }
    if (is_method_call) {
        ov_emit_bc_call_method(comp->emit, n_positional, n_keyword, star_flags);
    } else {
        ov_emit_bc_call_function(comp->emit, n_positional, n_keyword, star_flags);
    }
}

static void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map);

// A dict display {...} (not a set, not a comprehension) inside OrderedDict(...).
static bool brace_is_dict_display(pn_t pn) {
    // True for {}, {k: v} and {k: v, ...}, the shapes whose items can be stored into an existing
    // dict one after the other. Sets and comprehensions return false and take the normal call
    // path.
    if (!pn_is_kind(pn, OV_RULE_atom_brace)) {
        return false;
    }
    pn_t inner = pn_struct(pn)->nodes[0];
    if (ov_parse_node_is_null(inner) || pn_is_kind(inner, OV_RULE_dictorsetmaker_item)) {
        return true;
    }
    if (!pn_is_kind(inner, OV_RULE_dictorsetmaker)) {
        return false;
    }
    pns_t *pns = pn_struct(inner);
    return pn_is_kind(pns->nodes[0], OV_RULE_dictorsetmaker_item) &&
           pn_is_kind(pns->nodes[1], OV_RULE_dictorsetmaker_list);
}

static void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    if (ov_parse_node_is_null(pns->nodes[1])) {
        return;  // await x without trailers
    }

    size_t num_trail = 1;
    pn_t *trail = &pns->nodes[1];
    // A single trailer stands alone and several are wrapped in a list node; afterwards trail and
    // num_trail describe both cases alike.
    if (pn_is_kind(trail[0], OV_RULE_atom_expr_trailers)) {
        num_trail = pns_num(pn_struct(trail[0]));
        trail = pn_struct(trail[0])->nodes;
    }
    auto trail_kind = [&](size_t i) { return pns_kind(pn_struct(trail[i])); };

    size_t i = 0;
    // Only the exact form super() without arguments qualifies; super(A, self) is a normal call.
    // The name super itself has been loaded above as the callee.
    if (comp->scope_cur->kind == SCOPE_FUNCTION && ov_parse_node_is_id(pns->nodes[0]) &&
        pn_qstr(pns->nodes[0]) == OV_QSTR_super && trail_kind(0) == OV_RULE_trailer_paren &&
        ov_parse_node_is_null(pn_struct(trail[0])->nodes[0])) {
        // super() in a method: super(__class__, <first parameter>)
        compile_load_id(comp, OV_QSTR___class__);
        // Loading __class__ in the scope pass records it as a read, and the closure check then
        // ties it to the record that compile_scope makes in the class. That turns the class's
        // record into a cell, and the class body returns it.
        const scope_t *scope = comp->scope_cur;
        const id_info_t *self = nullptr;
        for (size_t k = 0; k < scope->id_info_len; ++k) {
            if (scope->id_info[k].flags & ID_FLAG_IS_PARAM) {
                self = &scope->id_info[k];
                break;
            }
        }
        if (self == nullptr) {
            compile_syntax_error(comp, trail[0], OV_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, self->qst);
        // Needs the trailers (), .f and (...), which are consumed together, so the walk resumes at
        // index 3.
        if (num_trail >= 3 && trail_kind(1) == OV_RULE_trailer_period && trail_kind(2) == OV_RULE_trailer_paren) {
            // super().f(...) without making the super object
            ov_emit_bc_load_method(comp->emit, pn_qstr(pn_struct(trail[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pn_struct(trail[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // Two arguments, the class and the first parameter. The trailers after super() are
            // handled by the loop from index 1.
            ov_emit_bc_call_function(comp->emit, 2, 0, 0);
            i = 1;
        }
    } else if (ov_parse_node_is_id(pns->nodes[0]) && pn_qstr(pns->nodes[0]) == OV_QSTR_OrderedDict &&
               trail_kind(0) == OV_RULE_trailer_paren && brace_is_dict_display(pn_struct(trail[0])->nodes[0])) {
        // OrderedDict({...}) keeps the order of the display's items
        ov_emit_bc_call_function(comp->emit, 0, 0, 0);
        // The call above made an empty OrderedDict, and the items are now stored into it in source
        // order. Building the display as a plain dict first would lose that order.
        compile_atom_brace_helper(comp, pn_struct(pn_struct(trail[0])->nodes[0]), false);
        i = 1;
    }

    for (; i < num_trail; ++i) {
        // Two trailers become one method call, so the index is advanced here as well as by the
        // loop. In a.b.f(x).g, .b is a normal load, .f and (x) are merged, and .g is a normal load
        // again.
        if (i + 1 < num_trail && trail_kind(i) == OV_RULE_trailer_period &&
            trail_kind(i + 1) == OV_RULE_trailer_paren) {
            // a.f(...): a method call, without a bound method object
            ov_emit_bc_load_method(comp->emit, pn_qstr(pn_struct(trail[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, pn_struct(trail[i + 1])->nodes[0], true, 0);
            i += 1;
        } else {
            compile_node(comp, trail[i]);
        }
    }
}

static void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    // Module code, class bodies and comprehensions are refused.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("'await' outside function"));
        return;
    }
    compile_atom_expr_normal(comp, pns);
    // The awaited object supplies its iterator through __await__(), so no GET_ITER is needed
    // before the delegation; the None is the first value sent.
    ov_emit_bc_load_method(comp->emit, OV_QSTR___await__, false);
    ov_emit_bc_call_method(comp->emit, 0, 0, 0);
    ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_yield(comp->emit, OV_EMIT_YIELD_FROM);
}

static void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    // () has no child. Otherwise the child is a testlist_comp, holding either the items of a tuple
    // or an element with its comp_for.
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_build(comp->emit, 0, OV_EMIT_BUILD_TUPLE);
        return;
    }
    pns_t *pns2 = pn_struct(pns->nodes[0]);
    assert(pns_kind(pns2) == OV_RULE_testlist_comp);
    if (testlist_comp_is_comprehension(pns2)) {
        compile_comprehension(comp, pns2, SCOPE_GEN_EXPR);
    } else {
        c_tuple(comp, OV_PARSE_NODE_NULL, pns2);
    }
}

static void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    // Four shapes: an empty list, a comprehension, several items in a testlist_comp, and a lone
    // item that stands directly as the child.
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_build(comp->emit, 0, OV_EMIT_BUILD_LIST);
    } else if (pn_is_kind(pns->nodes[0], OV_RULE_testlist_comp)) {
        pns_t *pns2 = pn_struct(pns->nodes[0]);
        if (testlist_comp_is_comprehension(pns2)) {
            compile_comprehension(comp, pns2, SCOPE_LIST_COMP);
        } else {
            compile_generic_all_nodes(comp, pns2);
            ov_emit_bc_build(comp->emit, pns_num(pns2), OV_EMIT_BUILD_LIST);
        }
    } else {
        compile_node(comp, pns->nodes[0]);
        ov_emit_bc_build(comp->emit, 1, OV_EMIT_BUILD_LIST);
    }
}

// A brace display. Without create_map the dict is already on the stack (the
// OrderedDict form) and only its items are stored.
static void compile_atom_brace_helper(compiler_t *comp, pns_t *pns, bool create_map) {
    pn_t pn = pns->nodes[0];
    emit_t *emit = comp->emit;
    if (ov_parse_node_is_null(pn)) {
        if (create_map) {
            ov_emit_bc_build(emit, 0, OV_EMIT_BUILD_MAP);
        }
        return;
    }
    if (pn_is_kind(pn, OV_RULE_dictorsetmaker_item)) {
        // a dict of one item
        if (create_map) {
            ov_emit_bc_build(emit, 1, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pn);
        // The item pushes its value and its key; STORE_MAP takes both and leaves the dict on the
        // stack for the next one.
        ov_emit_bc_store_map(emit);
        return;
    }
    if (!pn_is_kind(pn, OV_RULE_dictorsetmaker)) {
        // a set of one item
        compile_node(comp, pn);
        ov_emit_bc_build(emit, 1, OV_EMIT_BUILD_SET);
        return;
    }
    pns_t *pns_maker = pn_struct(pn);
    pns_t *pns1 = pn_struct(pns_maker->nodes[1]);
    const bool first_is_pair = pn_is_kind(pns_maker->nodes[0], OV_RULE_dictorsetmaker_item);
    if (pns_kind(pns1) == OV_RULE_comp_for) {
        // create_map plays no part here, because brace_is_dict_display turns comprehensions away
        // before the OrderedDict form is chosen.
        compile_comprehension(comp, pns_maker, first_is_pair ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    assert(pns_kind(pns1) == OV_RULE_dictorsetmaker_list);
    pn_t *nodes;
    size_t n = ov_parse_node_extract_list(&pns1->nodes[0], OV_RULE_dictorsetmaker_list2, &nodes);

    // The first item decides between dict and set.
    if (first_is_pair) {
        if (create_map) {
            // The number is the count of items to make room for; the map starts empty and is
            // filled by the STORE_MAPs. For {a: 1, b: 2, c: 3} n is 2 and the count is 3.
            ov_emit_bc_build(emit, 1 + n, OV_EMIT_BUILD_MAP);
        }
        compile_node(comp, pns_maker->nodes[0]);
        ov_emit_bc_store_map(emit);
    } else {
        compile_node(comp, pns_maker->nodes[0]);
    }
    for (size_t i = 0; i < n; ++i) {
        const bool is_pair = pn_is_kind(nodes[i], OV_RULE_dictorsetmaker_item);
        // Mixed displays are errors: {1: 2, 3} was started as a dict and lacks a key:value pair,
        // {1, 2: 3} was started as a set and must not have one.
        if (first_is_pair != is_pair) {
            compile_syntax_error(comp, pn,
                                 is_pair ? OV_ERROR_TEXT("expecting just a value for set")
                                         : OV_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        compile_node(comp, nodes[i]);
        if (is_pair) {
            ov_emit_bc_store_map(emit);
        }
    }
    if (!first_is_pair) {
        // Set elements wait on the stack until the end and are packed together: {a, b, c} has n =
        // 2 and builds from 3 entries.
        ov_emit_bc_build(emit, 1 + n, OV_EMIT_BUILD_SET);
    }
}

static void compile_atom_brace(compiler_t *comp, pns_t *pns) { compile_atom_brace_helper(comp, pns, true); }

static void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

static void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_subscr(comp->emit, OV_EMIT_SUBSCR_LOAD);
}

static void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    ov_emit_bc_attr(comp->emit, pn_qstr(pns->nodes[0]), OV_EMIT_ATTR_LOAD);
}

// x[start:stop:step]: absent parts are None.
static void compile_subscript(compiler_t *comp, pns_t *pns) {
    emit_t *emit = comp->emit;
    // subscript_2 is an expression followed by the colon part, subscript_3 the colon part alone.
    // After this step the start value (or None) is pushed and pns is the colon part in both cases,
    // so the rest is shared.
    if (pns_kind(pns) == OV_RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        pns = pn_struct(pns->nodes[1]);
    } else {
        ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    }
    assert(pns_kind(pns) == OV_RULE_subscript_3);
    pn_t pn = pns->nodes[0];
    if (ov_parse_node_is_null(pn)) {
        // [x:]
        ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        // A slice is built from 2 or 3 entries: a[1:5] pushes 1, 5; a[:] pushes None, None; a[::2]
        // pushes None, None, 2.
        ov_emit_bc_build(emit, 2, OV_EMIT_BUILD_SLICE);
    } else if (pn_is_kind(pn, OV_RULE_subscript_3c)) {
        // [x::step]
        ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        pn_t pn_step = pn_struct(pn)->nodes[0];
        if (ov_parse_node_is_null(pn_step)) {
            ov_emit_bc_build(emit, 2, OV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pn_step);
            ov_emit_bc_build(emit, 3, OV_EMIT_BUILD_SLICE);
        }
    } else if (pn_is_kind(pn, OV_RULE_subscript_3d)) {
        // [x:stop:step]
        pns_t *pns3d = pn_struct(pn);
        compile_node(comp, pns3d->nodes[0]);
        pns_t *pns_sliceop = pn_struct(pns3d->nodes[1]);
        assert(pns_kind(pns_sliceop) == OV_RULE_sliceop);
        // A trailing colon with nothing behind it, as in a[1:5:], means no step and gives the
        // two-entry slice.
        if (ov_parse_node_is_null(pns_sliceop->nodes[0])) {
            ov_emit_bc_build(emit, 2, OV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, pns_sliceop->nodes[0]);
            ov_emit_bc_build(emit, 3, OV_EMIT_BUILD_SLICE);
        }
    } else {
        // [x:stop]
        compile_node(comp, pn);
        ov_emit_bc_build(emit, 2, OV_EMIT_BUILD_SLICE);
    }
}

static void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // the value goes first, then the key
    compile_node(comp, pns->nodes[1]);
    // STORE_MAP and the store of a dict comprehension both take the key from the top with the
    // value below it.
    compile_node(comp, pns->nodes[0]);
}

static void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    // Refused in module code, class bodies and comprehensions. In the accepted scopes the value
    // sent in by the caller stays on the stack as the value of the expression.
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, ov_parse_node_from_struct(pns), OV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_load_const_tok(comp->emit, OV_TOKEN_KW_NONE);
        ov_emit_bc_yield(comp->emit, OV_EMIT_YIELD_VALUE);
    } else if (pn_is_kind(pns->nodes[0], OV_RULE_yield_arg_from)) {
        // An async function may use a plain yield, but it delegates through await and not through
        // "yield from".
        if (comp->scope_cur->scope_flags & OV_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, pns->nodes[0], OV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pn_struct(pns->nodes[0])->nodes[0]);
        compile_yield_from(comp);
    } else {
        compile_node(comp, pns->nodes[0]);
        ov_emit_bc_yield(comp->emit, OV_EMIT_YIELD_VALUE);
    }
}

static void compile_const_object(compiler_t *comp, pns_t *pns) {
    ov_emit_bc_load_const_obj(comp->emit, ov_parse_node_extract_const_object(pns));
}

// ---- comprehensions ------------------------------------------------------------

// In the defining scope: make the comprehension's function and call it with
// the iterable of its first for (as a heap iterator for a generator, which
// outlives the call).
static void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    pns_t *pns_comp_for = pn_struct(pns->nodes[1]);
    assert(pns_kind(pns_comp_for) == OV_RULE_comp_for);
    // The scope is kept in the comp_for node, the one child that the different parents (brackets,
    // braces, call argument) have in common. The scope's own node is pns, so that compile_scope
    // can reach the element as well.
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, ov_parse_node_from_struct(pns), comp->scope_cur->emit_options);
        pns_comp_for->nodes[3] = scope_to_pn(s);
    }
    close_over_variables_etc(comp, pn_scope(pns_comp_for->nodes[3]), 0, 0);
    // The first iterable is evaluated here, in the defining scope, and passed in as the single
    // argument. The iterables of further fors are compiled inside the comprehension.
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        ov_emit_bc_get_iter(comp->emit, false);
    }
    ov_emit_bc_call_function(comp->emit, 1, 0, 0);
}

// Inside the comprehension: one loop per for, the ifs as jumps back to the
// top, the element stored (or yielded) in the innermost loop. Each level adds
// a 4-slot iterator above the collection.
static void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, pn_t pn_inner_expr, size_t for_depth) {
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    ov_emit_bc_label_assign(comp->emit, l_top);
    // On exhaustion control goes to l_end, otherwise the next item is pushed for the target.
    ov_emit_bc_for_iter(comp->emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], assign_kind::store);
    pn_t pn_iter = pns_comp_for->nodes[2];

    for (;;) {
        if (ov_parse_node_is_null(pn_iter)) {
            compile_node(comp, pn_inner_expr);
            const scope_kind_t kind = comp->scope_cur->kind;
            if (kind == SCOPE_GEN_EXPR) {
                // The value that comes back from the yield is of no use to a generator expression
                // and is dropped at once.
                ov_emit_bc_yield(comp->emit, OV_EMIT_YIELD_VALUE);
                ov_emit_bc_pop_top(comp->emit);
            } else {
                // the collection lies below the iterators and the new item
                // (a key and a value for a dict)
                size_t index = OV_OBJ_ITER_BUF_NSLOTS * for_depth + 5 + (kind == SCOPE_DICT_COMP ? 1 : 0);
                // Counted from the top of the stack. For a list with one for: the item is 0, the
                // iterator's slots are 1 to 4, and the list is at 5. A second for adds 4 and gives
                // 9; a dict has key and value on top, so its index is 6 with one for.
                ov_emit_bc_store_comp(comp->emit, kind, index);
            }
            break;
        }
        pns_t *pns_iter = pn_struct(pn_iter);
        if (pns_kind(pns_iter) == OV_RULE_comp_if) {
            // A failed condition goes on with the next item of the loop it belongs to, and several
            // ifs in a row simply chain.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        assert(pns_kind(pns_iter) == OV_RULE_comp_for);
        compile_node(comp, pns_iter->nodes[1]);
        ov_emit_bc_get_iter(comp->emit, true);
        // The nested call handles the remaining clauses and the element, hence the break after it.
        // When the inner loop is exhausted, control falls through to the jump below and the outer
        // loop takes its next item.
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }

    ov_emit_bc_jump(comp->emit, l_top);
    ov_emit_bc_label_assign(comp->emit, l_end);
    // Brings the tracked depth back to what it was before this loop's iterator, leaving the
    // collection, if there is one, on top again at depth 0.
    ov_emit_bc_for_iter_end(comp->emit);
}

// ---- dispatch ------------------------------------------------------------------

// The compile function of every rule that is compiled directly (0-58).
static constinit const compile_function_t compile_function[] = {
    compile_generic_all_nodes,     // file_input
    compile_generic_all_nodes,     // file_input_2
    compile_decorated,             // decorated
    compile_funcdef,               // funcdef
    compile_generic_all_nodes,     // simple_stmt_2
    compile_expr_stmt,             // expr_stmt
    compile_generic_tuple,         // testlist_star_expr
    compile_del_stmt,              // del_stmt
    compile_pass_stmt,             // pass_stmt
    compile_break_cont_stmt,       // break_stmt
    compile_break_cont_stmt,       // continue_stmt
    compile_return_stmt,           // return_stmt
    compile_yield_stmt,            // yield_stmt
    compile_raise_stmt,            // raise_stmt
    compile_import_name,           // import_name
    compile_import_from,           // import_from
    compile_global_nonlocal_stmt,  // global_stmt
    compile_global_nonlocal_stmt,  // nonlocal_stmt
    compile_assert_stmt,           // assert_stmt
    compile_async_stmt,            // async_stmt
    compile_if_stmt,               // if_stmt
    compile_while_stmt,            // while_stmt
    compile_for_stmt,              // for_stmt
    compile_try_stmt,              // try_stmt
    compile_with_stmt,             // with_stmt
    compile_generic_all_nodes,     // suite_block_stmts
    compile_namedexpr,             // namedexpr_test
    compile_test_if_expr,          // test_if_expr
    compile_lambdef,               // lambdef
    compile_lambdef,               // lambdef_nocond
    compile_or_and_test,           // or_test
    compile_or_and_test,           // and_test
    compile_not_test_2,            // not_test_2
    compile_comparison,            // comparison
    compile_star_expr,             // star_expr
    compile_binary_op,             // expr
    compile_binary_op,             // xor_expr
    compile_binary_op,             // and_expr
    compile_term,                  // shift_expr
    compile_term,                  // arith_expr
    compile_term,                  // term
    compile_factor_2,              // factor_2
    compile_power,                 // power
    compile_atom_expr_await,       // atom_expr_await
    compile_atom_expr_normal,      // atom_expr_normal
    compile_atom_paren,            // atom_paren
    compile_atom_bracket,          // atom_bracket
    compile_atom_brace,            // atom_brace
    compile_trailer_paren,         // trailer_paren
    compile_trailer_bracket,       // trailer_bracket
    compile_trailer_period,        // trailer_period
    compile_generic_tuple,         // subscriptlist
    compile_subscript,             // subscript_2
    compile_subscript,             // subscript_3
    compile_generic_tuple,         // testlist
    compile_dictorsetmaker_item,   // dictorsetmaker_item
    compile_classdef,              // classdef
    compile_yield_expr,            // yield_expr
    compile_const_object,          // const_object
};
// The table is indexed by rule number, so its order must follow the rule enumeration. This checks
// the length and the next assert samples some positions; a new compiled rule needs its entry at
// the matching place.
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == OV_RULE_const_object + 1);
static_assert(OV_RULE_expr_stmt == 5 && OV_RULE_suite_block_stmts == 25 && OV_RULE_comparison == 33 &&
              OV_RULE_trailer_period == 50 && OV_RULE_classdef == 56 && OV_RULE_yield_expr == 57);

static void compile_node(compiler_t *comp, pn_t pn) {
    emit_t *emit = comp->emit;
    // Optional children can be passed without a test, since a null node emits nothing. Once an
    // error is recorded nothing more is compiled.
    if (ov_parse_node_is_null(pn) || compile_failed(comp)) {
        return;
    }
    // Nesting in the source is nesting on the C stack here: bound it.
    ov_cstack_check();
    // Small ints are asked for first because they have an accessor of their own and do not go
    // through the leaf kind and argument.
    if (ov_parse_node_is_small_int(pn)) {
        ov_emit_bc_load_const_small_int(emit, ov_parse_node_leaf_small_int(pn));
        return;
    }
    if (ov_parse_node_is_leaf(pn)) {
        const uintptr_t arg = ov_parse_node_leaf_arg(pn);
        switch (ov_parse_node_leaf_kind(pn)) {
            case OV_PARSE_NODE_ID:
                compile_load_id(comp, qstr(arg));
                break;
            case OV_PARSE_NODE_STRING:
                ov_emit_bc_load_const_str(emit, qstr(arg));
                break;
            default:
                assert(ov_parse_node_leaf_kind(pn) == OV_PARSE_NODE_TOKEN);
                // An empty statement line leaves a NEWLINE token in the tree, and it must not
                // become a constant load. The remaining tokens are constants such as None, True
                // and False.
                if (arg != OV_TOKEN_NEWLINE) {
                    ov_emit_bc_load_const_tok(emit, ov_token_kind_t(arg));
                }
                break;
        }
        return;
    }
    pns_t *pns = pn_struct(pn);
    // Comes before the dispatch, so the code emitted for this node is attributed to its line.
    ov_emit_bc_set_source_line(emit, pns->source_line);
    const size_t kind = pns_kind(pns);
    if (kind <= OV_RULE_const_object) {
        compile_function[kind](comp, pns);
    } else {
        // No rule past const_object reaches here from a well-formed tree.
        assert(false);
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("invalid syntax"));
    }
    if (compile_failed(comp)) {
        // The recursion returns from the inside out, so the first node to pass here is the
        // innermost one around the error.
        compile_error_set_line(comp, pn);
    }
}

// ---- parameters ----------------------------------------------------------------

// Declares one parameter in the scope being compiled (scope pass only).
static void compile_scope_func_lambda_param(compiler_t *comp, pn_t pn, size_t pn_name, size_t pn_star,
                                            size_t pn_dbl_star) {
    // For f(a, b=1, *args, c, **kw) this ends with num_pos_args 2, num_kwonly_args 1, and both the
    // VARARGS and VARKEYWORDS flags set. The defaults are not looked at here;
    // compile_funcdef_lambdef_param handles them in the defining scope.
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & OV_SCOPE_FLAG_VARKEYWORDS) {
        // nothing may follow **kw
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr param_name = OV_QSTRnull;
    uint8_t param_flag = ID_FLAG_IS_PARAM;
    if (ov_parse_node_is_id(pn) || pn_is_kind(pn, pn_name)) {
        param_name = ov_parse_node_is_id(pn) ? pn_qstr(pn) : pn_qstr(pn_struct(pn)->nodes[0]);
        // A name behind *args or a bare * can be given by keyword only.
        if (comp->have_star) {
            scope->num_kwonly_args += 1;
        } else {
            scope->num_pos_args += 1;
        }
    } else if (pn_is_kind(pn, pn_star)) {
        // A second star, bare or named, is an error.
        if (comp->have_star) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("invalid syntax"));
            return;
        }
        // Set for a bare * too, which declares no variable but makes the names after it
        // keyword-only.
        comp->have_star = true;
        pn_t pn_arg = pn_struct(pn)->nodes[0];
        if (!ov_parse_node_is_null(pn_arg)) {
            // *name, possibly annotated (a tfpdef)
            scope->scope_flags |= OV_SCOPE_FLAG_VARARGS;
            param_name = ov_parse_node_is_id(pn_arg) ? pn_qstr(pn_arg) : pn_qstr(pn_struct(pn_arg)->nodes[0]);
            param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
        }
    } else {
        assert(pn_is_kind(pn, pn_dbl_star));
        (void)pn_dbl_star;
        param_name = pn_qstr(pn_struct(pn)->nodes[0]);
        param_flag = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= OV_SCOPE_FLAG_VARKEYWORDS;
    }
    if (param_name == OV_QSTRnull) {
        return;  // a bare *
    }
    id_info_t *id = scope_find_or_add_id(scope, param_name, ID_INFO_KIND_UNDECIDED);
    // A new record is UNDECIDED, while a name already declared is LOCAL by now, so in f(a, a) the
    // second a is caught.
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = param_flag;
}

static void compile_scope_func_param(compiler_t *comp, pn_t pn) {
    compile_scope_func_lambda_param(comp, pn, OV_RULE_typedargslist_name, OV_RULE_typedargslist_star,
                                    OV_RULE_typedargslist_dbl_star);
}

static void compile_scope_lambda_param(compiler_t *comp, pn_t pn) {
    compile_scope_func_lambda_param(comp, pn, OV_RULE_varargslist_name, OV_RULE_varargslist_star,
                                    OV_RULE_varargslist_dbl_star);
}

// ---- scopes --------------------------------------------------------------------

// Runs one pass over one scope; false when the emitter wants another emit pass.
static bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    // The per-pass state starts from scratch for each scope. The emitter's label numbers and the
    // break targets of the surrounding code have no meaning inside another scope.
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = INVALID_LABEL;
    comp->continue_label = INVALID_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;

    ov_emit_common_t *common = &comp->emit_common;
    common->pass = pass;
    if (pass == OV_PASS_CODE_SIZE) {
        // ct_cur_child still holds the number of child functions counted by the preceding pass, so
        // the code size pass has to follow another pass over the same scope. The count is reset
        // afterwards and runs again.
        common->children = common->ct_cur_child > 0 ? m_new0(ov_raw_code_t *, common->ct_cur_child) : nullptr;
    }
    common->ct_cur_child = 0;

    emit_t *emit = comp->emit;
    ov_emit_bc_start_pass(emit, pass, scope);
    if (pass == OV_PASS_SCOPE) {
        // Reset in the scope pass only: the later passes build on the maxima found so far.
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }

    if (scope->kind == SCOPE_MODULE) {
        // Input for eval is one expression, and its value is the result of the module code. Other
        // input runs as statements and returns None.
        if (pn_is_kind(scope->pn, OV_RULE_eval_input)) {
            compile_node(comp, pn_struct(scope->pn)->nodes[0]);
        } else {
            compile_node(comp, scope->pn);
            ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        }
        ov_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_FUNCTION) {
        pns_t *pns = pn_struct(scope->pn);
        assert(pns_kind(pns) == OV_RULE_funcdef);
        // Parameters are declared first so that they take the first slots.
        if (pass == OV_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[1], OV_RULE_typedargslist, compile_scope_func_param);
        }
        // nodes[2] is the return annotation, never evaluated
        compile_node(comp, pns->nodes[3]);
        // Emitted even when the body ends in a return statement; it serves the paths that run off
        // the end.
        ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_LAMBDA) {
        pns_t *pns = pn_struct(scope->pn);
        if (pass == OV_PASS_SCOPE) {
            comp->have_star = false;
            apply_to_single_or_list(comp, pns->nodes[0], OV_RULE_varargslist, compile_scope_lambda_param);
        }
        // The body of a lambda is an expression, and its value on the stack is what gets returned.
        compile_node(comp, pns->nodes[1]);
        // a lambda holding a yield is a generator and returns None
        if (scope->scope_flags & OV_SCOPE_FLAG_GENERATOR) {
            ov_emit_bc_pop_top(emit);
            ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        }
        ov_emit_bc_return_value(emit);
    } else if (scope->kind == SCOPE_CLASS) {
        pns_t *pns = pn_struct(scope->pn);
        assert(pns_kind(pns) == OV_RULE_classdef);
        if (pass == OV_PASS_SCOPE) {
            // Recorded before the body is walked, so that a method using __class__ or super()
            // finds a binding in the class to close over.
            scope_find_or_add_id(scope, OV_QSTR___class__, ID_INFO_KIND_LOCAL);
        }
        // Every class body starts by setting __module__ from the surrounding __name__ and
        // __qualname__ from the class's name, before its own statements can replace them.
        compile_load_id(comp, OV_QSTR___name__);
        compile_store_id(comp, OV_QSTR___module__);
        ov_emit_bc_load_const_str(emit, pn_qstr(pns->nodes[0]));
        compile_store_id(comp, OV_QSTR___qualname__);
        compile_node(comp, pns->nodes[2]);
        // The class body returns the __class__ cell when a method uses it,
        // so that the cell can be filled with the new class.
        const id_info_t *id = scope_find(scope, OV_QSTR___class__);
        if (id->kind == ID_INFO_KIND_LOCAL) {
            ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        } else {
            // Returns the cell itself, not its content: the content does not exist until the class
            // has been made.
            ov_emit_bc_load_local(emit, OV_QSTR___class__, id->local_num, OV_EMIT_IDOP_LOCAL_FAST);
        }
        ov_emit_bc_return_value(emit);
    } else {
        // A comprehension: called with one argument, the iterator (a heap
        // iterator for a generator expression).
        pns_t *pns = pn_struct(scope->pn);
        pns_t *pns_comp_for = pn_struct(pns->nodes[1]);
        const qstr qstr_arg = OV_QSTR_;
        if (pass == OV_PASS_SCOPE) {
            // Recorded before anything else, so the argument gets the first slot after the free
            // variables.
            scope_find_or_add_id(scope, qstr_arg, ID_INFO_KIND_LOCAL);
            // Set in the scope pass alone. scope_compute_things later adds the free variables to
            // this number, and setting it again would lose them.
            scope->num_pos_args = 1;
        }
        // The comprehension node is not compiled through compile_node here, so the line has to be
        // set by hand.
        ov_emit_bc_set_source_line(emit, pns->source_line);
        if (scope->kind == SCOPE_LIST_COMP) {
            // The collection goes below the iterators, where compile_scope_comp_iter finds it by
            // its index. A generator expression yields its items and has none.
            ov_emit_bc_build(emit, 0, OV_EMIT_BUILD_LIST);
        } else if (scope->kind == SCOPE_DICT_COMP) {
            ov_emit_bc_build(emit, 0, OV_EMIT_BUILD_MAP);
        } else if (scope->kind == SCOPE_SET_COMP) {
            ov_emit_bc_build(emit, 0, OV_EMIT_BUILD_SET);
        }
        if (scope->kind == SCOPE_GEN_EXPR) {
            // The 4-slot iterator record: a null first slot says the second
            // holds an iterator object.
            static_assert(OV_OBJ_ITER_BUF_NSLOTS == 4);
            ov_emit_bc_load_null(emit);
            compile_load_id(comp, qstr_arg);
            ov_emit_bc_load_null(emit);
            ov_emit_bc_load_null(emit);
        } else {
            compile_load_id(comp, qstr_arg);
            // Turns the argument into an iterator held in stack slots, the layout that the
            // generator branch above builds by hand.
            ov_emit_bc_get_iter(emit, true);
        }
        compile_scope_comp_iter(comp, pns_comp_for, pns->nodes[0], 0);
        // For the other kinds the finished collection is on top after the loops and is itself the
        // return value.
        if (scope->kind == SCOPE_GEN_EXPR) {
            ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
        }
        ov_emit_bc_return_value(emit);
    }

    assert(compile_failed(comp) || comp->cur_except_level == 0);
    // compile_module uses the result of the emit pass alone, repeating that pass until it is true.
    return ov_emit_bc_end_pass(emit);
}

// ---- the driver ----------------------------------------------------------------

static void compile_clear_parse_tree(void *tree) { ov_parse_tree_clear(static_cast<ov_parse_tree_t *>(tree)); }

// Everything but the tree's release: returns the module's code unit, or null
// with *error set to the recorded compile error.
static ov_raw_code_t *compile_module(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                     ov_module_context_t *context, const ov_compile_inspector_t *inspector,
                                     ov_obj_t *error) {
    // Zeroed, so the scope list and scope_cur start out null; the module scope created below
    // therefore gets no parent. The labels need INVALID_LABEL, because 0 is a valid one.
    compiler_t comp{};
    comp.is_repl = is_repl;
    comp.break_label = INVALID_LABEL;
    comp.continue_label = INVALID_LABEL;
    ov_emit_common_init(&comp.emit_common, source_file);

    scope_t *module_scope = scope_new_and_link(&comp, SCOPE_MODULE, parse_tree->root, OV_EMIT_OPT_NONE);
    comp.emit = emit_bc_new(&comp.emit_common);

    // The scope pass; scopes found on the way are appended and taken in turn.
    size_t max_num_labels = 0;
    // The list grows while this loop runs, since the definitions in s append their scopes, and
    // s->next is read after the pass over s. The loop ends when a scope adds nothing and is the
    // last one.
    for (scope_t *s = comp.scope_head; s != nullptr && !compile_failed(&comp); s = s->next) {
        compile_scope(&comp, s, OV_PASS_SCOPE);
        for (size_t i = 0; i < s->id_info_len; ++i) {
            id_info_t *id = &s->id_info[i];
            // Has to wait until the whole scope was walked, as a later assignment can still make a
            // name local. With x = 1 in f and g inside f reading x, f comes first and x is its
            // local; after g's pass x is found there and becomes free in g.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, id);
            }
        }
        // Labels restart in each scope, so one table sized for the scope with the most labels
        // serves them all.
        if (comp.next_label > max_num_labels) {
            max_num_labels = comp.next_label;
        }
    }

    // A separate loop, because a scope late in the list can still turn a variable of an earlier
    // one into a cell. Slots can be numbered once the last scope has been analysed.
    for (scope_t *s = comp.scope_head; s != nullptr && !compile_failed(&comp); s = s->next) {
        scope_compute_things(s);
    }

    emit_bc_set_max_num_labels(comp.emit, max_num_labels);

    for (scope_t *s = comp.scope_head; s != nullptr && !compile_failed(&comp); s = s->next) {
        // The order is fixed: stack depth first, then the size of the code, then the code itself.
        // Sizes can still change while emitting, so the last pass is repeated until the emitter is
        // satisfied.
        compile_scope(&comp, s, OV_PASS_STACK_SIZE);
        compile_scope(&comp, s, OV_PASS_CODE_SIZE);
        while (!compile_scope(&comp, s, OV_PASS_EMIT)) {
        }
        if (inspector != nullptr && !compile_failed(&comp)) {
            // Called once per scope after its final emit pass; the number is the code info and the
            // bytecode together.
            inspector->scope(inspector->data, s, comp.emit->code_info_size + comp.emit->bytecode_size);
        }
    }

    // Taken before the scopes are freed below, since the pointer is read from the module's scope
    // record.
    ov_raw_code_t *rc = module_scope->raw_code;
    if (compile_failed(&comp)) {
        // A fallback for errors raised without a struct node around them. The loops stop at the
        // first error, so scope_cur is still the scope it occurred in.
        compile_error_set_line(&comp, comp.scope_cur->pn);
        ov_obj_exception_add_traceback(comp.compile_error, source_file, comp.compile_error_line,
                                       comp.scope_cur->simple_name);
        rc = nullptr;
    } else {
        // Waits until the scopes are emitted, because the constants are gathered along the way;
        // after an error there is no code that would need them.
        ov_emit_common_fill_constants(&comp.emit_common, &context->constants);
    }

    emit_bc_free(comp.emit);
    for (scope_t *s = comp.scope_head; s != nullptr;) {
        // Read before scope_free, after which s must not be touched.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    *error = comp.compile_error;
    return rc;
}

ov_raw_code_t *ov_compile_to_raw_code(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ov_module_context_t *context, const ov_compile_inspector_t *inspector) {
    // The tree goes on every path, also when the emitter or the heap raises.
    nlr_jump_callback_node_call_function_1_t clear_tree = {{nullptr, nullptr}, compile_clear_parse_tree, parse_tree};
    // Registered before the compilation starts, so a raise from deep inside it still runs the
    // callback during the unwinding.
    nlr_push_jump_callback(&clear_tree.callback, nlr_call_function_1);
    ov_obj_t error;
    ov_raw_code_t *rc = compile_module(parse_tree, source_file, is_repl, context, inspector, &error);
    // true also runs the callback, so the tree is cleared here on the normal path. The recorded
    // error is raised after that, when the callback is no longer registered and cannot run a
    // second time.
    nlr_pop_jump_callback(true);
    if (error != OV_OBJ_NULL) {
        ov_raise_o(error);
    }
    return rc;
}

ov_obj_t ov_compile(ov_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    nlr_jump_callback_node_call_function_1_t clear_tree = {{nullptr, nullptr}, compile_clear_parse_tree, parse_tree};
    // Comes before the allocation below, which can itself raise.
    nlr_push_jump_callback(&clear_tree.callback, nlr_call_function_1);

    ov_module_context_t *context = m_new0(ov_module_context_t, 1);
    context->module.base.type = &ov_type_module;
    // The module context is built around the caller's current globals, so the compiled code reads
    // and writes the names of the running module.
    context->module.globals = OV_STATE_THREAD(dict_globals);

    ov_obj_t error;
    ov_raw_code_t *rc = compile_module(parse_tree, source_file, is_repl, context, nullptr, &error);
    nlr_pop_jump_callback(true);
    // compile_module sets error whenever it returns, to OV_OBJ_NULL on success, so the test is
    // valid on both outcomes; rc is null when an error is set.
    if (error != OV_OBJ_NULL) {
        ov_raise_o(error);
    }
    // The one place where a function object is made from the result.
    return ov_make_function_from_proto_fun(rc, context, nullptr);
}

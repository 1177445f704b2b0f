// py/vm.cpp: the bytecode interpreter.
//
// One call runs one activation until it returns, yields or lets an exception
// escape. Dispatch goes through a 256-entry table of label addresses built from
// the opcode list in py/bc0.h; operands are decoded inline. The instruction
// pointer, the stack pointer and the locals base live in registers; the frame's
// `ip` is written at the start of every instruction that can raise, so that
// the exception path knows which instruction failed.
//
// Exceptions land in the one handler that ov_execute_bytecode keeps around the
// dispatch loop (vm_run, a function of its own so that no handler buffer
// pessimises its registers). The handler attributes the exception to the
// failing instruction (traceback entry, the StopIteration rules of FOR_ITER
// and YIELD_FROM), drops the blocks whose handler is already running, and
// resumes at the innermost remaining handler, or returns the exception. Returns and jumps out of try/finally and with
// blocks never recurse in C: the finally code runs as a coroutine of the unwinding instruction, which leaves a marker
// on the value stack (-1: a return, the return value below it; n >= 0: a jump with n blocks still to leave, its
// destination below) for END_FINALLY or WITH_CLEANUP to resume from.
#include "py/vm.h"

#include "py/bc.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovstate.h"
#include "supervisor/background_callback.h"

namespace {

// What the dispatch loop shares with the exception path of its frame.
struct vm_ctl_t {
    ov_exc_stack_t *exc_sp;  // the top entry; one below the stack when empty
    ov_obj_t inject_exc;     // to be thrown in at the suspension point, or null
};

inline constexpr uintptr_t exc_flag_finally = 2;

inline ov_obj_t *exc_val_sp(const ov_exc_stack_t *e) {
    return reinterpret_cast<ov_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~uintptr_t(3));
}
inline bool exc_is_finally(const ov_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & exc_flag_finally) != 0;
}
inline ov_obj_t *exc_tag_val_sp(ov_obj_t *sp, bool is_finally) {
    return reinterpret_cast<ov_obj_t *>(reinterpret_cast<uintptr_t>(sp) | (is_finally ? exc_flag_finally : 0));
}

// The exception the innermost running handler is handling, or null.
ov_obj_t exc_handled(const ov_exc_stack_t *exc_sp, const ov_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != nullptr) {
            return ov_obj_from_ptr(exc_sp->prev_exc);
        }
    }
    return OV_OBJ_NULL;
}

// Links the exception being handled as the context of a new one. A raise
// statement replaces an earlier context (cutting the chain where it would
// come back to exc, so that no cycle forms); an exception passing through a
// frame keeps the one it got where it was raised.
void exc_set_context(ov_obj_t exc, ov_obj_t context, bool replace) {
    if (context == OV_OBJ_NULL || context == exc) {
        return;
    }
    ov_obj_exception_t *e = ov_obj_exception_get_native(exc);
    if (e->context != nullptr && !replace) {
        return;
    }
    ov_obj_exception_t *link = ov_obj_exception_get_native(context);
    // Bounded, in case a chain built by assignment loops without exc.
    for (size_t depth = 0; depth < 64 && link->context != nullptr; ++depth) {
        ov_obj_t next = ov_obj_from_ptr(link->context);
        if (next == exc) {
            link->context = nullptr;
            break;
        }
        link = ov_obj_exception_get_native(next);
    }
    e->context = ov_obj_to_ptr<ov_obj_exception_t>(context);
}

void add_traceback(ov_obj_t exc, const ov_obj_fun_bc_t *fun_bc, const uint8_t *ip) {
    const qstr_short_t *qstr_table = fun_bc->context->constants.qstr_table;
    size_t line = ov_bc_source_line_of(fun_bc->bytecode, ip);
    ov_obj_exception_add_traceback(exc, qstr_table[0], line, ov_obj_fun_get_name(ov_obj_from_ptr(fun_bc)));
}

[[noreturn, gnu::cold]] void raise_unbound_local() {
    ov_raise_msg(&ov_type_NameError, OV_ERROR_TEXT("local variable referenced before assignment"));
}

// The second half of a check point: a keyboard interrupt or reload request
// stored by an interrupt handler is taken here and raised.
[[gnu::cold, gnu::noinline]] void take_pending_exception() {
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

// A map lookup that first tries the slot the shared lookup cache remembers
// for the key (the map's own first step, inline), then the map. The cached
// byte may come from a larger table, so it is reduced as the map reduces it.
inline ov_map_elem_t *map_lookup_cached(ov_map_t *map, ov_obj_t key) {
    size_t pos = OV_STATE_VM(map_lookup_cache)[(ov_obj_word(key) >> 2) % OV_MAP_LOOKUP_CACHE_SIZE];
    if (map->alloc != 0 && map->table[pos % map->alloc].key == key) {
        return &map->table[pos % map->alloc];
    }
    return ov_map_lookup(map, key, OV_MAP_LOOKUP);
}

inline bool fast_is_true(ov_obj_t o) {
    if (o == ov_const_true) {
        return true;
    }
    if (o == ov_const_false || o == ov_const_none) {
        return false;
    }
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o) != 0;
    }
    return ov_obj_is_true(o);
}

}  // namespace

// Runs the frame from code_state->ip and ->sp. Exceptions leave by a
// non-local exit to ov_execute_bytecode, which holds the handler: keeping the
// handler out of this function keeps ip and sp in registers.
[[gnu::noinline]] static ov_vm_return_kind_t vm_run(ov_code_state_t *code_state, vm_ctl_t *ctl) {
#define OV_VM_ENTRY(name, value, count, arg, extra, stack) OV_BC_REPEAT(count, &&entry_##name)
#define OV_VM_NO_ENTRY(value, count) OV_BC_REPEAT(count, &&entry_invalid)
    static const void *const entry_table[] = {OV_BC_OPCODE_LIST(OV_VM_ENTRY, OV_VM_NO_ENTRY)};
#undef OV_VM_ENTRY
#undef OV_VM_NO_ENTRY
    static_assert(sizeof(entry_table) / sizeof(entry_table[0]) == 256);

#define DISPATCH() goto *entry_table[*ip]
#define MARK_EXC_IP() (code_state->ip = ip)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT                         \
    ov_uint_t unum = 0;                     \
    do {                                    \
        unum = (unum << 7) | (*ip & 0x7fu); \
    } while ((*ip++ & 0x80u) != 0)
#define DECODE_QSTR \
    DECODE_UINT;    \
    const qstr qst = qstr_table[unum]
#define DECODE_SLABEL const ov_int_t slab = ov_bc_decode_jump(&ip, true)
#define DECODE_ULABEL const ov_int_t ulab = ov_bc_decode_jump(&ip, false)
// After jumps, returns from calls and unwinds: background work runs, and a
// pending exception is raised at the instruction just marked.
#define CHECK_POINT()                                               \
    do {                                                            \
        background_callback_run_all();                              \
        if (OV_STATE_THREAD(ov_pending_exception) != OV_OBJ_NULL) { \
            take_pending_exception();                               \
        }                                                           \
    } while (0)

    ov_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);
    ov_obj_fun_bc_t *const fun_bc = code_state->fun_bc;
    const qstr_short_t *const qstr_table = fun_bc->context->constants.qstr_table;
    ov_obj_t *const obj_table = fun_bc->context->constants.obj_table;
    const uint8_t *ip = code_state->ip;
    ov_obj_t *sp = code_state->sp;
    // The blocks an unwind jump has still to leave (bit 7: and a loop's iterator).
    ov_uint_t unwind_count = 0;

    if (ctl->inject_exc != OV_OBJ_NULL && *ip != OV_BC_YIELD_FROM) {
        // Thrown in at the point of suspension; a YIELD_FROM passes it on.
        ov_obj_t exc = ctl->inject_exc;
        ctl->inject_exc = OV_OBJ_NULL;
        MARK_EXC_IP();
        ov_raise_o(ov_make_raise_obj(exc));
    }
    DISPATCH();

    // ---- constants ----

entry_LOAD_CONST_FALSE:
    PUSH(ov_const_false);
    ++ip;
    DISPATCH();

entry_LOAD_CONST_NONE:
    PUSH(ov_const_none);
    ++ip;
    DISPATCH();

entry_LOAD_CONST_TRUE:
    PUSH(ov_const_true);
    ++ip;
    DISPATCH();

entry_LOAD_NULL:
    PUSH(OV_OBJ_NULL);
    ++ip;
    DISPATCH();

entry_LOAD_CONST_SMALL_INT_MULTI:
    PUSH(ov_obj_new_small_int(ov_int_t(*ip) - 0x80));
    ++ip;
    DISPATCH();

entry_LOAD_CONST_SMALL_INT : {
    ++ip;
    PUSH(ov_obj_new_small_int(ov_bc_decode_sint(&ip)));
    DISPATCH();
}

entry_LOAD_CONST_STRING : {
    ++ip;
    DECODE_QSTR;
    PUSH(ov_obj_new_qstr(qst));
    DISPATCH();
}

entry_LOAD_CONST_OBJ : {
    ++ip;
    DECODE_UINT;
    PUSH(obj_table[unum]);
    DISPATCH();
}

    // ---- locals and cells ----

entry_LOAD_FAST_MULTI : {
    ov_obj_t obj = fastn[-ov_int_t(*ip - OV_BC_LOAD_FAST_MULTI)];
    if (obj == OV_OBJ_NULL) {
        MARK_EXC_IP();
        raise_unbound_local();
    }
    PUSH(obj);
    ++ip;
    DISPATCH();
}

entry_STORE_FAST_MULTI:
    fastn[-ov_int_t(*ip - OV_BC_STORE_FAST_MULTI)] = POP();
    ++ip;
    DISPATCH();

entry_LOAD_FAST_N : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t obj = fastn[-ov_int_t(unum)];
    if (obj == OV_OBJ_NULL) {
        raise_unbound_local();
    }
    PUSH(obj);
    DISPATCH();
}

entry_STORE_FAST_N : {
    ++ip;
    DECODE_UINT;
    fastn[-ov_int_t(unum)] = POP();
    DISPATCH();
}

entry_DELETE_FAST : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    if (fastn[-ov_int_t(unum)] == OV_OBJ_NULL) {
        raise_unbound_local();
    }
    fastn[-ov_int_t(unum)] = OV_OBJ_NULL;
    DISPATCH();
}

entry_LOAD_DEREF : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t obj = ov_obj_cell_get(fastn[-ov_int_t(unum)]);
    if (obj == OV_OBJ_NULL) {
        raise_unbound_local();
    }
    PUSH(obj);
    DISPATCH();
}

entry_STORE_DEREF : {
    ++ip;
    DECODE_UINT;
    ov_obj_cell_set(fastn[-ov_int_t(unum)], POP());
    DISPATCH();
}

entry_DELETE_DEREF : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t cell = fastn[-ov_int_t(unum)];
    if (ov_obj_cell_get(cell) == OV_OBJ_NULL) {
        raise_unbound_local();
    }
    ov_obj_cell_set(cell, OV_OBJ_NULL);
    DISPATCH();
}

    // ---- names ----

entry_LOAD_NAME : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    PUSH(ov_load_name(qst));
    DISPATCH();
}

entry_LOAD_GLOBAL : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    // Globals first, inline; built-ins and the error through the runtime.
    ov_map_elem_t *elem = map_lookup_cached(&OV_STATE_THREAD(dict_globals)->map, ov_obj_new_qstr(qst));
    PUSH(elem != nullptr ? elem->value : ov_load_global(qst));
    DISPATCH();
}

entry_STORE_NAME : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_store_name(qst, POP());
    DISPATCH();
}

entry_STORE_GLOBAL : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_store_global(qst, POP());
    DISPATCH();
}

entry_DELETE_NAME : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_delete_name(qst);
    DISPATCH();
}

entry_DELETE_GLOBAL : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_delete_global(qst);
    DISPATCH();
}

    // ---- attributes and subscripts ----

entry_LOAD_ATTR : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_obj_t obj = TOP();
    if (ov_obj_is_obj(obj) && ov_obj_is_instance_type(ov_obj_to_ptr<ov_obj_base_t>(obj)->type)) {
        // An instance's own attribute is used as it is, never bound.
        ov_map_elem_t *elem = map_lookup_cached(&ov_obj_to_ptr<ov_obj_instance_t>(obj)->members, ov_obj_new_qstr(qst));
        if (elem != nullptr) {
            SET_TOP(elem->value);
            DISPATCH();
        }
    }
    SET_TOP(ov_load_attr(obj, qst));
    DISPATCH();
}

entry_LOAD_METHOD : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_load_method(TOP(), qst, sp);
    ++sp;
    DISPATCH();
}

entry_LOAD_SUPER_METHOD : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    // (super, class, self) become (method, self).
    ov_obj_t *dest = sp - 2;
    ov_load_super_method(qst, dest);
    sp = dest + 1;
    DISPATCH();
}

entry_STORE_ATTR : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_store_attr(sp[0], qst, sp[-1]);
    sp -= 2;
    DISPATCH();
}

entry_LOAD_SUBSCR : {
    MARK_EXC_IP();
    ++ip;
    ov_obj_t index = POP();
    SET_TOP(ov_obj_subscr(TOP(), index, OV_OBJ_SENTINEL));
    DISPATCH();
}

entry_STORE_SUBSCR : {
    MARK_EXC_IP();
    ++ip;
    // (value, obj, index); a null value deletes.
    ov_obj_subscr(sp[-1], sp[0], sp[-2]);
    sp -= 3;
    DISPATCH();
}

    // ---- containers ----

entry_BUILD_TUPLE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    sp = sp - ov_int_t(unum) + 1;
    SET_TOP(ov_obj_new_tuple(unum, sp));
    DISPATCH();
}

entry_BUILD_LIST : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    sp = sp - ov_int_t(unum) + 1;
    SET_TOP(ov_obj_new_list(unum, sp));
    DISPATCH();
}

entry_BUILD_SET : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    sp = sp - ov_int_t(unum) + 1;
    SET_TOP(ov_obj_new_set(unum, sp));
    DISPATCH();
}

entry_BUILD_MAP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    PUSH(ov_obj_new_dict(unum));
    DISPATCH();
}

entry_STORE_MAP : {
    MARK_EXC_IP();
    ++ip;
    ov_obj_t key = POP();
    ov_obj_t value = POP();
    ov_obj_dict_store(TOP(), key, value);
    DISPATCH();
}

entry_BUILD_SLICE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t step = unum == 3 ? POP() : ov_const_none;
    ov_obj_t stop = POP();
    ov_obj_t start = TOP();
    if (*ip == OV_BC_LOAD_SUBSCR || *ip == OV_BC_STORE_SUBSCR) {
        // Subscripted at once: a type that does not keep the slice
        // gets a temporary one, and no heap is used.
        ov_obj_t obj = sp[-1];
        if ((ov_obj_get_type(obj)->flags & OV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE) != 0) {
            ov_obj_slice_t slice = {{&ov_type_slice}, start, stop, step};
            ov_obj_t slice_obj = ov_obj_from_ptr(&slice);
            if (*ip == OV_BC_LOAD_SUBSCR) {
                --sp;
                SET_TOP(ov_obj_subscr(obj, slice_obj, OV_OBJ_SENTINEL));
            } else {
                ov_obj_subscr(obj, slice_obj, sp[-2]);
                sp -= 3;
            }
            ++ip;
            DISPATCH();
        }
    }
    SET_TOP(ov_obj_new_slice(start, stop, step));
    DISPATCH();
}

entry_STORE_COMP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t collection = sp[-ov_int_t(unum >> 2)];
    switch (unum & 3) {
        case 0:
            ov_obj_list_append(collection, sp[0]);
            sp -= 1;
            break;
        case 1:
            ov_obj_dict_store(collection, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            ov_obj_set_store(collection, sp[0]);
            sp -= 1;
            break;
    }
    DISPATCH();
}

entry_UNPACK_SEQUENCE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t seq = POP();
    ov_unpack_sequence(seq, unum, sp + 1);
    sp += unum;
    DISPATCH();
}

entry_UNPACK_EX : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t seq = POP();
    ov_unpack_ex(seq, unum, sp + 1);
    sp += (unum & 0xff) + ((unum >> 8) & 0xff) + 1;
    DISPATCH();
}

    // ---- functions and calls ----

entry_MAKE_FUNCTION : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    PUSH(ov_make_function_from_proto_fun(fun_bc->child_table[unum], fun_bc->context, nullptr));
    DISPATCH();
}

entry_MAKE_FUNCTION_DEFARGS : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    ov_obj_t *def_args = sp - 1;
    ov_obj_t fun = ov_make_function_from_proto_fun(fun_bc->child_table[unum], fun_bc->context, def_args);
    sp = def_args;
    SET_TOP(fun);
    DISPATCH();
}

entry_MAKE_CLOSURE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    size_t n_closed = *ip++;
    ov_obj_t *cells = sp - ov_int_t(n_closed) + 1;
    ov_obj_t fun = ov_make_closure_from_proto_fun(fun_bc->child_table[unum], fun_bc->context, n_closed, cells);
    sp = cells;
    SET_TOP(fun);
    DISPATCH();
}

entry_MAKE_CLOSURE_DEFARGS : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    size_t n_closed = *ip++;
    ov_obj_t *args = sp - ov_int_t(n_closed) - 1;
    ov_obj_t fun = ov_make_closure_from_proto_fun(fun_bc->child_table[unum], fun_bc->context, 0x100 | n_closed, args);
    sp = args;
    SET_TOP(fun);
    DISPATCH();
}

entry_CALL_FUNCTION : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    size_t n_pos = unum & 0xff;
    size_t n_kw = (unum >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw;
    ov_obj_t fun = TOP();
    SET_TOP(ov_obj_is_type(fun, &ov_type_fun_bc) ? ov_obj_fun_bc_call(fun, n_pos, n_kw, sp + 1)
                                                 : ov_call_function_n_kw(fun, n_pos, n_kw, sp + 1));
    DISPATCH();
}

entry_CALL_FUNCTION_VAR_KW : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
    SET_TOP(ov_call_method_n_kw_var(false, unum, sp));
    DISPATCH();
}

entry_CALL_METHOD : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    size_t n_pos = unum & 0xff;
    size_t n_kw = (unum >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw + 1;
    // (function, self or null, arguments): self becomes the first argument.
    size_t adjust = sp[1] == OV_OBJ_NULL ? 0 : 1;
    ov_obj_t fun = sp[0];
    const ov_obj_t *args = sp + 2 - adjust;
    SET_TOP(ov_obj_is_type(fun, &ov_type_fun_bc) ? ov_obj_fun_bc_call(fun, n_pos + adjust, n_kw, args)
                                                 : ov_call_function_n_kw(fun, n_pos + adjust, n_kw, args));
    CHECK_POINT();
    DISPATCH();
}

entry_CALL_METHOD_VAR_KW : {
    MARK_EXC_IP();
    ++ip;
    DECODE_UINT;
    sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
    SET_TOP(ov_call_method_n_kw_var(true, unum, sp));
    DISPATCH();
}

entry_LOAD_BUILD_CLASS:
    MARK_EXC_IP();
    ++ip;
    PUSH(ov_load_build_class());
    DISPATCH();

    // ---- stack shuffles ----

entry_POP_TOP:
    --sp;
    ++ip;
    DISPATCH();

entry_DUP_TOP:
    sp[1] = sp[0];
    ++sp;
    ++ip;
    DISPATCH();

entry_DUP_TOP_TWO:
    sp[1] = sp[-1];
    sp[2] = sp[0];
    sp += 2;
    ++ip;
    DISPATCH();

entry_ROT_TWO : {
    ov_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = top;
    ++ip;
    DISPATCH();
}

entry_ROT_THREE : {
    ov_obj_t top = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = top;
    ++ip;
    DISPATCH();
}

    // ---- jumps ----

entry_JUMP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_SLABEL;
    ip += slab;
    CHECK_POINT();
    DISPATCH();
}

entry_POP_JUMP_IF_TRUE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_SLABEL;
    if (fast_is_true(POP())) {
        ip += slab;
    }
    CHECK_POINT();
    DISPATCH();
}

entry_POP_JUMP_IF_FALSE : {
    MARK_EXC_IP();
    ++ip;
    DECODE_SLABEL;
    if (!fast_is_true(POP())) {
        ip += slab;
    }
    CHECK_POINT();
    DISPATCH();
}

entry_JUMP_IF_TRUE_OR_POP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_ULABEL;
    if (fast_is_true(TOP())) {
        ip += ulab;
    } else {
        --sp;
    }
    CHECK_POINT();
    DISPATCH();
}

entry_JUMP_IF_FALSE_OR_POP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_ULABEL;
    if (!fast_is_true(TOP())) {
        ip += ulab;
    } else {
        --sp;
    }
    CHECK_POINT();
    DISPATCH();
}

    // ---- operators ----

entry_UNARY_OP_MULTI:
    MARK_EXC_IP();
    SET_TOP(ov_unary_op(ov_unary_op_t(*ip - OV_BC_UNARY_OP_MULTI), TOP()));
    ++ip;
    DISPATCH();

entry_BINARY_OP_MULTI : {
    ov_obj_t rhs = sp[0];
    ov_obj_t lhs = sp[-1];
    const ov_binary_op_t op = ov_binary_op_t(*ip - OV_BC_BINARY_OP_MULTI);
    if ((ov_obj_word(lhs) & ov_obj_word(rhs) & 1) != 0) {
        // Both small ints: the words are 2a+1 and 2b+1, so sums,
        // differences and comparisons work on the words directly.
        const int32_t a = int32_t(ov_obj_word(lhs));
        const int32_t b = int32_t(ov_obj_word(rhs));
        int32_t r;
        switch (op) {
            case OV_BINARY_OP_ADD:
            case OV_BINARY_OP_INPLACE_ADD:
                if (!__builtin_add_overflow(a, b - 1, &r)) {
                    --sp;
                    SET_TOP(ov_obj_from_word(uint32_t(r)));
                    ++ip;
                    DISPATCH();
                }
                break;
            case OV_BINARY_OP_SUBTRACT:
            case OV_BINARY_OP_INPLACE_SUBTRACT:
                if (!__builtin_sub_overflow(a, b - 1, &r)) {
                    --sp;
                    SET_TOP(ov_obj_from_word(uint32_t(r)));
                    ++ip;
                    DISPATCH();
                }
                break;
            case OV_BINARY_OP_AND:
            case OV_BINARY_OP_INPLACE_AND:
                --sp;
                SET_TOP(ov_obj_from_word(uint32_t(a & b)));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_OR:
            case OV_BINARY_OP_INPLACE_OR:
                --sp;
                SET_TOP(ov_obj_from_word(uint32_t(a | b)));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_XOR:
            case OV_BINARY_OP_INPLACE_XOR:
                --sp;
                SET_TOP(ov_obj_from_word(uint32_t(a ^ b) | 1u));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_LESS:
                --sp;
                SET_TOP(ov_obj_new_bool(a < b));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_MORE:
                --sp;
                SET_TOP(ov_obj_new_bool(a > b));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_LESS_EQUAL:
                --sp;
                SET_TOP(ov_obj_new_bool(a <= b));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_MORE_EQUAL:
                --sp;
                SET_TOP(ov_obj_new_bool(a >= b));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_EQUAL:
            case OV_BINARY_OP_IS:
                --sp;
                SET_TOP(ov_obj_new_bool(a == b));
                ++ip;
                DISPATCH();
            case OV_BINARY_OP_NOT_EQUAL:
                --sp;
                SET_TOP(ov_obj_new_bool(a != b));
                ++ip;
                DISPATCH();
            default:
                break;
        }
    }
    MARK_EXC_IP();
    --sp;
    SET_TOP(ov_binary_op(op, lhs, rhs));
    ++ip;
    DISPATCH();
}

    // ---- iteration ----

entry_GET_ITER:
    MARK_EXC_IP();
    SET_TOP(ov_getiter(TOP(), nullptr));
    ++ip;
    DISPATCH();

entry_GET_ITER_STACK : {
    MARK_EXC_IP();
    // The four slots from TOP up hold the iterator, or null and a heap iterator.
    ov_obj_t obj = TOP();
    auto *iter_buf = reinterpret_cast<ov_obj_iter_buf_t *>(sp);
    ov_obj_t iter = ov_getiter(obj, iter_buf);
    if (iter != ov_obj_from_ptr(iter_buf)) {
        sp[0] = OV_OBJ_NULL;
        sp[1] = iter;
    }
    sp += OV_OBJ_ITER_BUF_NSLOTS - 1;
    ++ip;
    DISPATCH();
}

entry_FOR_ITER : {
    MARK_EXC_IP();
    ++ip;
    DECODE_ULABEL;
    // For the StopIteration rule of the exception path.
    code_state->sp = sp;
    ov_obj_t *record = sp - (OV_OBJ_ITER_BUF_NSLOTS - 1);
    ov_obj_t iter = record[0] == OV_OBJ_NULL ? record[1] : ov_obj_from_ptr(record);
    ov_obj_t value = ov_iternext_allow_raise(iter);
    if (value == OV_OBJ_STOP_ITERATION) {
        sp = record - 1;
        ip += ulab;
    } else {
        PUSH(value);
    }
    DISPATCH();
}

    // ---- imports ----

entry_IMPORT_NAME : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_obj_t fromlist = POP();
    SET_TOP(ov_import_name(qst, fromlist, TOP()));
    DISPATCH();
}

entry_IMPORT_FROM : {
    MARK_EXC_IP();
    ++ip;
    DECODE_QSTR;
    ov_obj_t obj = ov_import_from(TOP(), qst);
    PUSH(obj);
    DISPATCH();
}

entry_IMPORT_STAR:
    MARK_EXC_IP();
    ++ip;
    ov_import_all(POP());
    DISPATCH();

    // ---- blocks ----

entry_SETUP_EXCEPT:
entry_SETUP_FINALLY : {
    const bool is_finally = *ip == OV_BC_SETUP_FINALLY;
    ++ip;
    DECODE_ULABEL;
    ov_exc_stack_t *e = ctl->exc_sp + 1;
    e->handler = ip + ulab;
    e->val_sp = exc_tag_val_sp(sp, is_finally);
    e->prev_exc = nullptr;
    ctl->exc_sp = e;
    DISPATCH();
}

entry_SETUP_WITH : {
    MARK_EXC_IP();
    ++ip;
    DECODE_ULABEL;
    ov_obj_t manager = TOP();
    // __exit__ replaces the manager as a method pair; the block's
    // stack level is the pair's upper slot.
    ov_load_method(manager, OV_QSTR___exit__, sp);
    ++sp;
    ov_obj_t enter[2];
    ov_load_method(manager, OV_QSTR___enter__, enter);
    ov_obj_t entered = ov_call_method_n_kw(0, 0, enter);
    ov_exc_stack_t *e = ctl->exc_sp + 1;
    e->handler = ip + ulab;
    e->val_sp = exc_tag_val_sp(sp, true);
    e->prev_exc = nullptr;
    ctl->exc_sp = e;
    PUSH(entered);
    DISPATCH();
}

entry_POP_EXCEPT_JUMP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_ULABEL;
    ctl->exc_sp = ctl->exc_sp - 1;
    ip += ulab;
    CHECK_POINT();
    DISPATCH();
}

entry_WITH_CLEANUP : {
    MARK_EXC_IP();
    ++ip;
    // Above the __exit__ pair: None, an unwind pair, or an exception.
    ov_obj_t top = TOP();
    if (top == ov_const_none) {
        ov_obj_t args[5] = {sp[-2], sp[-1], ov_const_none, ov_const_none, ov_const_none};
        ov_call_method_n_kw(3, 0, args);
        sp -= 2;
        SET_TOP(ov_const_none);
    } else if (ov_obj_is_small_int(top)) {
        ov_obj_t args[5] = {sp[-3], sp[-2], ov_const_none, ov_const_none, ov_const_none};
        ov_call_method_n_kw(3, 0, args);
        sp[-3] = sp[-1];
        sp[-2] = sp[0];
        sp -= 2;
    } else {
        ov_obj_t args[5] = {sp[-2], sp[-1], ov_obj_from_ptr(ov_obj_get_type(top)), top, ov_const_none};
        ov_obj_t suppress = ov_call_method_n_kw(3, 0, args);
        sp -= 2;
        SET_TOP(fast_is_true(suppress) ? ov_const_none : top);
    }
    DISPATCH();
}

entry_END_FINALLY : {
    MARK_EXC_IP();
    ++ip;
    ctl->exc_sp = ctl->exc_sp - 1;
    ov_obj_t top = POP();
    if (top == ov_const_none) {
        DISPATCH();
    }
    if (ov_obj_is_small_int(top)) {
        ov_int_t marker = ov_obj_small_int_value(top);
        if (marker < 0) {
            goto unwind_return;
        }
        unwind_count = ov_uint_t(marker);
        goto unwind_jump;
    }
    // An exception goes on: no new traceback entry at END_FINALLY.
    ov_raise_o(top);
}

entry_UNWIND_JUMP : {
    MARK_EXC_IP();
    ++ip;
    DECODE_SLABEL;
    const uint8_t *dest = ip + slab;
    unwind_count = *ip;
    PUSH(ov_obj_from_ptr(dest));
}
unwind_jump:
    // Leave the remaining blocks; TOS is the destination.
    while ((unwind_count & 0x7f) != 0) {
        --unwind_count;
        ov_exc_stack_t *e = ctl->exc_sp;
        if (exc_is_finally(e)) {
            ov_obj_t dest = TOP();
            sp = exc_val_sp(e);
            PUSH(dest);
            if (e->handler > code_state->ip) {
                // Run the finally code; its END_FINALLY or
                // WITH_CLEANUP resumes this unwind.
                PUSH(ov_obj_new_small_int(ov_int_t(unwind_count)));
                ip = e->handler;
                DISPATCH();
            }
            // Jumping out of a running finally: what it was
            // handling is dropped.
        }
        ctl->exc_sp = e - 1;
    }
    ip = reinterpret_cast<const uint8_t *>(ov_obj_to_ptr(POP()));
    if ((unwind_count & 0x80) != 0) {
        // The loop left holds its 4-slot iterator.
        sp -= OV_OBJ_ITER_BUF_NSLOTS;
    }
    CHECK_POINT();
    DISPATCH();

entry_RETURN_VALUE:
    MARK_EXC_IP();
unwind_return:
    // Finally blocks still to run get control with the return value
    // and the marker -1; running ones are cancelled.
    while (ctl->exc_sp >= exc_stack) {
        ov_exc_stack_t *e = ctl->exc_sp;
        if (exc_is_finally(e)) {
            ov_obj_t ret = TOP();
            sp = exc_val_sp(e);
            PUSH(ret);
            if (e->handler > code_state->ip) {
                PUSH(ov_obj_new_small_int(-1));
                ip = e->handler;
                DISPATCH();
            }
        }
        ctl->exc_sp = e - 1;
    }
    code_state->sp = sp;
    background_callback_run_all();
    return OV_VM_RETURN_NORMAL;

    // ---- raising ----

entry_RAISE_LAST : {
    MARK_EXC_IP();
    ov_obj_t exc = exc_handled(ctl->exc_sp, exc_stack);
    if (exc == OV_OBJ_NULL) {
        // Raised by this instruction itself, so it gets the entry
        // that re-raising would leave out.
        exc = ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("no active exception to reraise"));
        add_traceback(exc, fun_bc, ip);
    }
    ov_raise_o(exc);
}

entry_RAISE_OBJ : {
    MARK_EXC_IP();
    ov_obj_t exc = ov_make_raise_obj(POP());
    exc_set_context(exc, exc_handled(ctl->exc_sp, exc_stack), true);
    ov_raise_o(exc);
}

entry_RAISE_FROM : {
    MARK_EXC_IP();
    ov_obj_t cause = POP();
    ov_obj_t exc = ov_make_raise_obj(POP());
    exc_set_context(exc, exc_handled(ctl->exc_sp, exc_stack), true);
    ov_obj_exception_t *e = ov_obj_exception_get_native(exc);
    e->cause = cause == ov_const_none ? nullptr : ov_obj_to_ptr<ov_obj_exception_t>(cause);
    e->suppress_context = true;
    ov_raise_o(exc);
}

    // ---- generators ----

entry_YIELD_VALUE:
    ++ip;
    code_state->ip = ip;
    code_state->sp = sp;
    code_state->exc_sp_idx = uint16_t(ctl->exc_sp - exc_stack + 1);
    return OV_VM_RETURN_YIELD;

entry_YIELD_FROM : {
    MARK_EXC_IP();
    // (delegate, value to send); kept for the StopIteration rule.
    code_state->sp = sp;
    ov_obj_t thrown = ctl->inject_exc;
    ctl->inject_exc = OV_OBJ_NULL;
    ov_obj_t ret_value;
    ov_vm_return_kind_t kind = thrown != OV_OBJ_NULL ? ov_resume(sp[-1], OV_OBJ_NULL, thrown, &ret_value)
                                                     : ov_resume(sp[-1], sp[0], OV_OBJ_NULL, &ret_value);
    if (kind == OV_VM_RETURN_YIELD) {
        // Yield the delegate's value; the next resumption comes back
        // to this instruction.
        SET_TOP(ret_value);
        code_state->sp = sp;
        code_state->exc_sp_idx = uint16_t(ctl->exc_sp - exc_stack + 1);
        return OV_VM_RETURN_YIELD;
    }
    --sp;
    if (kind == OV_VM_RETURN_NORMAL) {
        SET_TOP(ret_value);
        if (thrown != OV_OBJ_NULL && (ov_obj_is_exception_instance(thrown) || ov_obj_is_exception_type(thrown)) &&
            ov_obj_exception_match(thrown, &ov_type_GeneratorExit)) {
            // The delegate swallowed it, but this frame must still close.
            ov_raise_o(ov_make_raise_obj(thrown));
        }
        ++ip;
        DISPATCH();
    }
    ov_raise_o(ret_value);
}

entry_invalid:
    code_state->state[0] = ov_obj_new_exception_msg(&ov_type_NotImplementedError, OV_ERROR_TEXT("opcode"));
    return OV_VM_RETURN_EXCEPTION;
#undef DISPATCH
#undef MARK_EXC_IP
#undef PUSH
#undef POP
#undef TOP
#undef SET_TOP
#undef DECODE_UINT
#undef DECODE_QSTR
#undef DECODE_SLABEL
#undef DECODE_ULABEL
#undef CHECK_POINT
}

ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc) {
    ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);
    const ov_obj_fun_bc_t *const fun_bc = code_state->fun_bc;
    // Written by vm_run and read here after a non-local exit: it lives in
    // memory because its address is passed on.
    vm_ctl_t ctl = {exc_stack + code_state->exc_sp_idx - 1, inject_exc};

    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_vm_return_kind_t kind = vm_run(code_state, &ctl);
            nlr_pop();
            return kind;
        }

        // An exception reached this frame.
        ctl.inject_exc = OV_OBJ_NULL;
        ov_obj_t exc = ov_obj_from_ptr(nlr.ret_val);
        const uint8_t *ip = code_state->ip;

        if ((*ip == OV_BC_FOR_ITER || *ip == OV_BC_YIELD_FROM) && ov_obj_exception_match(exc, &ov_type_StopIteration)) {
            if (*ip == OV_BC_FOR_ITER) {
                // The iterator's end: leave the loop.
                const uint8_t *p = ip + 1;
                ov_int_t ulab = ov_bc_decode_jump(&p, false);
                code_state->ip = p + ulab;
                code_state->sp -= OV_OBJ_ITER_BUF_NSLOTS;
            } else {
                // The delegate returned: its value is the expression's.
                code_state->sp -= 1;
                *code_state->sp = ov_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
            }
            continue;
        }

        if (*ip != OV_BC_END_FINALLY && *ip != OV_BC_RAISE_LAST) {
            add_traceback(exc, fun_bc, ip);
        }

        // What a running handler was handling becomes the context.
        ov_obj_t context = exc_handled(ctl.exc_sp, exc_stack);
        ov_exc_stack_t *e = ctl.exc_sp;
        while (e >= exc_stack && e->handler <= ip) {
            --e;
        }
        ctl.exc_sp = e;
        if (e >= exc_stack) {
            exc_set_context(exc, context, false);
            e->prev_exc = ov_obj_to_ptr<ov_obj_base_t>(exc);
            ov_obj_t *sp = exc_val_sp(e);
            *++sp = exc;
            code_state->sp = sp;
            code_state->ip = e->handler;
            continue;
        }
        code_state->state[0] = exc;
        return OV_VM_RETURN_EXCEPTION;
    }
}

// py/objfun.cpp: bytecode functions, the function objects made from code
// units, and the built-in function wrappers.
#include "py/objfun.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/objgenerator.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/vm.h"

// ---- bytecode functions -------------------------------------------------------

qstr ov_obj_fun_get_name(ov_obj_t fun) {
    // The prelude can only be read in order: signature, then the two sizes, then the name. Each
    // decoder moves p past what it reads, so the signature and the sizes must be decoded even
    // though their values go unused here.
    const ov_obj_fun_bc_t *self = ov_obj_to_ptr<ov_obj_fun_bc_t>(fun);
    const uint8_t *p = self->bytecode;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    size_t n_info, n_cell;
    ov_bc_decode_size(&p, &n_info, &n_cell);
    // The prelude holds the name as an index into the module context's qstr table, so the same
    // bytecode gives a right name only with the context it was built for.
    return self->context->constants.qstr_table[ov_bc_decode_uint(&p)];
}

static void fun_bc_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<function %q at %p>", ov_obj_fun_get_name(self), ov_obj_to_ptr(self));
}

// Shared by functions and the generator and coroutine wrappers: only loads.
static void fun_bc_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // Only a request that arrives with a null dest[0] is answered. An attribute not known here
    // leaves it null as well, so the caller can tell that nothing was found.
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    const ov_obj_fun_bc_t *self = ov_obj_to_ptr<ov_obj_fun_bc_t>(self_in);
    if (attr == OV_QSTR___name__) {
        dest[0] = ov_obj_new_qstr(ov_obj_fun_get_name(self_in));
    } else if (attr == OV_QSTR___globals__) {
        // This is the module's own dict, not a copy, so a change made through it is seen by the
        // function.
        dest[0] = ov_obj_from_ptr(self->context->module.globals);
    }
}

// Runs a plain function to its end: the signature gives the frame size, the arguments are bound
// into the frame, and the VM runs it under the function's own globals. `args` holds the positional
// arguments first, then the keyword pairs.
ov_obj_t ov_obj_fun_bc_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_cstack_check();
    ov_obj_fun_bc_t *self = ov_obj_to_ptr<ov_obj_fun_bc_t>(self_in);
    const uint8_t *p = self->bytecode;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);

    // The frame lives on the Python frame stack for the duration of the call;
    // a raise on the way out rewinds that stack past it.
    auto *code_state =
        static_cast<ov_code_state_t *>(ov_pystack_alloc(ov_code_state_size(sig.n_state, sig.n_exc_stack)));
    // The setup call is not handed the function itself, so the frame has to name it, and its state
    // size, beforehand.
    code_state->fun_bc = self;
    code_state->n_state = uint16_t(sig.n_state);
    ov_setup_code_state_decoded(code_state, &sig, p, n_args, n_kw, args);

    // The globals are swapped only once the arguments are bound, so an error raised while binding
    // leaves the caller's globals in place. The VM reports an exception through its return kind,
    // so the restore below runs for both outcomes.
    code_state->old_globals = OV_STATE_THREAD(dict_globals);
    OV_STATE_THREAD(dict_globals) = self->context->module.globals;
    ov_vm_return_kind_t kind = ov_execute_bytecode(code_state, OV_OBJ_NULL);
    OV_STATE_THREAD(dict_globals) = code_state->old_globals;

    // A normal return leaves its value at sp, an exception is left in state[0]. Both slots are
    // inside the frame, so this read must come before the frame is freed.
    ov_obj_t result = kind == OV_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    ov_pystack_free(code_state);
    if (kind != OV_VM_RETURN_NORMAL) {
        ov_raise_o(result);
    }
    return result;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_bc, OV_QSTR_function, OV_TYPE_FLAG_BINDS_SELF, ov_slot_print(fun_bc_print),
                         ov_slot_call(ov_obj_fun_bc_call), ov_slot_attr(fun_bc_attr));

// Generator and coroutine functions: calling one makes the instance.
static ov_obj_t gen_wrap_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Both wrapper types use the plain function record with only the type pointer changed (see
    // ov_make_function_from_proto_fun), so this cast holds for either.
    ov_obj_fun_bc_t *self = ov_obj_to_ptr<ov_obj_fun_bc_t>(self_in);
    const uint8_t *p = self->bytecode;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    const ov_obj_type_t *type = self->base.type == &ov_type_coro_wrap ? &ov_type_coro_instance : &ov_type_gen_instance;
    // The frame is the last member and its stacks run on behind it. The size is therefore the
    // frame's offset plus the full frame size; adding sizeof the instance instead would count the
    // frame header twice.
    size_t n_bytes = offsetof(ov_obj_gen_instance_t, code_state) + ov_code_state_size(sig.n_state, sig.n_exc_stack);
    auto *gen = ov_obj_malloc_helper<ov_obj_gen_instance_t>(n_bytes, type, false);
    // None means idle. A null here would read as "running", and ov_obj_gen_resume would refuse the
    // first resumption.
    gen->pend_exc = ov_const_none;
    gen->code_state.fun_bc = self;
    gen->code_state.n_state = uint16_t(sig.n_state);
    // Wrong arguments are reported here, at the call, and not at the first resumption. The globals
    // stay as they are because no bytecode runs yet.
    ov_setup_code_state_decoded(&gen->code_state, &sig, p, n_args, n_kw, args);
    return ov_obj_from_ptr(gen);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_gen_wrap, OV_QSTR_generator, OV_TYPE_FLAG_BINDS_SELF, ov_slot_call(gen_wrap_call),
                         ov_slot_attr(fun_bc_attr));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_coro_wrap, OV_QSTR_coroutine, OV_TYPE_FLAG_BINDS_SELF, ov_slot_call(gen_wrap_call),
                         ov_slot_attr(fun_bc_attr));

// Places the defaults directly behind the record. With two positional defaults and a keyword dict,
// n_extra is 3: slots 0 and 1 take the tuple's items and slot 2 takes the dict.
ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const uint8_t *code, const ov_module_context_t *context,
                           ov_raw_code_t *const *child_table) {
    size_t n_def = 0;
    size_t n_extra = 0;
    ov_obj_tuple_t *def_pos = nullptr;
    if (def_args != nullptr) {
        if (def_args[0] != OV_OBJ_NULL) {
            def_pos = ov_obj_to_ptr<ov_obj_tuple_t>(def_args[0]);
            n_def = def_pos->len;
        }
        n_extra = n_def + (def_args[1] != OV_OBJ_NULL ? 1 : 0);
    }
    ov_obj_fun_bc_t *o = ov_obj_malloc_var(ov_obj_fun_bc_t, ov_obj_t, n_extra, &ov_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    // The items are copied out, so the function does not refer to the defaults tuple afterwards.
    if (def_pos != nullptr) {
        std::memcpy(o->extra_args, def_pos->items, n_def * sizeof(ov_obj_t));
    }
    if (def_args != nullptr && def_args[1] != OV_OBJ_NULL) {
        o->extra_args[n_def] = def_args[1];
    }
    return ov_obj_from_ptr(o);
}

ov_obj_t ov_make_function_from_proto_fun(ov_proto_fun_t proto_fun, const ov_module_context_t *context,
                                         const ov_obj_t *def_args) {
    assert(ov_proto_fun_is_raw_code(proto_fun));
    const ov_raw_code_t *rc = static_cast<const ov_raw_code_t *>(proto_fun);
    assert(rc->kind == OV_CODE_BYTECODE);
    ov_obj_t fun = ov_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // is_async is tested first, so a unit with both flags set becomes a coroutine function.
    // Changing the type after allocation works because the three kinds share one record layout.
    if (rc->is_async) {
        ov_obj_to_ptr<ov_obj_base_t>(fun)->type = &ov_type_coro_wrap;
    } else if (rc->is_generator) {
        ov_obj_to_ptr<ov_obj_base_t>(fun)->type = &ov_type_gen_wrap;
    }
    return fun;
}

ov_obj_t ov_make_closure_from_proto_fun(ov_proto_fun_t proto_fun, const ov_module_context_t *context,
                                        size_t n_closed_over, const ov_obj_t *args) {
    ov_obj_t fun;
    // Bit 8 of n_closed_over says that args begins with the two default entries; the low eight
    // bits count the cells. For 0x103, args[0] and args[1] are the defaults and args[2] to args[4]
    // are the three cells.
    if ((n_closed_over & 0x100) != 0) {
        fun = ov_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        fun = ov_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return ov_obj_new_closure(fun, n_closed_over & 0xff, args);
}

// ---- built-in functions -------------------------------------------------------

static ov_obj_t fun_builtin_0_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    // The record does not say which union member is set; its type does, by way of the call slot
    // chosen for it. Each fixed-arity slot checks the count before it reads args.
    ov_arg_check_num(n_args, n_kw, 0, 0, false);
    return ov_obj_to_ptr<ov_obj_fun_builtin_fixed_t>(self_in)->fun._0();
}

static ov_obj_t fun_builtin_1_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    return ov_obj_to_ptr<ov_obj_fun_builtin_fixed_t>(self_in)->fun._1(args[0]);
}

static ov_obj_t fun_builtin_2_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 2, 2, false);
    return ov_obj_to_ptr<ov_obj_fun_builtin_fixed_t>(self_in)->fun._2(args[0], args[1]);
}

static ov_obj_t fun_builtin_3_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 3, 3, false);
    return ov_obj_to_ptr<ov_obj_fun_builtin_fixed_t>(self_in)->fun._3(args[0], args[1], args[2]);
}

static ov_obj_t fun_builtin_var_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_var_t *self = ov_obj_to_ptr<ov_obj_fun_builtin_var_t>(self_in);
    ov_arg_check_num_sig(n_args, n_kw, self->sig);
    // The lowest signature bit tells which union member was filled in, so it must agree with the
    // macro that defined the object.
    if ((self->sig & 1) != 0) {
        // The keyword pairs follow the positional arguments: a fixed map over
        // them needs no copy.
        ov_map_t kw_args;
        // Each pair takes two slots: with n_args 2 and n_kw 1, the key is args[2] and its value
        // args[3]. The map itself is a local, so the callee must not keep a pointer to it.
        ov_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

inline constexpr uint16_t builtin_fun_flags = OV_TYPE_FLAG_BINDS_SELF | OV_TYPE_FLAG_BUILTIN_FUN;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_0, OV_QSTR_function, builtin_fun_flags, ov_slot_call(fun_builtin_0_call));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_1, OV_QSTR_function, builtin_fun_flags, ov_slot_call(fun_builtin_1_call));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_2, OV_QSTR_function, builtin_fun_flags, ov_slot_call(fun_builtin_2_call));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_3, OV_QSTR_function, builtin_fun_flags, ov_slot_call(fun_builtin_3_call));
OV_DEFINE_CONST_OBJ_TYPE(ov_type_fun_builtin_var, OV_QSTR_function, builtin_fun_flags,
                         ov_slot_call(fun_builtin_var_call));

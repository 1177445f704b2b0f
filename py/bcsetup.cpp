// py/bcsetup.cpp: binding the arguments of a call to a new frame.
//
// Slots, for P positional and K keyword-only parameters: 0..P-1 positional
// (a closure's cells come first and are counted in P), P..P+K-1 keyword-only,
// then the *args tuple and the **kwargs dict when the function has them. The
// positional-only call, the common case, never looks at parameter names.
#include <cstring>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vm.h"

[[noreturn]] static void raise_takes_positional(size_t n_expected, size_t n_given) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), int(n_expected),
                            int(n_given));
}

[[noreturn]] static void raise_multiple_values(ov_obj_t name) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("function got multiple values for argument '%q'"), ov_obj_qstr_value(name));
}

// Creates the cells and points ip at the first opcode; `info` is the start of
// the info section.
static void finish_setup(ov_code_state_t *code_state, ov_obj_t *fastn, const uint8_t *info, size_t n_info,
                         size_t n_cell) {
    // Captured variables live in cells; a captured parameter keeps its value.
    const uint8_t *cells = info + n_info;
    for (size_t i = 0; i < n_cell; ++i) {
        size_t slot = cells[i];
        fastn[-ov_int_t(slot)] = ov_obj_new_cell(fastn[-ov_int_t(slot)]);
    }
    code_state->ip = cells + n_cell;
}

void ov_setup_code_state(ov_code_state_t *code_state, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const uint8_t *p = code_state->fun_bc->bytecode;
    ov_bc_signature_t sig;
    ov_bc_decode_signature(&p, &sig);
    ov_setup_code_state_decoded(code_state, &sig, p, n_args, n_kw, args);
}

// Frames are a few words, so the clearing loops below stay loops: a call to
// memset costs more than the stores it saves.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void ov_setup_code_state_decoded(
    ov_code_state_t *code_state, const ov_bc_signature_t *sig_in, const uint8_t *ip, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    const ov_obj_fun_bc_t *self = code_state->fun_bc;
    const ov_bc_signature_t sig = *sig_in;
    size_t n_info, n_cell;
    ov_bc_decode_size(&ip, &n_info, &n_cell);
    const uint8_t *info = ip;

    if (n_kw == 0 && n_args == sig.n_pos_args && sig.n_kwonly_args == 0 &&
        (sig.scope_flags & (OV_SCOPE_FLAG_VARARGS | OV_SCOPE_FLAG_VARKEYWORDS)) == 0) {
        // Exactly the positional parameters: the common call.
        const size_t n_state = code_state->n_state;
        code_state->sp = &code_state->state[0] - 1;
        code_state->exc_sp_idx = 0;
        ov_obj_t *const fastn = &code_state->state[n_state - 1];
        for (size_t i = 0; i < n_state - n_args; ++i) {
            code_state->state[i] = OV_OBJ_NULL;
        }
        for (size_t i = 0; i < n_args; ++i) {
            fastn[-ov_int_t(i)] = args[i];
        }
        finish_setup(code_state, fastn, info, n_info, n_cell);
        return;
    }

    const size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    std::memset(code_state->state, 0, n_state * sizeof(ov_obj_t));
    // Local i is fastn[-i].
    ov_obj_t *const fastn = &code_state->state[n_state - 1];

    const size_t n_pos = sig.n_pos_args;
    const size_t n_kwonly = sig.n_kwonly_args;
    const size_t n_def = sig.n_def_pos_args;
    const size_t flags = sig.scope_flags;
    const size_t varargs_slot = n_pos + n_kwonly;
    const size_t varkw_slot = varargs_slot + ((flags & OV_SCOPE_FLAG_VARARGS) != 0 ? 1 : 0);
    const bool has_kw_defaults = (flags & OV_SCOPE_FLAG_DEFKWARGS) != 0;
    // The keyword pairs follow all the positional arguments given, including
    // any that go to *args.
    const ov_obj_t *const kws = args + n_args;

    if (n_args > n_pos) {
        if ((flags & OV_SCOPE_FLAG_VARARGS) == 0) {
            raise_takes_positional(n_pos, n_args);
        }
        fastn[-ov_int_t(varargs_slot)] = ov_obj_new_tuple(n_args - n_pos, args + n_pos);
        n_args = n_pos;
    } else {
        if ((flags & OV_SCOPE_FLAG_VARARGS) != 0) {
            fastn[-ov_int_t(varargs_slot)] = ov_const_empty_tuple;
        }
        if (n_kw == 0 && !has_kw_defaults) {
            if (n_args + n_def < n_pos) {
                raise_takes_positional(n_pos - n_def, n_args);
            }
            for (size_t i = n_args; i < n_pos; ++i) {
                fastn[-ov_int_t(i)] = self->extra_args[i - (n_pos - n_def)];
            }
        }
    }

    for (size_t i = 0; i < n_args; ++i) {
        fastn[-ov_int_t(i)] = args[i];
    }

    if (n_kw > 0 || has_kw_defaults) {
        const qstr_short_t *qstr_table = self->context->constants.qstr_table;
        // The parameter names start after the simple name in the info section.
        const uint8_t *arg_names = ov_bc_skip_uint(info);
        ov_obj_t dict = OV_OBJ_NULL;
        if ((flags & OV_SCOPE_FLAG_VARKEYWORDS) != 0) {
            dict = ov_obj_new_dict(n_kw);
            fastn[-ov_int_t(varkw_slot)] = dict;
        }

        for (size_t k = 0; k < n_kw; ++k) {
            ov_obj_t name = kws[2 * k];
            ov_obj_t value = kws[2 * k + 1];
            const uint8_t *p = arg_names;
            bool matched = false;
            for (size_t j = 0; j < n_pos + n_kwonly; ++j) {
                ov_obj_t param = ov_obj_new_qstr(qstr_table[ov_bc_decode_uint(&p)]);
                if (param == name) {
                    if (fastn[-ov_int_t(j)] != OV_OBJ_NULL) {
                        raise_multiple_values(name);
                    }
                    fastn[-ov_int_t(j)] = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (dict == OV_OBJ_NULL) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), ov_obj_qstr_value(name));
            }
            ov_map_elem_t *elem =
                ov_map_lookup(&ov_obj_to_ptr<ov_obj_dict_t>(dict)->map, name, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != OV_OBJ_NULL) {
                raise_multiple_values(name);
            }
            elem->value = value;
        }

        // Defaults for the trailing positional parameters not given.
        for (size_t i = n_pos - n_def; i < n_pos; ++i) {
            if (fastn[-ov_int_t(i)] == OV_OBJ_NULL) {
                fastn[-ov_int_t(i)] = self->extra_args[i - (n_pos - n_def)];
            }
        }
        for (size_t i = n_pos - n_def; i-- > 0;) {
            if (fastn[-ov_int_t(i)] == OV_OBJ_NULL) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing required positional argument #%d"), int(i));
            }
        }

        if (n_kwonly > 0) {
            const uint8_t *p = arg_names;
            for (size_t j = 0; j < n_pos; ++j) {
                p = ov_bc_skip_uint(p);
            }
            ov_obj_dict_t *kw_defaults =
                has_kw_defaults ? ov_obj_to_ptr<ov_obj_dict_t>(self->extra_args[n_def]) : nullptr;
            for (size_t j = n_pos; j < n_pos + n_kwonly; ++j) {
                ov_obj_t param = ov_obj_new_qstr(qstr_table[ov_bc_decode_uint(&p)]);
                if (fastn[-ov_int_t(j)] != OV_OBJ_NULL) {
                    continue;
                }
                ov_map_elem_t *elem =
                    kw_defaults != nullptr ? ov_map_lookup(&kw_defaults->map, param, OV_MAP_LOOKUP) : nullptr;
                if (elem == nullptr) {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing required keyword argument '%q'"),
                                            ov_obj_qstr_value(param));
                }
                fastn[-ov_int_t(j)] = elem->value;
            }
        }
    } else {
        if (n_kwonly > 0) {
            ov_raise_TypeError(OV_ERROR_TEXT("function missing keyword-only argument"));
        }
        if ((flags & OV_SCOPE_FLAG_VARKEYWORDS) != 0) {
            fastn[-ov_int_t(varkw_slot)] = ov_obj_new_dict(0);
        }
    }

    finish_setup(code_state, fastn, info, n_info, n_cell);
}

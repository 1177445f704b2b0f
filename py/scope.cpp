// py/scope.cpp: scope records and identifier lookup.
#include "py/scope.h"

#include <cassert>

#include "py/misc.h"
#include "py/parse.h"

// The fixed names of the kinds that have no name of their own, by kind.
static constexpr uint16_t scope_kind_names[] = {
    OV_QSTR__lt_module_gt_,    // SCOPE_MODULE
    OV_QSTRnull,               // SCOPE_CLASS: named by its classdef
    OV_QSTR__lt_lambda_gt_,    // SCOPE_LAMBDA
    OV_QSTR__lt_listcomp_gt_,  // SCOPE_LIST_COMP
    OV_QSTR__lt_dictcomp_gt_,  // SCOPE_DICT_COMP
    OV_QSTR__lt_setcomp_gt_,   // SCOPE_SET_COMP
    OV_QSTR__lt_genexpr_gt_,   // SCOPE_GEN_EXPR
    OV_QSTRnull,               // SCOPE_FUNCTION: named by its funcdef
};
static_assert(sizeof(scope_kind_names) / sizeof(scope_kind_names[0]) == SCOPE_FUNCTION + 1);

scope_t *scope_new(scope_kind_t kind, uintptr_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = ov_emit_glue_new_raw_code();
    if (kind == SCOPE_CLASS || kind == SCOPE_FUNCTION) {
        const ov_parse_node_struct_t *pns = ov_parse_node_to_struct(pn);
        assert(ov_parse_node_is_id(pns->nodes[0]));
        scope->simple_name = uint16_t(ov_parse_node_leaf_arg(pns->nodes[0]));
    } else {
        scope->simple_name = scope_kind_names[kind];
    }
    scope->emit_options = emit_options;
    scope->id_info_alloc = uint16_t(ov_cfg_alloc_scope_id_init);
    scope->id_info = m_new(id_info_t, ov_cfg_alloc_scope_id_init);
    return scope;
}

void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        size_t new_alloc = size_t(scope->id_info_alloc) + ov_cfg_alloc_scope_id_inc;
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = uint16_t(new_alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// The name is taken from an enclosing scope: every scope on the way that does
// not know it yet passes it on as free, up to the one that binds it (which
// keeps it in a cell) or already passes it on.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent;; s = s->parent) {
        assert(s != nullptr && s->parent != nullptr);  // never the module
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED);
        if (id->kind == ID_INFO_KIND_UNDECIDED) {
            id->kind = ID_INFO_KIND_FREE;
            continue;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        } else {
            assert(id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE);
        }
        return;
    }
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        const id_info_t *id2 = scope_find(s, id->qst);
        if (id2 != nullptr) {
            if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
                id->kind = ID_INFO_KIND_FREE;
                scope_close_over_in_parents(scope, id->qst);
            }
            return;
        }
    }
}

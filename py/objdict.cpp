// py/objdict.cpp: dicts, thin wrappers around a hash map.
// A dict in read-only memory has a fixed map; every store into one is refused.
#include "py/objdict.h"

#include "py/ovprint.h"
#include "py/runtime.h"

void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &ov_type_dict;
    ov_map_init(&dict->map, n_args);
}

ov_obj_t ov_obj_new_dict(size_t n_args) {
    ov_obj_dict_t *d = ov_obj_malloc(ov_obj_dict_t, &ov_type_dict);
    d->map = {};
    ov_obj_dict_init(d, n_args);
    return ov_obj_from_ptr(d);
}

static ov_map_t *dict_map_for_store(ov_obj_t self) {
    ov_map_t *map = &ov_obj_to_ptr<ov_obj_dict_t>(self)->map;
    if (map->is_fixed) {
        ov_raise_msg(&ov_type_TypeError, nullptr);
    }
    return map;
}

ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value) {
    ov_map_lookup(dict_map_for_store(self), key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key) {
    ov_map_elem_t *e = ov_map_lookup(&ov_obj_to_ptr<ov_obj_dict_t>(self)->map, key, OV_MAP_LOOKUP);
    return e != nullptr ? e->value : OV_OBJ_NULL;
}

static void dict_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_dict_t *d = ov_obj_to_ptr<const ov_obj_dict_t>(self);
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    bool json = kind == PRINT_JSON;
    if (json) {
        const ov_print_ext_t *ext = reinterpret_cast<const ov_print_ext_t *>(print);
        item_sep = ext->item_separator;
        key_sep = ext->key_separator;
    } else {
        kind = PRINT_REPR;
    }
    bool wrapped = !json && d->base.type != &ov_type_dict;
    if (wrapped) {
        ov_printf(print, "%q(", qstr(d->base.type->name));
    }
    ov_print_str(print, "{");
    bool first = true;
    for (size_t pos = 0; pos < d->map.alloc; ++pos) {
        if (!ov_map_slot_is_filled(&d->map, pos)) {
            continue;
        }
        if (!first) {
            ov_print_str(print, item_sep);
        }
        first = false;
        ov_obj_t key = d->map.table[pos].key;
        // JSON object keys are strings: other keys are quoted.
        bool quote_key = json && !ov_obj_is_str_or_bytes(key);
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_obj_print_helper(print, key, kind);
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_print_str(print, key_sep);
        ov_obj_print_helper(print, d->map.table[pos].value, kind);
    }
    ov_print_str(print, "}");
    if (wrapped) {
        ov_print_str(print, ")");
    }
}

static ov_obj_t dict_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_dict_t *d = ov_obj_to_ptr<const ov_obj_dict_t>(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(d->map.used != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(d->map.used));
        default:
            return OV_OBJ_NULL;
    }
}

static ov_obj_t dict_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value == OV_OBJ_SENTINEL) {
        ov_obj_t v = ov_obj_dict_get(self, index);
        if (v == OV_OBJ_NULL) {
            ov_raise_type_arg(&ov_type_KeyError, index);
        }
        return v;
    }
    if (value == OV_OBJ_NULL) {
        if (ov_map_lookup(dict_map_for_store(self), index, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            ov_raise_type_arg(&ov_type_KeyError, index);
        }
    } else {
        ov_obj_dict_store(self, index, value);
    }
    return ov_const_none;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_dict, OV_QSTR_dict, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(dict_print),
                         ov_slot_unary_op(dict_unary_op), ov_slot_subscr(dict_subscr));

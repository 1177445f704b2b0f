// py/objlist.cpp: lists, growable arrays of words. The item array is a
// separate heap block of `alloc` words; unused entries are kept zero so that
// the collector does not keep removed items alive.
#include "py/objlist.h"

#include <cstring>

#include "py/ovprint.h"
#include "py/runtime.h"

static constexpr size_t LIST_MIN_ALLOC = 4;

ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items) {
    ov_obj_list_t *l = ov_obj_malloc(ov_obj_list_t, &ov_type_list);
    l->alloc = 0;
    l->len = 0;
    l->items = nullptr;
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    l->items = m_new0(ov_obj_t, alloc);
    l->alloc = alloc;
    l->len = n;
    if (items != nullptr) {
        std::memcpy(l->items, items, n * sizeof(ov_obj_t));
    }
    return ov_obj_from_ptr(l);
}

void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items) {
    ov_obj_list_t *l = ov_obj_to_ptr<ov_obj_list_t>(self);
    *len = l->len;
    *items = l->items;
}

ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t arg) {
    ov_obj_list_t *l = ov_obj_to_ptr<ov_obj_list_t>(self);
    if (l->len >= l->alloc) {
        size_t alloc = l->alloc * 2;
        l->items = m_renew(ov_obj_t, l->items, l->alloc, alloc);
        std::memset(l->items + l->alloc, 0, (alloc - l->alloc) * sizeof(ov_obj_t));
        l->alloc = alloc;
    }
    l->items[l->len++] = arg;
    return ov_const_none;
}

// Removes the item at `index`; halves the capacity when it is mostly unused.
static ov_obj_t list_pop_at(ov_obj_list_t *l, size_t index) {
    ov_obj_t item = l->items[index];
    std::memmove(l->items + index, l->items + index + 1, (l->len - index - 1) * sizeof(ov_obj_t));
    l->items[--l->len] = OV_OBJ_NULL;
    if (l->alloc > LIST_MIN_ALLOC && l->len < l->alloc / 2) {
        l->items = m_renew(ov_obj_t, l->items, l->alloc, l->alloc / 2);
        l->alloc /= 2;
    }
    return item;
}

static void list_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_list_t *l = ov_obj_to_ptr<const ov_obj_list_t>(self);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = reinterpret_cast<const ov_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    ov_print_str(print, "[");
    // Re-read the list at every step: printing an item may run code that
    // changes it.
    for (size_t i = 0; i < l->len; ++i) {
        if (i > 0) {
            ov_print_str(print, sep);
        }
        ov_obj_print_helper(print, l->items[i], kind);
    }
    ov_print_str(print, "]");
}

static ov_obj_t list_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_list_t *l = ov_obj_to_ptr<const ov_obj_list_t>(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(l->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(l->len));
        default:
            return OV_OBJ_NULL;
    }
}

// Equality with exact lists; the orderings and arithmetic join this slot
// with the runtime's generic binary operator.
static ov_obj_t list_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_OBJ_NULL;
    }
    if (!ov_obj_is_exact_type(rhs, &ov_type_list)) {
        return ov_const_false;
    }
    const ov_obj_list_t *a = ov_obj_to_ptr<const ov_obj_list_t>(lhs);
    const ov_obj_list_t *b = ov_obj_to_ptr<const ov_obj_list_t>(rhs);
    if (a->len != b->len) {
        return ov_const_false;
    }
    for (size_t i = 0; i < a->len && i < b->len; ++i) {
        if (!ov_obj_equal(a->items[i], b->items[i])) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

// Integer indices; slices come with the slice objects.
static ov_obj_t list_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *l = ov_obj_to_ptr<ov_obj_list_t>(self);
    size_t i = ov_get_index(ov_obj_get_type(self), l->len, index, false);
    if (value == OV_OBJ_SENTINEL) {
        return l->items[i];
    }
    if (value == OV_OBJ_NULL) {
        (void)list_pop_at(l, i);
    } else {
        l->items[i] = value;
    }
    return ov_const_none;
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_list, OV_QSTR_list, OV_TYPE_FLAG_PRINT_JSON, ov_slot_print(list_print),
                         ov_slot_unary_op(list_unary_op), ov_slot_binary_op(list_binary_op),
                         ov_slot_subscr(list_subscr));

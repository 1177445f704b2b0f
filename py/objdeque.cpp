// py/objdeque.cpp: collections.deque, a bounded ring buffer.
//
// `alloc` is maxlen + 1 slots so that full and empty differ: the deque is
// empty when i_get == i_put and full when i_put is one slot behind i_get.
// Vacated slots are cleared so the collector does not keep dropped items.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Items live in a fixed ring of slots between i_get and i_put, and adding or removing at either
// end moves an index instead of the items. The right end works at i_put and the left end at i_get,
// each wrapping through ring_next and ring_prev. The constructor and extend both feed
// deque_append, so its rule for a full deque, drop or raise, covers them too. Indexing and
// iteration translate positions into slots and read the live record.
extern const ov_obj_type_t ov_type_deque;

namespace {

struct ov_obj_deque_t {
    ov_obj_base_t base;
    size_t alloc;
    size_t i_get;  // the oldest item
    size_t i_put;  // the next free slot
    ov_obj_t *items;
    ov_int_t flags;  // bit 0: raise IndexError instead of dropping when full
};
static_assert(ov_record<ov_obj_deque_t>);

constexpr ov_int_t DEQUE_FLAG_CHECK_OVERFLOW = 1;

ov_obj_deque_t *native_deque(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_deque_t>(o); }

size_t ring_next(const ov_obj_deque_t *d, size_t i) { return i + 1 == d->alloc ? 0 : i + 1; }
size_t ring_prev(const ov_obj_deque_t *d, size_t i) { return i == 0 ? d->alloc - 1 : i - 1; }
// Adding alloc first keeps the unsigned subtraction from wrapping below zero: with alloc 5, i_get
// 4 and i_put 1, the length is (1 + 5 - 4) % 5 = 2.
size_t deque_len(const ov_obj_deque_t *d) { return (d->i_put + d->alloc - d->i_get) % d->alloc; }

[[noreturn]] void raise_full() { ov_raise_IndexError(OV_ERROR_TEXT("full")); }

}  // namespace

static ov_obj_t deque_append(ov_obj_t self, ov_obj_t item) {
    ov_obj_deque_t *d = native_deque(self);
    size_t next = ring_next(d, d->i_put);
    // The overflow check comes before any write, so a raise leaves the deque as it was.
    if (next == d->i_get && (d->flags & DEQUE_FLAG_CHECK_OVERFLOW) != 0) {
        raise_full();
    }
    d->items[d->i_put] = item;
    d->i_put = next;
    // The spare slot lets the item be stored before the oldest is dropped. With maxlen 2, i_get 0
    // and i_put 2, the item goes in slot 2, i_put wraps to 0, i_get moves to 1 and slot 0 is
    // cleared. With maxlen 0 the single slot is written and cleared again, so the deque stays
    // empty.
    if (d->i_put == d->i_get) {
        // Was full: the oldest item goes, and its slot is the new free one.
        d->i_get = ring_next(d, d->i_get);
        d->items[d->i_put] = OV_OBJ_NULL;
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

static ov_obj_t deque_appendleft(ov_obj_t self, ov_obj_t item) {
    ov_obj_deque_t *d = native_deque(self);
    size_t prev = ring_prev(d, d->i_get);
    // When full, the slot before the oldest item is the spare one, so i_put must step back before
    // that slot can be used.
    if (prev == d->i_put) {
        if ((d->flags & DEQUE_FLAG_CHECK_OVERFLOW) != 0) {
            raise_full();
        }
        // With one slot both indices stay 0, so going on would leave the item referenced in a slot
        // that counts as free.
        if (d->alloc == 1) {
            return ov_const_none;  // maxlen 0 keeps nothing
        }
        // Full: the newest item goes to make room.
        d->i_put = ring_prev(d, d->i_put);
        // With 3 slots, i_get 0 and i_put 2, i_put steps back to 1, slot 1 loses the newest item,
        // and the new one goes in slot 2, which becomes i_get.
        d->items[d->i_put] = OV_OBJ_NULL;
    }
    d->i_get = prev;
    d->items[prev] = item;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

static ov_obj_t deque_extend(ov_obj_t self, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(iterable, &iter_buf);
    ov_obj_t item;
    // Items go in one at a time, so if a full deque raises midway, those already added stay.
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        deque_append(self, item);
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

static ov_obj_t deque_pop(ov_obj_t self) {
    ov_obj_deque_t *d = native_deque(self);
    if (d->i_get == d->i_put) {
        ov_raise_IndexError(OV_ERROR_TEXT("empty"));
    }
    // i_put names the free slot, so the newest item is one step behind it.
    d->i_put = ring_prev(d, d->i_put);
    ov_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = OV_OBJ_NULL;
    return item;
}
static OV_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static ov_obj_t deque_popleft(ov_obj_t self) {
    ov_obj_deque_t *d = native_deque(self);
    if (d->i_get == d->i_put) {
        ov_raise_IndexError(OV_ERROR_TEXT("empty"));
    }
    // The item must be read before its slot is cleared.
    ov_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = OV_OBJ_NULL;
    d->i_get = ring_next(d, d->i_get);
    return item;
}
static OV_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static ov_obj_t deque_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    // The iterable and maxlen are both required; only the flags may be left out.
    ov_arg_check_num(n_args, n_kw, 2, 3, false);
    ov_int_t maxlen = ov_obj_get_int(args[1]);
    if (maxlen < 0) {
        ov_raise_msg(&ov_type_ValueError, nullptr);
    }
    ov_obj_deque_t *d = ov_obj_malloc(ov_obj_deque_t, &ov_type_deque);
    d->alloc = size_t(maxlen) + 1;
    d->i_get = 0;
    d->i_put = 0;
    // Zeroed slots keep stray words in unused places from looking like live objects to the
    // collector.
    d->items = m_new0(ov_obj_t, d->alloc);
    d->flags = n_args == 3 ? ov_obj_get_int(args[2]) : 0;
    ov_obj_t self = ov_obj_from_ptr(d);
    // Filling comes last because append needs the ring and flags in place. Five items with maxlen
    // 3 leave the last three, or raise if bit 0 is set.
    deque_extend(self, args[0]);
    return self;
}

static ov_obj_t deque_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_deque_t *d = native_deque(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(d->i_get != d->i_put);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int(ov_int_t(deque_len(d)));
        default:
            return OV_OBJ_NULL;
    }
}

// Loads and stores by index counted from the oldest item; no deletion.
static ov_obj_t deque_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // The value word selects the action: null asks for deletion, the sentinel for a load, and
    // anything else is the item to store.
    if (value == OV_OBJ_NULL) {
        return OV_OBJ_NULL;
    }
    ov_obj_deque_t *d = native_deque(self);
    size_t i = ov_get_index(&ov_type_deque, deque_len(d), index, false);
    // Positions wrap past the end of the block: with alloc 5 and i_get 4, index 2 is slot (4 + 2)
    // % 5 = 1.
    size_t slot = (d->i_get + i) % d->alloc;
    if (value == OV_OBJ_SENTINEL) {
        return d->items[slot];
    }
    d->items[slot] = value;
    return ov_const_none;
}

static ov_obj_t deque_it_iternext(ov_obj_t self) {
    ov_obj_polymorph_iter_t *it = ov_obj_to_ptr<ov_obj_polymorph_iter_t>(self);
    const ov_obj_deque_t *d = native_deque(it->obj);
    // cur is a slot number, not a count, and is compared with the current i_put, so items appended
    // during the loop are visited too, as long as nothing is dropped.
    if (it->cur == d->i_put) {
        return OV_OBJ_STOP_ITERATION;
    }
    ov_obj_t item = d->items[it->cur];
    it->cur = ring_next(d, it->cur);
    return item;
}

static ov_obj_t deque_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_t iter = ov_obj_new_polymorph_iter(deque_it_iternext, self, iter_buf);
    // Iteration starts at the oldest item's slot, which need not be slot 0.
    ov_obj_to_ptr<ov_obj_polymorph_iter_t>(iter)->cur = native_deque(self)->i_get;
    return iter;
}

static constinit const ov_rom_map_elem_t deque_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&deque_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_appendleft), OV_ROM_PTR(&deque_appendleft_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&deque_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&deque_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_popleft), OV_ROM_PTR(&deque_popleft_obj)},
};
static constinit const ov_obj_dict_t deque_locals_dict = ov_rom_dict(deque_locals_dict_table);

// The earlier extern declaration lets the functions above take this type's address and gives the
// const object external linkage.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_deque, OV_QSTR_deque, OV_TYPE_FLAG_NONE, ov_slot_make_new(deque_make_new),
                         ov_slot_unary_op(deque_unary_op), ov_slot_subscr(deque_subscr),
                         ov_slot_getiter(deque_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&deque_locals_dict)));

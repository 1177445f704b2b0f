// extmod/modselect.cpp: the select module, waiting for streams to be ready.
//
// A poll set is a map from the registered object to its entry: the object,
// the ioctl function of its stream protocol (fetched once, at registration),
// the events asked for and the events seen by the last poll. Waiting asks
// every entry's ioctl for its poll bits, again and again, and sleeps the
// processor in between until the next interrupt; background work runs in
// every round, and a pending exception (CTRL-C, a reload) ends the wait early
// so that the interpreter can raise it at its next check.
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/ovhal.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/tick.h"

extern const ov_obj_type_t ov_type_poll;
extern const ov_obj_module_t ov_module_select;

namespace {

enum : ov_uint_t {
    POLLIN = OV_STREAM_POLL_RD,
    POLLOUT = OV_STREAM_POLL_WR,
    POLLERR = OV_STREAM_POLL_ERR,
    POLLHUP = OV_STREAM_POLL_HUP,
};
static_assert(POLLIN == 1 && POLLOUT == 4 && POLLERR == 8 && POLLHUP == 16);

// ipoll flag: a reported entry stops asking for events until modified.
constexpr ov_int_t FLAG_ONESHOT = 1;

constexpr uint32_t WAIT_FOREVER = UINT32_MAX;
// Even when nothing has a deadline the streams are asked again this often,
// in case one becomes ready without an interrupt.
constexpr uint32_t MAX_IDLE_TICKS = SUPERVISOR_TICKS_PER_SECOND;

struct poll_entry_t {
    ov_obj_t obj;
    ov_stream_ioctl_fun_t ioctl;
    ov_uint_t events;
    ov_uint_t revents;
};

struct ov_obj_poll_t {
    ov_obj_base_t base;
    ov_map_t poll_map;
    ov_int_t flags;
    size_t iter_cnt;  // ready entries ipoll has still to hand out
    size_t iter_idx;  // the map slot to look at next
    ov_obj_tuple_t *ret_tuple;
};
static_assert(ov_record<ov_obj_poll_t>);

// Ready counts of one round: entries with any bit, and for select() the
// readable, writable and other entries separately.
struct ready_count_t {
    size_t any;
    size_t rd;
    size_t wr;
    size_t other;
};

ov_obj_poll_t *native_poll(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_poll_t>(o); }

poll_entry_t *entry_of(const ov_map_elem_t *elem) { return ov_obj_to_ptr<poll_entry_t>(elem->value); }

// Adds obj with `events`; an object already there gets `events` ORed into its
// mask (select, for an object in several lists) or as its new mask.
void poll_map_add(ov_map_t *map, ov_obj_t obj, ov_uint_t events, bool or_if_exists) {
    const ov_stream_p_t *stream = ov_get_stream_raise(obj, OV_STREAM_OP_IOCTL);
    ov_map_elem_t *elem = ov_map_lookup(map, obj, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == OV_OBJ_NULL) {
        poll_entry_t *entry = m_new_obj(poll_entry_t);
        entry->obj = obj;
        entry->ioctl = stream->ioctl;
        entry->events = events;
        entry->revents = 0;
        elem->value = ov_obj_from_ptr(entry);
    } else if (or_if_exists) {
        entry_of(elem)->events |= events;
    } else {
        entry_of(elem)->events = events;
    }
}

// One round: every entry's revents from its stream.
ready_count_t poll_map_poll(ov_map_t *map) {
    ready_count_t n = {0, 0, 0, 0};
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        poll_entry_t *entry = entry_of(&map->table[i]);
        int errcode = 0;
        ov_uint_t ret = entry->ioctl(entry->obj, OV_STREAM_POLL, entry->events, &errcode);
        if (ret == ov_uint_t(OV_STREAM_ERROR)) {
            entry->revents = 0;
            ov_raise_OSError(errcode);
        }
        entry->revents = ret;
        if (ret != 0) {
            ++n.any;
            n.rd += (ret & POLLIN) != 0;
            n.wr += (ret & POLLOUT) != 0;
            n.other += (ret & ~(POLLIN | POLLOUT)) != 0;
        }
    }
    return n;
}

// Polls until something is ready, `timeout_ms` (WAIT_FOREVER: no limit) has
// passed since the start, or an exception is pending.
ready_count_t poll_until_ready_or_timeout(ov_map_t *map, uint32_t timeout_ms) {
    uint32_t start = supervisor_ticks_ms32();
    for (;;) {
        ready_count_t n = poll_map_poll(map);
        uint32_t elapsed = supervisor_ticks_ms32() - start;
        if (n.any != 0 || (timeout_ms != WAIT_FOREVER && elapsed >= timeout_ms) || ov_hal_is_interrupted()) {
            return n;
        }
        background_callback_run_all();
        if (ov_hal_is_interrupted()) {
            continue;  // one more round, then out
        }
        uint32_t ticks = MAX_IDLE_TICKS;
        if (timeout_ms != WAIT_FOREVER) {
            // Rounded up, so that the alarm does not come before the deadline.
            uint64_t left = uint64_t(timeout_ms - elapsed) * SUPERVISOR_TICKS_PER_SECOND;
            uint64_t left_ticks = (left + 999) / 1000;
            if (left_ticks < ticks) {
                ticks = uint32_t(left_ticks);
            }
        }
        port_interrupt_after_ticks(ticks);
        port_idle_until_interrupt();
    }
}

// A poll timeout in milliseconds: None or negative waits for ever.
uint32_t timeout_ms_arg(ov_obj_t timeout) {
    if (timeout == ov_const_none) {
        return WAIT_FOREVER;
    }
    ov_int_t ms;
    if (ov_obj_is_float(timeout)) {
        float f = ov_obj_float_value(timeout);
        ms = f < 0 ? -1 : f >= float(OV_SMALL_INT_MAX) ? OV_SMALL_INT_MAX : ov_int_t(f);
    } else {
        ms = ov_obj_get_int(timeout);
    }
    return ms < 0 ? WAIT_FOREVER : uint32_t(ms);
}

}  // namespace

// ---- select.select ----------------------------------------------------------------

static ov_obj_t select_select(size_t n_args, const ov_obj_t *args) {
    uint32_t timeout_ms = WAIT_FOREVER;
    if (n_args == 4 && args[3] != ov_const_none) {
        float seconds = ov_obj_get_float(args[3]);
        if (seconds >= 0) {
            float ms = seconds * 1000.0f;
            timeout_ms = ms >= float(OV_SMALL_INT_MAX) ? uint32_t(OV_SMALL_INT_MAX) : uint32_t(ms);
        }
    }

    static constexpr ov_uint_t list_events[3] = {POLLIN, POLLOUT, POLLERR | POLLHUP};
    ov_map_t poll_map;
    ov_map_init(&poll_map, 0);
    for (size_t k = 0; k < 3; ++k) {
        size_t len;
        ov_obj_t *items;
        ov_obj_get_array(args[k], &len, &items);
        for (size_t i = 0; i < len; ++i) {
            poll_map_add(&poll_map, items[i], list_events[k], true);
        }
    }

    ready_count_t n = poll_until_ready_or_timeout(&poll_map, timeout_ms);
    ov_obj_t lists[3] = {ov_obj_new_list(n.rd, nullptr), ov_obj_new_list(n.wr, nullptr),
                         ov_obj_new_list(n.other, nullptr)};
    size_t fill[3] = {0, 0, 0};
    for (size_t i = 0; i < poll_map.alloc; ++i) {
        if (!ov_map_slot_is_filled(&poll_map, i)) {
            continue;
        }
        const poll_entry_t *entry = entry_of(&poll_map.table[i]);
        const bool in_list[3] = {(entry->revents & POLLIN) != 0, (entry->revents & POLLOUT) != 0,
                                 (entry->revents & ~(POLLIN | POLLOUT)) != 0};
        for (size_t k = 0; k < 3; ++k) {
            if (in_list[k]) {
                ov_obj_list_t *list = ov_obj_to_ptr<ov_obj_list_t>(lists[k]);
                list->items[fill[k]++] = entry->obj;
            }
        }
        background_callback_run_all();
    }
    ov_map_deinit(&poll_map);
    return ov_obj_new_tuple(3, lists);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(select_select_obj, 3, 4, select_select);

// ---- poll objects -----------------------------------------------------------------

static ov_obj_t poll_register(size_t n_args, const ov_obj_t *args) {
    ov_obj_poll_t *self = native_poll(args[0]);
    ov_uint_t events = n_args == 3 ? ov_uint_t(ov_obj_get_int(args[2])) : POLLIN | POLLOUT;
    poll_map_add(&self->poll_map, args[1], events, false);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_register_obj, 2, 3, poll_register);

static ov_obj_t poll_unregister(ov_obj_t self, ov_obj_t obj) {
    ov_map_lookup(&native_poll(self)->poll_map, obj, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(poll_unregister_obj, poll_unregister);

static ov_obj_t poll_modify(ov_obj_t self, ov_obj_t obj, ov_obj_t eventmask) {
    ov_map_elem_t *elem = ov_map_lookup(&native_poll(self)->poll_map, obj, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        ov_raise_OSError(OV_ENOENT);
    }
    entry_of(elem)->events = ov_uint_t(ov_obj_get_int(eventmask));
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(poll_modify_obj, poll_modify);

// The wait shared by poll() and ipoll(): ([timeout[, flags]]).
static size_t poll_wait(size_t n_args, const ov_obj_t *args) {
    ov_obj_poll_t *self = native_poll(args[0]);
    uint32_t timeout_ms = n_args >= 2 ? timeout_ms_arg(args[1]) : WAIT_FOREVER;
    self->flags = n_args >= 3 ? ov_obj_get_int(args[2]) : 0;
    return poll_until_ready_or_timeout(&self->poll_map, timeout_ms).any;
}

static ov_obj_t poll_poll(size_t n_args, const ov_obj_t *args) {
    ov_obj_poll_t *self = native_poll(args[0]);
    size_t n_ready = poll_wait(n_args, args);
    ov_obj_t result = ov_obj_new_list(n_ready, nullptr);
    ov_obj_list_t *list = ov_obj_to_ptr<ov_obj_list_t>(result);
    size_t fill = 0;
    ov_map_t *map = &self->poll_map;
    for (size_t i = 0; i < map->alloc && fill < n_ready; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        poll_entry_t *entry = entry_of(&map->table[i]);
        if (entry->revents == 0) {
            continue;
        }
        ov_obj_t pair[2] = {entry->obj, ov_obj_new_small_int(ov_int_t(entry->revents))};
        list->items[fill++] = ov_obj_new_tuple(2, pair);
        if ((self->flags & FLAG_ONESHOT) != 0) {
            entry->events = 0;
        }
    }
    return result;
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_poll_obj, 1, 3, poll_poll);

static ov_obj_t poll_ipoll(size_t n_args, const ov_obj_t *args) {
    ov_obj_poll_t *self = native_poll(args[0]);
    self->iter_cnt = poll_wait(n_args, args);
    self->iter_idx = 0;
    if (self->ret_tuple == nullptr) {
        ov_obj_t pair[2] = {ov_const_none, ov_const_none};
        self->ret_tuple = ov_obj_to_ptr<ov_obj_tuple_t>(ov_obj_new_tuple(2, pair));
    }
    return args[0];
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poll_ipoll_obj, 1, 3, poll_ipoll);

// The next ready entry of the last ipoll, in the one tuple every step reuses.
static ov_obj_t poll_iternext(ov_obj_t self_in) {
    ov_obj_poll_t *self = native_poll(self_in);
    ov_map_t *map = &self->poll_map;
    while (self->iter_cnt != 0 && self->iter_idx < map->alloc) {
        size_t i = self->iter_idx++;
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        poll_entry_t *entry = entry_of(&map->table[i]);
        if (entry->revents == 0) {
            continue;
        }
        --self->iter_cnt;
        if ((self->flags & FLAG_ONESHOT) != 0) {
            entry->events = 0;
        }
        self->ret_tuple->items[0] = entry->obj;
        self->ret_tuple->items[1] = ov_obj_new_small_int(ov_int_t(entry->revents));
        return ov_obj_from_ptr(self->ret_tuple);
    }
    self->iter_cnt = 0;
    return OV_OBJ_STOP_ITERATION;
}

static constinit const ov_rom_map_elem_t poll_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_register), OV_ROM_PTR(&poll_register_obj)},
    {OV_ROM_QSTR(OV_QSTR_unregister), OV_ROM_PTR(&poll_unregister_obj)},
    {OV_ROM_QSTR(OV_QSTR_modify), OV_ROM_PTR(&poll_modify_obj)},
    {OV_ROM_QSTR(OV_QSTR_poll), OV_ROM_PTR(&poll_poll_obj)},
    {OV_ROM_QSTR(OV_QSTR_ipoll), OV_ROM_PTR(&poll_ipoll_obj)},
};
static constinit const ov_obj_dict_t poll_locals_dict = ov_rom_dict(poll_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_poll, OV_QSTR_poll, OV_TYPE_FLAG_ITER_IS_ITERNEXT, ov_slot_iternext(poll_iternext),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&poll_locals_dict)));

static ov_obj_t select_poll() {
    ov_obj_poll_t *self = ov_obj_malloc(ov_obj_poll_t, &ov_type_poll);
    ov_map_init(&self->poll_map, 0);
    self->flags = 0;
    self->iter_cnt = 0;
    self->iter_idx = 0;
    self->ret_tuple = nullptr;
    return ov_obj_from_ptr(self);
}
static OV_DEFINE_CONST_FUN_OBJ_0(select_poll_obj, select_poll);

// ---- the module -------------------------------------------------------------------

static constinit const ov_rom_map_elem_t select_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_select)},
    {OV_ROM_QSTR(OV_QSTR_select), OV_ROM_PTR(&select_select_obj)},
    {OV_ROM_QSTR(OV_QSTR_poll), OV_ROM_PTR(&select_poll_obj)},
    {OV_ROM_QSTR(OV_QSTR_POLLIN), OV_ROM_INT(POLLIN)},
    {OV_ROM_QSTR(OV_QSTR_POLLOUT), OV_ROM_INT(POLLOUT)},
    {OV_ROM_QSTR(OV_QSTR_POLLERR), OV_ROM_INT(POLLERR)},
    {OV_ROM_QSTR(OV_QSTR_POLLHUP), OV_ROM_INT(POLLHUP)},
};
static constinit const ov_obj_dict_t select_module_globals = ov_rom_dict(select_module_globals_table);

constinit const ov_obj_module_t ov_module_select = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&select_module_globals)};

// py/map.cpp: the associative table behind dicts, namespaces and keyword
// arguments, and the key-only table behind sets.
//
// Hash-shaped tables probe linearly and keep tombstones (OV_OBJ_SENTINEL) so
// that a chain stays intact after a removal; a table grows only when no slot
// at all is free. The growth sizes come from a fixed list because the
// iteration order of dicts and sets follows from the table size.
//
// The lookup cache remembers, per key word, the slot a search last found the
// key in. A hit is always checked by word equality, so the cache is never
// invalidated: a stale byte only costs one extra probe.
#include <cassert>
#include <cstring>

#include "py/misc.h"
#include "py/obj.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Mostly primes, growing by about 1.5x past the small sizes.
constinit const uint16_t hash_allocation_sizes[] = {
    0,    2,    4,    6,    8,    10,   12,   17,   23,    29,    37,    47,    59,    73,    97,    127,   167,
    223,  293,  389,  521,  691,  919,  1223, 1627, 2161,  3229,  4831,  7243,  10861, 16273, 24407, 36607,
    54907,
};

inline size_t cache_index(ov_obj_t key) { return (ov_obj_word(key) >> 2) % OV_MAP_LOOKUP_CACHE_SIZE; }

inline size_t cache_get(ov_obj_t key) { return OV_STATE_VM(map_lookup_cache)[cache_index(key)]; }

inline void cache_set(ov_obj_t key, size_t pos) { OV_STATE_VM(map_lookup_cache)[cache_index(key)] = uint8_t(pos); }

// The small-int result of unary HASH, as an unsigned probe start.
inline size_t obj_hash(ov_obj_t key) { return size_t(ov_obj_small_int_value(ov_unary_op(OV_UNARY_OP_HASH, key))); }

// What equality needs of the key being looked up, read once per lookup. Text
// hashes are only 8 bits, so chains of text keys in large tables are long;
// with this, each probe of such a chain costs a few word compares rather
// than a call to the generic equality.
struct key_probe_t {
    ov_obj_t key;
    const uint8_t *data;  // null: the key is not text
    size_t len;
    size_t hash;
};

key_probe_t key_probe(ov_obj_t key) {
    key_probe_t p = {key, nullptr, 0, 0};
    if (ov_obj_is_qstr(key)) {
        qstr q = ov_obj_qstr_value(key);
        p.data = qstr_data(q, &p.len);
        p.hash = qstr_hash(q);
    } else if (ov_obj_is_exact_type(key, &ov_type_str)) {
        const auto *s = ov_obj_to_ptr<ov_obj_str_t>(key);
        p.data = s->data;
        p.len = s->len;
        p.hash = s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
    }
    return p;
}

bool key_equal(const key_probe_t &p, ov_obj_t slot_key) {
    if (slot_key == p.key) {
        return true;
    }
    if (p.data != nullptr) {
        if (ov_obj_is_qstr(slot_key)) {
            if (ov_obj_is_qstr(p.key)) {
                return false;  // a text is interned only once
            }
            qstr q = ov_obj_qstr_value(slot_key);
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            return qstr_hash(q) == p.hash && len == p.len && std::memcmp(data, p.data, len) == 0;
        }
        if (ov_obj_is_exact_type(slot_key, &ov_type_str)) {
            const auto *s = ov_obj_to_ptr<ov_obj_str_t>(slot_key);
            return (s->hash == 0 || s->hash == p.hash) && s->len == p.len && std::memcmp(s->data, p.data, p.len) == 0;
        }
    } else if (ov_obj_is_small_int(p.key) && ov_obj_is_small_int(slot_key)) {
        return false;  // small ints are equal only as identical words
    }
    return ov_obj_equal(slot_key, p.key);
}

}  // namespace

size_t ov_get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Past the list: odd sizes about 1.5x the request.
    return (x + x / 2) | 1;
}

// ---- maps -------------------------------------------------------------------

void ov_map_init(ov_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new0(ov_map_elem_t, n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_obj_t *table) {
    map->alloc = n;
    map->used = uint32_t(n);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    // A fixed table is only ever read: lookups assert that kind is LOOKUP.
    map->table = reinterpret_cast<ov_map_elem_t *>(const_cast<ov_obj_t *>(table));
}

void ov_map_deinit(ov_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        m_del(ov_map_elem_t, map->table, map->alloc);
        map->table = nullptr;
    }
    map->used = 0;
    map->alloc = 0;
}

void ov_map_clear(ov_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        m_del(ov_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

void ov_map_rehash(ov_map_t *map) {
    assert(!map->is_fixed);
    size_t old_alloc = map->alloc;
    size_t new_alloc = ov_get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    ov_map_elem_t *old_table = map->table;
    ov_map_elem_t *new_table = m_new0(ov_map_elem_t, new_alloc);
    // The old table stays reachable through this frame while the new one is
    // filled, so a collection during a key's hash cannot reclaim it.
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; ++i) {
        ov_obj_t k = old_table[i].key;
        if (k != OV_OBJ_NULL && k != OV_OBJ_SENTINEL) {
            ov_map_lookup(map, k, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    if (old_table != nullptr) {
        m_del(ov_map_elem_t, old_table, old_alloc);
    }
}

ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t key, ov_map_lookup_kind_t kind) {
    assert(!map->is_fixed || kind == OV_MAP_LOOKUP);

    if (kind != OV_MAP_LOOKUP_REMOVE_IF_FOUND && map->alloc > 0) {
        ov_map_elem_t *slot = &map->table[cache_get(key) % map->alloc];
        if (slot->key == key) {
            return slot;
        }
    }

    bool compare_only_ptrs = false;
    if (map->all_keys_are_qstrs) {
        if (ov_obj_is_qstr(key)) {
            compare_only_ptrs = true;
        } else if (ov_obj_is_exact_type(key, &ov_type_str)) {
            // A non-interned string may still equal an interned key: compare
            // contents rather than interning it just for the lookup.
        } else if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }
    key_probe_t probe = compare_only_ptrs ? key_probe_t{key, nullptr, 0, 0} : key_probe(key);
    auto matches = [&](ov_obj_t slot_key) {
        return slot_key == key || (!compare_only_ptrs && key_equal(probe, slot_key));
    };

    if (map->is_ordered) {
        ov_map_elem_t *elem = map->table;
        ov_map_elem_t *top = map->table + map->used;
        for (; elem < top; ++elem) {
            if (matches(elem->key)) {
                size_t pos = size_t(elem - map->table);
                if (kind == OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    // Close the gap and hand back the removed pair just past
                    // the new end, where the caller can read and clear it.
                    ov_obj_t value = elem->value;
                    --map->used;
                    for (ov_map_elem_t *e = elem; e + 1 < top; ++e) {
                        *e = e[1];
                    }
                    elem = &map->table[map->used];
                    elem->key = OV_OBJ_NULL;
                    elem->value = value;
                }
                cache_set(key, pos);
                return elem;
            }
        }
        if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (map->used == map->alloc) {
            size_t old_alloc = map->alloc;
            map->table = m_renew(ov_map_elem_t, map->table, old_alloc, old_alloc + 4);
            for (size_t i = old_alloc; i < old_alloc + 4; ++i) {
                map->table[i].key = OV_OBJ_NULL;
                map->table[i].value = OV_OBJ_NULL;
            }
            map->alloc = old_alloc + 4;
        }
        size_t pos = map->used++;
        elem = &map->table[pos];
        elem->key = key;
        elem->value = OV_OBJ_NULL;
        if (!ov_obj_is_qstr(key)) {
            map->all_keys_are_qstrs = 0;
        }
        cache_set(key, pos);
        return elem;
    }

    if (map->alloc == 0) {
        if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        ov_map_rehash(map);
    }

    size_t hash = ov_obj_is_qstr(key) ? qstr_hash(ov_obj_qstr_value(key)) : obj_hash(key);

    auto store = [&](ov_map_elem_t *slot) {
        ++map->used;
        slot->key = key;
        slot->value = OV_OBJ_NULL;
        if (!ov_obj_is_qstr(key)) {
            map->all_keys_are_qstrs = 0;
        }
        return slot;
    };

    size_t start = hash % map->alloc;
    size_t pos = start;
    ov_map_elem_t *avail = nullptr;
    for (;;) {
        ov_map_elem_t *slot = &map->table[pos];
        if (slot->key == OV_OBJ_NULL) {
            if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            return store(avail != nullptr ? avail : slot);
        }
        if (slot->key == OV_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = slot;
            }
        } else if (matches(slot->key)) {
            if (kind == OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // An empty successor ends every chain through this slot, so
                // the slot can become empty too; otherwise keep the chain.
                --map->used;
                bool next_empty = map->table[pos + 1 == map->alloc ? 0 : pos + 1].key == OV_OBJ_NULL;
                slot->key = next_empty ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
            }
            cache_set(key, pos);
            return slot;
        }

        // The next slot, wrapping; no division on the probe path.
        if (++pos == map->alloc) {
            pos = 0;
        }
        if (pos == start) {
            if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail != nullptr) {
                return store(avail);
            }
            // Every slot holds a live key.
            ov_map_rehash(map);
            start = pos = hash % map->alloc;
        }
    }
}

// ---- sets -------------------------------------------------------------------

void ov_set_init(ov_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(ov_obj_t, n);
}

namespace {

void set_rehash(ov_set_t *set) {
    size_t old_alloc = set->alloc;
    ov_obj_t *old_table = set->table;
    set->alloc = ov_get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    set->used = 0;
    set->table = m_new0(ov_obj_t, set->alloc);
    for (size_t i = 0; i < old_alloc; ++i) {
        ov_obj_t k = old_table[i];
        if (k != OV_OBJ_NULL && k != OV_OBJ_SENTINEL) {
            ov_set_lookup(set, k, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (old_table != nullptr) {
        m_del(ov_obj_t, old_table, old_alloc);
    }
}

// Remove the key at `pos` the same way a map removal does.
void set_remove_at(ov_set_t *set, size_t pos) {
    --set->used;
    bool next_empty = set->table[pos + 1 == set->alloc ? 0 : pos + 1] == OV_OBJ_NULL;
    set->table[pos] = next_empty ? OV_OBJ_NULL : OV_OBJ_SENTINEL;
}

}  // namespace

ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t key, ov_map_lookup_kind_t kind) {
    bool add = (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0) {
        if (!add) {
            return OV_OBJ_NULL;
        }
        set_rehash(set);
    }

    size_t hash = obj_hash(key);
    size_t start = hash % set->alloc;
    size_t pos = start;
    ov_obj_t *avail = nullptr;
    for (;;) {
        ov_obj_t elem = set->table[pos];
        if (elem == OV_OBJ_NULL) {
            if (!add) {
                return OV_OBJ_NULL;
            }
            ov_obj_t *slot = avail != nullptr ? avail : &set->table[pos];
            ++set->used;
            *slot = key;
            return key;
        }
        if (elem == OV_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = &set->table[pos];
            }
        } else if (ov_obj_equal(elem, key)) {
            if (remove) {
                set_remove_at(set, pos);
            }
            return elem;
        }

        if (++pos == set->alloc) {
            pos = 0;
        }
        if (pos == start) {
            if (!add) {
                return OV_OBJ_NULL;
            }
            if (avail != nullptr) {
                ++set->used;
                *avail = key;
                return key;
            }
            set_rehash(set);
            start = pos = hash % set->alloc;
        }
    }
}

ov_obj_t ov_set_remove_first(ov_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (ov_set_slot_is_filled(set, pos)) {
            ov_obj_t key = set->table[pos];
            set_remove_at(set, pos);
            return key;
        }
    }
    return OV_OBJ_NULL;
}

void ov_set_clear(ov_set_t *set) {
    if (set->table != nullptr) {
        m_del(ov_obj_t, set->table, set->alloc);
    }
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

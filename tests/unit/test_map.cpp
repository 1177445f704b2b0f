// Unit tests of the map and set tables: probing, tombstones, growth sizes, the
// ordered and fixed shapes, the qstr fast paths and the lookup cache.
//
// Small ints hash to themselves, so small-int keys place entries at known
// slots of a hash table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/qstr.h"

// Failure messages show the value word.
static void PrintTo(ov_obj_t o, std::ostream *os) { *os << "word 0x" << std::hex << ov_obj_word(o) << std::dec; }

namespace {

// ---- a key type that counts how often it is hashed ----------------------------

struct counted_obj_t {
    ov_obj_base_t base;
    ov_int_t hash;
};

int hash_calls;

ov_obj_t counted_unary_op(ov_unary_op_t op, ov_obj_t self) {
    if (op == OV_UNARY_OP_HASH) {
        ++hash_calls;
        return ov_obj_new_small_int(ov_obj_to_ptr<counted_obj_t>(self)->hash);
    }
    return OV_OBJ_NULL;
}

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(test_map_type_counted, OV_QSTR_object, OV_TYPE_FLAG_NONE, ov_slot_unary_op(counted_unary_op));

namespace {

// Statics are fine: the type and hash are all the tables ever read of them.
counted_obj_t counted_a{{&test_map_type_counted_rom_}, 3};
counted_obj_t counted_b{{&test_map_type_counted_rom_}, 3};  // collides with counted_a

ov_obj_t I(ov_int_t n) { return ov_obj_new_small_int(n); }
ov_obj_t Q(qstr q) { return ov_obj_new_qstr(q); }

uint8_t &cache_byte(ov_obj_t key) { return OV_STATE_VM(map_lookup_cache)[(ov_obj_word(key) >> 2) % 128]; }

size_t count_filled(const ov_map_t *m) {
    size_t n = 0;
    for (size_t i = 0; i < m->alloc; ++i) {
        n += ov_map_slot_is_filled(m, i);
    }
    return n;
}

void add(ov_map_t *m, ov_obj_t key, ov_obj_t value) {
    ov_map_elem_t *e = ov_map_lookup(m, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ASSERT_NE(e, nullptr);
    e->value = value;
}

// Value of `key`, or OV_OBJ_NULL when absent.
ov_obj_t get(ov_map_t *m, ov_obj_t key) {
    ov_map_elem_t *e = ov_map_lookup(m, key, OV_MAP_LOOKUP);
    return e == nullptr ? OV_OBJ_NULL : e->value;
}

class MapTest : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start();
        hash_calls = 0;
    }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

TEST(MapSizes, FixedListThenOneAndAHalf) {
    static constexpr struct {
        size_t in, out;
    } cases[] = {
        {0, 0},  {1, 2},   {2, 2},     {3, 4},     {5, 6},        {12, 12},      {13, 17},
        {98, 127}, {2162, 3229}, {54906, 54907}, {54907, 54907}, {54908, 82363}, {100000, 150001},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_get_hash_alloc_greater_or_equal_to(c.in), c.out) << "x=" << c.in;
    }
}

TEST_F(MapTest, InitClearDeinit) {
    ov_map_t m;
    ov_map_init(&m, 0);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.all_keys_are_qstrs && !m.is_fixed && !m.is_ordered);

    ov_map_init(&m, 5);
    ASSERT_EQ(m.alloc, 5u);
    ASSERT_NE(m.table, nullptr);
    EXPECT_EQ(count_filled(&m), 0u);
    add(&m, I(1), I(10));
    EXPECT_FALSE(m.all_keys_are_qstrs);

    m.is_ordered = 1;  // clear keeps the shape, resets the rest
    ov_map_clear(&m);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.all_keys_are_qstrs && !m.is_fixed && m.is_ordered);

    ov_map_init(&m, 3);
    add(&m, I(1), I(10));
    ov_map_deinit(&m);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_FALSE(m.all_keys_are_qstrs);  // deinit leaves the flags
}

// ---- qstr fast paths ----------------------------------------------------------

TEST_F(MapTest, NonQstrKeyInAllQstrMapIsRejectedWithoutHashing) {
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "hashed");
        ov_map_t m;
        ov_map_init(&m, 0);
        m.is_ordered = ordered;
        add(&m, Q(OV_QSTR___hash__), I(1));
        add(&m, Q(OV_QSTR___len__), I(2));
        ASSERT_TRUE(m.all_keys_are_qstrs);

        hash_calls = 0;
        ov_obj_t key = ov_obj_from_ptr(&counted_a);
        EXPECT_EQ(ov_map_lookup(&m, key, OV_MAP_LOOKUP), nullptr);
        EXPECT_EQ(ov_map_lookup(&m, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        EXPECT_EQ(ov_map_lookup(&m, I(7), OV_MAP_LOOKUP), nullptr);
        EXPECT_EQ(hash_calls, 0);
        EXPECT_EQ(m.used, 2u);

        // Adding such a key is allowed and drops the flag; from then on such
        // keys are searched for properly.
        add(&m, key, I(3));
        EXPECT_FALSE(m.all_keys_are_qstrs);
        EXPECT_EQ(hash_calls, ordered ? 0 : 1);
        EXPECT_EQ(ov_map_lookup(&m, ov_obj_from_ptr(&counted_b), OV_MAP_LOOKUP), nullptr);
        EXPECT_EQ(hash_calls, ordered ? 0 : 2);
        EXPECT_EQ(get(&m, key), I(3));
        EXPECT_EQ(get(&m, Q(OV_QSTR___hash__)), I(1));
        ov_map_clear(&m);
    }
}

TEST_F(MapTest, StrObjectFindsEqualQstrKey) {
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "hashed");
        ov_map_t m;
        ov_map_init(&m, 0);
        m.is_ordered = ordered;
        const qstr names[] = {OV_QSTR___hash__, OV_QSTR___len__, OV_QSTR___pos__, OV_QSTR___neg__, OV_QSTR_object};
        for (size_t i = 0; i < 5; ++i) {
            add(&m, Q(names[i]), I(ov_int_t(i)));
        }
        ASSERT_TRUE(m.all_keys_are_qstrs);
        for (size_t i = 0; i < 5; ++i) {
            size_t len;
            const uint8_t *data = qstr_data(names[i], &len);
            ov_obj_t s = ov_obj_new_str_copy(&ov_type_str, data, len);
            ASSERT_TRUE(ov_obj_is_obj(s)) << "a str object, not the interned word";
            ov_map_elem_t *e = ov_map_lookup(&m, s, OV_MAP_LOOKUP);
            ASSERT_NE(e, nullptr) << qstr_str(names[i]);
            EXPECT_EQ(e->key, Q(names[i]));
            EXPECT_EQ(e->value, I(ov_int_t(i)));
        }
        // Text that is not interned at all is simply absent.
        const char *absent = "no key of this map";
        ov_obj_t s = ov_obj_new_str(absent, std::strlen(absent));
        ASSERT_TRUE(ov_obj_is_obj(s));
        EXPECT_EQ(ov_map_lookup(&m, s, OV_MAP_LOOKUP), nullptr);

        // Removal through the str object works too.
        size_t len;
        const uint8_t *data = qstr_data(OV_QSTR___len__, &len);
        ov_map_elem_t *e = ov_map_lookup(&m, ov_obj_new_str_copy(&ov_type_str, data, len), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, I(1));
        EXPECT_EQ(m.used, 4u);
        EXPECT_EQ(get(&m, Q(OV_QSTR___len__)), OV_OBJ_NULL);
        ov_map_clear(&m);
    }
}

// ---- hash shape ---------------------------------------------------------------

TEST_F(MapTest, HashGrowthFollowsTheListAndOnlyWhenFull) {
    ov_map_t m;
    ov_map_init(&m, 0);
    add(&m, I(0), I(100));
    EXPECT_EQ(m.alloc, 2u);
    add(&m, I(1), I(101));
    EXPECT_EQ(m.alloc, 2u);
    add(&m, I(2), I(102));
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 3u);

    ov_map_t f;
    ov_map_init(&f, 4);
    for (ov_int_t k = 0; k < 4; ++k) {
        add(&f, I(k * 5), I(k));  // 0, 5, 10, 15: slots 0, 1, 2, 3
        EXPECT_EQ(f.alloc, 4u) << "grew before the table was full";
    }
    EXPECT_EQ(count_filled(&f), 4u);
    add(&f, I(20), I(4));
    EXPECT_EQ(f.alloc, 6u);
    EXPECT_EQ(f.used, 5u);
    EXPECT_EQ(count_filled(&f), 5u);
    for (ov_int_t k = 0; k < 5; ++k) {
        EXPECT_EQ(get(&f, I(k * 5)), I(k)) << "key " << k * 5 << " lost in the rehash";
    }
    // Rehash reinserts in slot order: in a 6-slot table 0 at 0, 5 at 5,
    // 10 at 4, 15 at 3 and 20 at 2.
    const ov_int_t expect_keys[] = {0, -1, 20, 15, 10, 5};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(f.table[i].key, expect_keys[i] < 0 ? OV_OBJ_NULL : I(expect_keys[i])) << "slot " << i;
    }

    // A full table with one tombstone reuses it instead of growing.
    ov_map_t t;
    ov_map_init(&t, 4);
    for (ov_int_t k = 0; k < 4; ++k) {
        add(&t, I(k), I(k));
    }
    ASSERT_NE(ov_map_lookup(&t, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(t.table[1].key, OV_OBJ_SENTINEL);
    add(&t, I(9), I(9));  // hash 9 -> slot 1, then probes the whole table
    EXPECT_EQ(t.alloc, 4u);
    EXPECT_EQ(t.table[1].key, I(9));
    EXPECT_EQ(t.used, 4u);

    // A rehash recomputes the all-qstr flag from the keys it moves.
    ov_map_t r;
    ov_map_init(&r, 2);
    add(&r, I(1), I(1));
    add(&r, Q(OV_QSTR___hash__), I(2));
    ASSERT_FALSE(r.all_keys_are_qstrs);
    ASSERT_NE(ov_map_lookup(&r, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    add(&r, Q(OV_QSTR___len__), I(3));
    EXPECT_EQ(r.alloc, 2u);
    EXPECT_FALSE(r.all_keys_are_qstrs) << "removal alone does not restore the flag";
    add(&r, Q(OV_QSTR___pos__), I(4));
    EXPECT_EQ(r.alloc, 4u);
    EXPECT_TRUE(r.all_keys_are_qstrs);
}

TEST_F(MapTest, RemovalLeavesEmptyOrTombstone) {
    ov_map_t m;
    ov_map_init(&m, 8);
    add(&m, I(1), I(10));   // slot 1
    add(&m, I(9), I(90));   // collides: slot 2
    add(&m, I(7), I(70));   // slot 7
    add(&m, I(15), I(150)); // collides, wraps: slot 0
    ASSERT_EQ(m.table[2].key, I(9));
    ASSERT_EQ(m.table[0].key, I(15));

    // Next slot (3) empty: the slot becomes empty again.
    ov_map_elem_t *e = ov_map_lookup(&m, I(9), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &m.table[2]);
    EXPECT_EQ(e->key, OV_OBJ_NULL);
    EXPECT_EQ(e->value, I(90)) << "the removed value is handed back";
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(ov_map_lookup(&m, I(9), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.used, 3u);

    // Next slot occupied: a tombstone keeps the chain to 9 intact.
    add(&m, I(9), I(91));
    ASSERT_EQ(m.table[2].key, I(9));
    e = ov_map_lookup(&m, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(m.table[1].key, OV_OBJ_SENTINEL);
    EXPECT_EQ(e->value, I(10));
    EXPECT_EQ(get(&m, I(9)), I(91));
    EXPECT_EQ(get(&m, I(1)), OV_OBJ_NULL);

    // The wrap-around neighbour counts: 7's next slot is 0, which holds 15.
    ASSERT_NE(ov_map_lookup(&m, I(7), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.table[7].key, OV_OBJ_SENTINEL);
    EXPECT_EQ(get(&m, I(15)), I(150));

    // A colliding insertion takes the first tombstone on its path.
    add(&m, I(17), I(170));  // hash 17 -> slot 1
    EXPECT_EQ(m.table[1].key, I(17));
    EXPECT_EQ(m.table[1].value, I(170));
    add(&m, I(23), I(230));  // hash 23 -> slot 7
    EXPECT_EQ(m.table[7].key, I(23));
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(count_filled(&m), 4u);
    EXPECT_EQ(m.alloc, 8u);

    // With two tombstones on the path, the first one is taken.
    add(&m, I(25), I(250));  // hash 25 -> slot 1, lands in slot 3
    ASSERT_EQ(m.table[3].key, I(25));
    ASSERT_NE(ov_map_lookup(&m, I(17), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    ASSERT_NE(ov_map_lookup(&m, I(9), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    ASSERT_EQ(m.table[1].key, OV_OBJ_SENTINEL);
    ASSERT_EQ(m.table[2].key, OV_OBJ_SENTINEL);
    add(&m, I(33), I(330));  // hash 33 -> slot 1
    EXPECT_EQ(m.table[1].key, I(33));
    EXPECT_EQ(m.table[2].key, OV_OBJ_SENTINEL);
    EXPECT_EQ(get(&m, I(25)), I(250));
    add(&m, I(9), I(92));
    EXPECT_EQ(m.table[2].key, I(9));
    EXPECT_EQ(m.used, 5u);

    // Adding a key that is present returns its entry and adds nothing.
    e = ov_map_lookup(&m, I(9), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(92));
    EXPECT_EQ(m.used, 5u);
}

TEST_F(MapTest, QstrKeysUseTheirStoredHash) {
    ov_map_t m;
    ov_map_init(&m, 0);
    const qstr names[] = {OV_QSTR___hash__, OV_QSTR___len__, OV_QSTR___pos__, OV_QSTR___neg__,
                          OV_QSTR___bool__, OV_QSTR___int__, OV_QSTR___abs__, OV_QSTR_object};
    for (size_t i = 0; i < 8; ++i) {
        add(&m, Q(names[i]), I(ov_int_t(i)));
    }
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(m.used, 8u);
    for (size_t i = 0; i < 8; ++i) {
        // The first slot probed is hash mod alloc; linear probing puts the
        // key at or after it.
        size_t start = qstr_hash(names[i]) % m.alloc;
        size_t pos = start;
        while (m.table[pos].key != Q(names[i])) {
            ASSERT_TRUE(ov_map_slot_is_filled(&m, pos)) << "probe chain broken for " << qstr_str(names[i]);
            pos = (pos + 1) % m.alloc;
            ASSERT_NE(pos, start);
        }
        EXPECT_EQ(get(&m, Q(names[i])), I(ov_int_t(i)));
    }
    ov_map_clear(&m);
}

// ---- ordered shape ------------------------------------------------------------

TEST_F(MapTest, OrderedMapKeepsOrderGrowsByFour) {
    ov_map_t m;
    ov_map_init(&m, 0);
    m.is_ordered = 1;
    const ov_int_t keys[] = {40, 10, 30, 20};
    for (ov_int_t k : keys) {
        add(&m, I(k), I(k + 1));
    }
    EXPECT_EQ(m.alloc, 4u);
    add(&m, I(50), I(51));
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_EQ(m.used, 5u);
    EXPECT_EQ(m.table[5].key, OV_OBJ_NULL) << "new entries are zeroed";
    EXPECT_EQ(m.table[7].value, OV_OBJ_NULL);

    // Remove from the middle: the rest close up in order and the removed
    // pair sits just past the end with a null key.
    ov_map_elem_t *e = ov_map_lookup(&m, I(30), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &m.table[4]);
    EXPECT_EQ(e->key, OV_OBJ_NULL);
    EXPECT_EQ(e->value, I(31));
    EXPECT_EQ(m.used, 4u);
    const ov_int_t after[] = {40, 10, 20, 50};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m.table[i].key, I(after[i])) << "position " << i;
        EXPECT_EQ(m.table[i].value, I(after[i] + 1)) << "position " << i;
    }
    EXPECT_EQ(get(&m, I(30)), OV_OBJ_NULL);

    // First and last.
    e = ov_map_lookup(&m, I(40), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(41));
    e = ov_map_lookup(&m, I(50), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &m.table[2]);
    EXPECT_EQ(e->value, I(51));
    ASSERT_EQ(m.used, 2u);
    EXPECT_EQ(m.table[0].key, I(10));
    EXPECT_EQ(m.table[1].key, I(20));

    // Appends go to the end again; no growth while there is room.
    add(&m, I(30), I(32));
    EXPECT_EQ(m.table[2].key, I(30));
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    ov_map_clear(&m);
}

// ---- fixed shape --------------------------------------------------------------

namespace {
constinit const ov_rom_map_elem_t fixed_table[] = {
    {OV_ROM_QSTR(OV_QSTR___hash__), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR___len__), OV_ROM_INT(2)},
    {OV_ROM_QSTR(OV_QSTR_object), OV_ROM_INT(3)},
};
}  // namespace

TEST_F(MapTest, FixedMapFindsEntries) {
    ov_map_t m;
    ov_map_init_fixed_table(&m, 3, reinterpret_cast<const ov_obj_t *>(fixed_table));
    EXPECT_EQ(m.alloc, 3u);
    EXPECT_EQ(m.used, 3u);
    EXPECT_TRUE(m.all_keys_are_qstrs && m.is_fixed && m.is_ordered);
    EXPECT_EQ(m.table, fixed_table);
    // Twice each: by search, then through the cache.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(get(&m, Q(OV_QSTR___hash__)), I(1));
        EXPECT_EQ(get(&m, Q(OV_QSTR___len__)), I(2));
        EXPECT_EQ(get(&m, Q(OV_QSTR_object)), I(3));
    }
    EXPECT_EQ(get(&m, Q(OV_QSTR___pos__)), OV_OBJ_NULL);
    EXPECT_EQ(get(&m, I(1)), OV_OBJ_NULL);
    size_t len;
    const uint8_t *data = qstr_data(OV_QSTR_object, &len);
    EXPECT_EQ(get(&m, ov_obj_new_str_copy(&ov_type_str, data, len)), I(3));

    // A keyword-style array borrowed from elsewhere; deinit leaves it alone.
    ov_obj_t kw[4] = {Q(OV_QSTR___pos__), I(5), Q(OV_QSTR___neg__), I(6)};
    ov_map_t k;
    ov_map_init_fixed_table(&k, 2, kw);
    EXPECT_EQ(get(&k, Q(OV_QSTR___neg__)), I(6));
    ov_map_deinit(&k);
    EXPECT_EQ(kw[2], Q(OV_QSTR___neg__));
    EXPECT_EQ(kw[3], I(6));
}

// ---- lookup cache -------------------------------------------------------------

TEST_F(MapTest, CacheRecordsFoundPositionsAndSkipsHashing) {
    ov_map_t m;
    ov_map_init(&m, 17);
    ov_obj_t a = ov_obj_from_ptr(&counted_a);
    ov_obj_t b = ov_obj_from_ptr(&counted_b);
    add(&m, I(0), I(0));  // the map is no longer all-qstr
    add(&m, a, I(1));     // slot 3
    add(&m, b, I(2));     // collides: slot 4
    ASSERT_EQ(m.table[4].key, b);

    // Insertion leaves the cache alone.
    cache_byte(I(5)) = 200;
    add(&m, I(5), I(5));
    EXPECT_EQ(cache_byte(I(5)), 200);
    cache_byte(b) = 200;

    hash_calls = 0;
    EXPECT_EQ(get(&m, b), I(2));
    EXPECT_EQ(hash_calls, 1);
    EXPECT_EQ(cache_byte(b), 4) << "the found position is recorded";
    EXPECT_EQ(get(&m, b), I(2));
    EXPECT_EQ(hash_calls, 1) << "the repeated lookup is one cache probe";

    // A stale byte pointing at another key, at an empty slot or past the
    // table only costs a probe.
    for (uint8_t stale : {uint8_t(3), uint8_t(9), uint8_t(250)}) {
        cache_byte(b) = stale;
        EXPECT_EQ(get(&m, b), I(2)) << "stale byte " << int(stale);
        EXPECT_EQ(cache_byte(b), 4);
    }

    // Removal never trusts the cache: it searches, and really removes.
    ASSERT_EQ(cache_byte(b), 4);
    hash_calls = 0;
    ov_map_elem_t *e = ov_map_lookup(&m, b, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hash_calls, 1);
    EXPECT_EQ(e->value, I(2));
    EXPECT_FALSE(ov_map_slot_is_filled(&m, 4));
    EXPECT_EQ(m.used, 3u);
    // The cache still points at slot 4, now a tombstone: the lookup misses.
    EXPECT_EQ(get(&m, b), OV_OBJ_NULL);
    EXPECT_EQ(get(&m, a), I(1));

    // After a rehash the recorded position is stale; lookups still work.
    ov_map_t s;
    ov_map_init(&s, 2);
    add(&s, a, I(7));
    ASSERT_EQ(get(&s, a), I(7));
    for (ov_int_t k = 10; k < 40; ++k) {
        add(&s, I(k), I(k));
    }
    ASSERT_GT(s.alloc, 2u);
    EXPECT_EQ(get(&s, a), I(7));
    for (ov_int_t k = 10; k < 40; ++k) {
        EXPECT_EQ(get(&s, I(k)), I(k));
    }
}

TEST_F(MapTest, CacheServesOrderedMaps) {
    ov_map_t m;
    ov_map_init(&m, 0);
    m.is_ordered = 1;
    for (ov_int_t k = 0; k < 6; ++k) {
        add(&m, I(k * 3), I(k));
    }
    EXPECT_EQ(get(&m, I(12)), I(4));
    EXPECT_EQ(cache_byte(I(12)), 4);
    cache_byte(I(12)) = 1;  // stale
    EXPECT_EQ(get(&m, I(12)), I(4));
    EXPECT_EQ(cache_byte(I(12)), 4) << "a search records where it found the key";
    // Removal shifts 15 down to 12's old position.
    ASSERT_NE(ov_map_lookup(&m, I(12), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(get(&m, I(12)), OV_OBJ_NULL);
    EXPECT_EQ(get(&m, I(15)), I(5));
    ov_map_clear(&m);
}

// ---- sets ---------------------------------------------------------------------

TEST_F(MapTest, SetKindsAndRemoveFirst) {
    ov_set_t s;
    ov_set_init(&s, 0);
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP), OV_OBJ_NULL);
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), OV_OBJ_NULL);
    EXPECT_EQ(s.alloc, 0u);

    // Kind 3 toggles: adds an absent key, removes a present one.
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(1));
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP), I(1));
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(1));
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(ov_set_lookup(&s, I(1), OV_MAP_LOOKUP), OV_OBJ_NULL);

    // Equal keys are the same member; the stored one is returned.
    hash_calls = 0;
    ov_obj_t a = ov_obj_from_ptr(&counted_a);
    EXPECT_EQ(ov_set_lookup(&s, a, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), a);
    EXPECT_EQ(ov_set_lookup(&s, a, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), a);
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(hash_calls, 2);
    // qstrs get no shortcut, but they hash as their pool hash anyway.
    ov_obj_t q = Q(OV_QSTR___len__);
    EXPECT_EQ(ov_set_lookup(&s, q, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), q);
    size_t len;
    const uint8_t *data = qstr_data(OV_QSTR___len__, &len);
    EXPECT_EQ(ov_set_lookup(&s, ov_obj_new_str_copy(&ov_type_str, data, len), OV_MAP_LOOKUP), q);
    EXPECT_EQ(s.used, 2u);

    // Growth: full table only.
    ov_set_t g;
    ov_set_init(&g, 4);
    EXPECT_EQ(g.alloc, 4u);
    for (ov_int_t k = 0; k < 4; ++k) {
        ov_set_lookup(&g, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(g.alloc, 4u);
    ov_set_lookup(&g, I(4), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(g.alloc, 6u);
    EXPECT_EQ(g.used, 5u);

    // Removal marking as for maps: slot 1's neighbour 2 is live.
    ov_set_t t;
    ov_set_init(&t, 8);
    ov_set_lookup(&t, I(1), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ov_set_lookup(&t, I(9), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(ov_set_lookup(&t, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), I(1));
    EXPECT_EQ(t.table[1], OV_OBJ_SENTINEL);
    EXPECT_EQ(ov_set_lookup(&t, I(9), OV_MAP_LOOKUP), I(9));
    ov_set_lookup(&t, I(17), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(t.table[1], I(17)) << "the tombstone is reused";
    EXPECT_EQ(ov_set_lookup(&t, I(9), OV_MAP_LOOKUP_REMOVE_IF_FOUND), I(9));
    EXPECT_EQ(t.table[2], OV_OBJ_NULL);

    // remove_first drains in slot order.
    std::vector<ov_obj_t> drained;
    for (ov_obj_t k; (k = ov_set_remove_first(&g)) != OV_OBJ_NULL;) {
        drained.push_back(k);
    }
    ASSERT_EQ(drained.size(), 5u);
    EXPECT_EQ(g.used, 0u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(drained[i], I(ov_int_t(i)));
    }
    EXPECT_EQ(ov_set_remove_first(&g), OV_OBJ_NULL);

    ov_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.used, 0u);
    EXPECT_EQ(s.table, nullptr);
    EXPECT_EQ(ov_set_lookup(&s, q, OV_MAP_LOOKUP), OV_OBJ_NULL);
}

// ---- the collector sees through the tables ---------------------------------------

namespace {

// Texts made here are reachable afterwards only through the tables.
[[gnu::noinline]] ov_obj_t text_of(int n) {
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "text-not-interned-%d", n);
    return ov_obj_new_str(buf, size_t(len));
}

[[gnu::noinline]] void fill(ov_map_t *hashed, ov_map_t *ordered, ov_set_t *set, int n) {
    for (int i = 0; i < n; ++i) {
        add(hashed, text_of(i), text_of(1000 + i));
        add(ordered, text_of(i), text_of(2000 + i));
        ov_set_lookup(set, text_of(i), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// Overwrites whatever a collection freed.
[[gnu::noinline]] void churn() {
    for (int i = 0; i < 200; ++i) {
        (void)text_of(5000 + i);
    }
}

bool text_is(ov_obj_t o, int n) {
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "text-not-interned-%d", n);
    size_t got_len;
    const uint8_t *got = ov_obj_str_get_data(o, &got_len);
    return got_len == size_t(len) && std::memcmp(got, buf, got_len) == 0;
}

}  // namespace

TEST_F(MapTest, EntriesSurviveACollection) {
    ov_map_t hashed, ordered;
    ov_set_t set;
    ov_map_init(&hashed, 0);
    ov_map_init(&ordered, 0);
    ordered.is_ordered = 1;
    ov_set_init(&set, 0);
    constexpr int n = 40;
    fill(&hashed, &ordered, &set, n);
    gc_collect();
    churn();
    gc_collect();
    churn();
    ASSERT_EQ(hashed.used, uint32_t(n));
    ASSERT_EQ(ordered.used, uint32_t(n));
    ASSERT_EQ(set.used, size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(text_is(ordered.table[i].key, i)) << "ordered key " << i;
        EXPECT_TRUE(text_is(ordered.table[i].value, 2000 + i)) << "ordered value " << i;
        ov_map_elem_t *e = ov_map_lookup(&hashed, text_of(i), OV_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << "hashed key " << i;
        EXPECT_TRUE(text_is(e->value, 1000 + i)) << "hashed value " << i;
        EXPECT_NE(ov_set_lookup(&set, text_of(i), OV_MAP_LOOKUP), OV_OBJ_NULL) << "set key " << i;
    }
}

// ---- against a model ----------------------------------------------------------

namespace {

constexpr ov_int_t model_lo = -40;
constexpr ov_int_t model_hi = 260;

struct model_t {
    bool present[model_hi - model_lo] = {};
    ov_int_t value[model_hi - model_lo] = {};
    size_t count = 0;
};

}  // namespace

TEST_F(MapTest, RandomOperationsMatchAModel) {
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "hashed");
        std::mt19937 rng(ordered ? 7 : 1234);
        ov_map_t m;
        ov_map_init(&m, 0);
        m.is_ordered = ordered;
        model_t model;
        std::vector<ov_int_t> order;  // insertion order, for the ordered shape
        for (int step = 0; step < 20000; ++step) {
            // Drift the key range so the table both grows and fills with tombstones.
            ov_int_t span = (step / 2000) % 2 == 0 ? model_hi - model_lo : 40;
            ov_int_t k = model_lo + ov_int_t(rng() % uint32_t(span));
            size_t i = size_t(k - model_lo);
            unsigned op = rng() % 10;
            if (op < 5) {
                ov_map_elem_t *e = ov_map_lookup(&m, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                ASSERT_NE(e, nullptr);
                ASSERT_EQ(e->key, I(k));
                ASSERT_EQ(e->value, model.present[i] ? I(model.value[i]) : OV_OBJ_NULL) << "step " << step;
                if (!model.present[i]) {
                    model.present[i] = true;
                    ++model.count;
                    order.push_back(k);
                }
                model.value[i] = step;
                e->value = I(step);
            } else if (op < 8) {
                ov_map_elem_t *e = ov_map_lookup(&m, I(k), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
                if (model.present[i]) {
                    ASSERT_NE(e, nullptr) << "step " << step;
                    ASSERT_EQ(e->value, I(model.value[i]));
                    model.present[i] = false;
                    --model.count;
                    for (size_t j = 0; j < order.size(); ++j) {
                        if (order[j] == k) {
                            order.erase(order.begin() + ptrdiff_t(j));
                            break;
                        }
                    }
                } else {
                    ASSERT_EQ(e, nullptr) << "step " << step;
                }
            } else {
                ASSERT_EQ(get(&m, I(k)), model.present[i] ? I(model.value[i]) : OV_OBJ_NULL) << "step " << step;
            }
            ASSERT_EQ(m.used, model.count) << "step " << step;

            if (step % 500 == 0) {
                for (ov_int_t key = model_lo; key < model_hi; ++key) {
                    size_t j = size_t(key - model_lo);
                    ASSERT_EQ(get(&m, I(key)), model.present[j] ? I(model.value[j]) : OV_OBJ_NULL)
                        << "step " << step << " key " << key;
                }
                if (ordered) {
                    ASSERT_EQ(order.size(), size_t(m.used));
                    for (size_t j = 0; j < order.size(); ++j) {
                        ASSERT_EQ(m.table[j].key, I(order[j])) << "step " << step << " position " << j;
                    }
                } else {
                    ASSERT_EQ(count_filled(&m), model.count);
                }
            }
        }
        ov_map_clear(&m);
    }
}

TEST_F(MapTest, RandomSetOperationsMatchAModel) {
    std::mt19937 rng(99);
    ov_set_t s;
    ov_set_init(&s, 0);
    model_t model;
    for (int step = 0; step < 20000; ++step) {
        ov_int_t span = (step / 2500) % 2 == 0 ? model_hi - model_lo : 30;
        ov_int_t k = model_lo + ov_int_t(rng() % uint32_t(span));
        size_t i = size_t(k - model_lo);
        auto kind = ov_map_lookup_kind_t(rng() % 4);
        ov_obj_t r = ov_set_lookup(&s, I(k), kind);
        bool was = model.present[i];
        bool expect_result = was || (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        ASSERT_EQ(r, expect_result ? I(k) : OV_OBJ_NULL) << "step " << step << " kind " << int(kind);
        if (was && (kind & OV_MAP_LOOKUP_REMOVE_IF_FOUND)) {
            model.present[i] = false;
            --model.count;
        } else if (!was && (kind & OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            model.present[i] = true;
            ++model.count;
        }
        ASSERT_EQ(s.used, model.count) << "step " << step;
        if (step % 1000 == 999) {
            size_t filled = 0;
            for (size_t j = 0; j < s.alloc; ++j) {
                if (ov_set_slot_is_filled(&s, j)) {
                    ++filled;
                    ov_obj_t key = s.table[j];
                    ASSERT_TRUE(model.present[size_t(ov_obj_small_int_value(key) - model_lo)]);
                }
            }
            ASSERT_EQ(filled, model.count);
        }
    }
    // Drain through remove_first.
    size_t n = 0;
    for (ov_obj_t k; (k = ov_set_remove_first(&s)) != OV_OBJ_NULL; ++n) {
        size_t i = size_t(ov_obj_small_int_value(k) - model_lo);
        ASSERT_TRUE(model.present[i]);
        model.present[i] = false;
    }
    EXPECT_EQ(n, model.count);
    EXPECT_EQ(s.used, 0u);
    ov_set_clear(&s);
}

// Unit tests of the interned strings: the hash, the two built-in pools, lookup
// through binary search and linear scans, interning into heap pools and text
// chunks, and the failure paths (too long, out of memory).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"

namespace {

std::string text_of(qstr q) {
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

// Interning that is expected to succeed: a raise fails the test, not the run.
qstr intern(const std::string &s) {
    qstr q = OV_QSTRnull;
    const char *data = s.data();
    size_t len = s.size();
    nlr_try([&] { q = qstr_from_strn(data, len); },
            [&](void *) { ADD_FAILURE() << "interning \"" << s.substr(0, 40) << "\" raised"; });
    return q;
}
qstr find(const std::string &s) { return qstr_find_strn(s.data(), s.size()); }

size_t hash_of(const std::string &s) {
    return qstr_compute_hash(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// What an interning call raised, if anything. The exception stays reachable
// from here, so its text can be read once memory is available again.
struct raised_t {
    ov_obj_t exc = OV_OBJ_NULL;
    const ov_obj_type_t *type = nullptr;
};

raised_t intern_catching(const std::string &s) {
    raised_t r;
    const char *data = s.data();
    size_t len = s.size();
    nlr_try([&] { (void)qstr_from_strn(data, len); },
            [&](void *exc) {
                r.exc = ov_obj_from_ptr(exc);
                r.type = ov_obj_get_type(r.exc);
            });
    return r;
}

std::string message_of(ov_obj_t exc) {
    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 32, &print);
    ov_obj_print_helper(&print, exc, PRINT_STR);
    std::string text(vstr_str(&v), vstr_len(&v));
    vstr_clear(&v);
    return text;
}

// Takes every free heap block into a chain (each block's first word points to
// the previous one) that stays reachable from `head`, except four holes of
// seven blocks: room for an exception record with its message, but not for a
// 128-byte chunk or a heap pool.
struct filler_t {
    static constexpr size_t hole_bytes = 7 * BYTES_PER_BLOCK;
    void **head = nullptr;

    void link(void *block) {
        auto b = static_cast<void **>(block);
        *b = head;
        head = b;
    }
    void fill() {
        void *holes[4];
        for (void *&h : holes) {
            h = m_malloc(hole_bytes);
            link(m_malloc(BYTES_PER_BLOCK));  // keeps the holes apart
        }
        for (size_t size = 4096; size >= BYTES_PER_BLOCK; size /= 4) {
            while (void *b = m_malloc_maybe(size)) {
                link(b);
            }
        }
        for (void *h : holes) {
            m_free(h);
        }
    }
    // Unlinks the oldest big block: garbage that only a collection reclaims.
    void drop_big_block() {
        void **keep = nullptr;
        for (void **b = head; b != nullptr; b = static_cast<void **>(*b)) {
            if (*b != nullptr && gc_nbytes(*b) >= 4096) {
                keep = b;
            }
        }
        ASSERT_NE(keep, nullptr);
        *keep = *static_cast<void **>(*keep);
    }
    void release() {
        while (head != nullptr) {
            void **prev = static_cast<void **>(*head);
            m_free(head);
            head = prev;
        }
    }
};

class QstrTest : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

// ---- the hash -----------------------------------------------------------------

TEST(Qstr, HashFunction) {
    // Expected values from the same formula evaluated in Python.
    static const struct {
        std::string text;
        size_t hash;
    } cases[] = {
        {"", 5},  // 5381 mod 256
        {"a", 196},
        {"abs", 149},
        {"__init__", 95},
        {"hello world", 69},
        {std::string("\xff\x00\x80", 3), 90},  // high and NUL bytes count like any other
        {"hm", 1},                             // computes to 0, which is reserved
        {"pu", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hash_of(c.text), c.hash) << '"' << c.text << '"';
    }
}

// ---- the built-in pools ---------------------------------------------------------

TEST_F(QstrTest, StaticPoolLayoutAndFixedEntries) {
    const qstr_pool_t &p = ov_qstr_static_pool;
    EXPECT_EQ(p.prev, nullptr);
    EXPECT_EQ(p.total_prev_len, 0u);
    EXPECT_EQ(p.is_sorted, 0u);
    EXPECT_EQ(p.len, 217u);
    EXPECT_EQ(p.alloc, 10u);

    static const struct {
        qstr q;
        size_t index;
        const char *text;
    } fixed[] = {
        {OV_QSTR_, 1, ""},
        {OV_QSTR___dir__, 2, "__dir__"},
        {OV_QSTR__0x0a_, 3, "\n"},
        {OV_QSTR__space_, 4, " "},
        {OV_QSTR__star_, 5, "*"},
        {OV_QSTR__slash_, 6, "/"},
        {OV_QSTR__lt_module_gt_, 7, "<module>"},
        {OV_QSTR__, 8, "_"},
        {OV_QSTR___str__, 29, "__str__"},
        {OV_QSTR_ArithmeticError, 30, "ArithmeticError"},
        {OV_QSTR_ZeroDivisionError, 56, "ZeroDivisionError"},
        {OV_QSTR_abs, 57, "abs"},
        {OV_QSTR_orvane, 115, "orvane"},
        {OV_QSTR_utf_hyphen_8, 161, "utf-8"},
        {OV_QSTR_zip, 165, "zip"},
        {OV_QSTR__lt_dictcomp_gt_, 166, "<dictcomp>"},
        {OV_QSTR__lt_setcomp_gt_, 170, "<setcomp>"},
        {OV_QSTR___abs__, 171, "__abs__"},
        {OV_QSTR___lt__, 190, "__lt__"},
        {OV_QSTR___xor__, 216, "__xor__"},
    };
    for (const auto &f : fixed) {
        EXPECT_EQ(f.q, f.index) << f.text;
        EXPECT_STREQ(p.qstrs[f.index], f.text);
    }
    // The null entry holds no string that any lookup could match.
    EXPECT_EQ(p.lengths[0], 0u);
    EXPECT_EQ(p.hashes[0], 0u);
}

TEST_F(QstrTest, MainPoolLayoutAndOrder) {
    const qstr_pool_t &p = ov_qstr_const_pool;
    EXPECT_EQ(p.prev, &ov_qstr_static_pool);
    EXPECT_EQ(p.total_prev_len, 217u);
    EXPECT_EQ(p.is_sorted, 1u);
    EXPECT_EQ(p.len, size_t(OV_QSTR_MAIN_POOL_LEN));
    EXPECT_EQ(p.alloc, 10u);
    EXPECT_EQ(size_t(OV_QSTR_BUILTIN_NUM), 217u + p.len);
    ASSERT_GT(p.len, 0u);
    for (size_t i = 1; i < p.len; ++i) {
        // Strictly ascending by unsigned bytes (strcmp compares as unsigned char).
        EXPECT_LT(strcmp(p.qstrs[i - 1], p.qstrs[i]), 0) << i << ": " << p.qstrs[i - 1] << " / " << p.qstrs[i];
    }
    // Names that are not identifiers come from the definitions file.
    static const struct {
        qstr q;
        const char *text;
    } defined[] = {
        {OV_QSTR__percent__hash_o, "%#o"}, {OV_QSTR__percent__hash_x, "%#x"},   {OV_QSTR__slash_lib, "/lib"},
        {OV_QSTR__lt_input_gt_, "<input>"}, {OV_QSTR__lt_stdin_gt_, "<stdin>"}, {OV_QSTR__lt_string_gt_, "<string>"},
    };
    for (const auto &d : defined) {
        EXPECT_GE(d.q, 217u);
        EXPECT_EQ(text_of(d.q), d.text);
    }
}

TEST_F(QstrTest, EveryBuiltinEntryIsFoundAtItsIndex) {
    for (qstr q = 1; q < OV_QSTR_BUILTIN_NUM; ++q) {
        std::string s = text_of(q);
        EXPECT_EQ(qstr_len(q), s.size());
        EXPECT_EQ(strlen(qstr_str(q)), s.size()) << "entries are NUL-terminated";
        EXPECT_EQ(qstr_hash(q), hash_of(s)) << s;
        EXPECT_EQ(find(s), q) << s;
        EXPECT_EQ(intern(s), q) << s;
    }
    EXPECT_EQ(OV_STATE_VM(last_pool), &ov_qstr_const_pool) << "no built-in string was interned again";
}

// The binary search compares only the wanted string's bytes, so prefixes and
// extensions of entries are where a wrong narrowing step would show.
TEST_F(QstrTest, PrefixesAndExtensionsOfBuiltinsResolveExactly) {
    std::map<std::string, qstr> builtin;
    for (qstr q = 1; q < OV_QSTR_BUILTIN_NUM; ++q) {
        builtin[text_of(q)] = q;
    }
    auto expected = [&](const std::string &s) {
        auto it = builtin.find(s);
        return it == builtin.end() ? qstr(OV_QSTRnull) : it->second;
    };
    for (qstr q = 1; q < OV_QSTR_BUILTIN_NUM; ++q) {
        std::string s = text_of(q);
        for (size_t k = 1; k < s.size(); ++k) {
            std::string prefix = s.substr(0, k);
            EXPECT_EQ(find(prefix), expected(prefix)) << '"' << prefix << "\" of \"" << s << '"';
        }
        for (const char *tail : {"\x01", "_", "~", "\xff"}) {
            EXPECT_EQ(find(s + tail), expected(s + tail)) << '"' << s << tail << '"';
        }
    }

    // Interning prefixes of "abs" gives each its own entry.
    qstr a = intern("a");
    qstr ab = intern("ab");
    EXPECT_EQ(intern("abs"), OV_QSTR_abs);
    qstr absx = intern("absx");
    EXPECT_EQ(text_of(a), "a");
    EXPECT_EQ(text_of(ab), "ab");
    EXPECT_EQ(text_of(absx), "absx");
    EXPECT_NE(a, ab);
    EXPECT_NE(ab, absx);
    EXPECT_EQ(find("a"), a);
    EXPECT_EQ(find("ab"), ab);
    EXPECT_EQ(find("absx"), absx);
    EXPECT_EQ(find("abs"), OV_QSTR_abs);
}

// ---- interning ------------------------------------------------------------------

TEST_F(QstrTest, EmptyStringTouchesNothing) {
    const char *not_terminated = "xyz";
    EXPECT_EQ(qstr_find_strn(not_terminated, 0), OV_QSTR_);
    EXPECT_EQ(qstr_from_strn(not_terminated, 0), OV_QSTR_);
    EXPECT_EQ(qstr_from_str(""), OV_QSTR_);
    EXPECT_EQ(OV_STATE_VM(last_pool), &ov_qstr_const_pool);
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_len(OV_QSTR_), 0u);
    EXPECT_STREQ(qstr_str(OV_QSTR_), "");
    EXPECT_EQ(qstr_hash(OV_QSTR_), 5u);
}

TEST_F(QstrTest, InternedStringsReadBack) {
    static const std::string texts[] = {
        "hm",  // stored hash is 1, not 0
        "x_y_z",
        std::string("\xff\x00\x80", 3),  // embedded NUL: found by length, not by terminator
        "\xff",
        std::string("a\0b", 3),
        std::string("a\0c", 3),
        "caf\xc3\xa9",
    };
    qstr q[std::size(texts)];
    for (size_t i = 0; i < std::size(texts); ++i) {
        q[i] = intern(texts[i]);
        EXPECT_EQ(q[i], OV_QSTR_BUILTIN_NUM + i) << "new strings are numbered in order";
    }
    for (size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(text_of(q[i]), texts[i]);
        EXPECT_EQ(qstr_len(q[i]), texts[i].size());
        EXPECT_EQ(qstr_hash(q[i]), hash_of(texts[i]));
        EXPECT_EQ(qstr_str(q[i])[texts[i].size()], '\0');
        EXPECT_EQ(find(texts[i]), q[i]);
        EXPECT_EQ(intern(texts[i]), q[i]) << "interning again finds the same entry";
    }
    EXPECT_EQ(qstr_hash(q[0]), 1u);
    EXPECT_EQ(OV_STATE_VM(last_pool)->len, std::size(texts));
    std::string copy = "x_y_z";
    EXPECT_EQ(qstr_from_str(copy.c_str()), q[1]);
}

TEST_F(QstrTest, LengthLimit) {
    std::string longest(255, 'L');
    qstr q = intern(longest);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(text_of(q), longest);
    // Longer than a chunk: the first chunk takes its size.
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), qstr_str(q));
    EXPECT_EQ(OV_STATE_VM(qstr_last_alloc), 256u);

    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    size_t pool_len = pool->len;
    size_t used = OV_STATE_VM(qstr_last_used);
    raised_t r = intern_catching(std::string(256, 'L'));
    ASSERT_NE(r.exc, OV_OBJ_NULL);
    EXPECT_EQ(r.type, &ov_type_RuntimeError);
    EXPECT_EQ(message_of(r.exc), "name too long");
    EXPECT_EQ(OV_STATE_VM(last_pool), pool);
    EXPECT_EQ(pool->len, pool_len);
    EXPECT_EQ(OV_STATE_VM(qstr_last_used), used) << "nothing was stored";
}

TEST_F(QstrTest, HeapPoolsDoubleAndChainBack) {
    const qstr base = OV_QSTR_BUILTIN_NUM;
    char buf[24];
    qstr q[61];
    for (int i = 0; i < 61; ++i) {
        std::snprintf(buf, sizeof buf, "pool_%02d", i);
        q[i] = intern(buf);
        EXPECT_EQ(q[i], base + size_t(i));
        if (i == 0) {
            const qstr_pool_t *p = OV_STATE_VM(last_pool);
            EXPECT_EQ(p->prev, &ov_qstr_const_pool);
            EXPECT_EQ(p->alloc, 20u);
            EXPECT_EQ(p->total_prev_len, base);
            EXPECT_EQ(p->is_sorted, 0u);
        }
    }
    // 20 + 40 entries, then an 80-entry pool holds the 61st.
    static const struct {
        size_t alloc, total_prev_len, len;
    } chain[] = {{80, 60, 1}, {40, 20, 40}, {20, 0, 20}};
    const qstr_pool_t *p = OV_STATE_VM(last_pool);
    for (const auto &c : chain) {
        ASSERT_NE(p, &ov_qstr_const_pool);
        EXPECT_EQ(p->alloc, c.alloc);
        EXPECT_EQ(p->total_prev_len, base + c.total_prev_len);
        EXPECT_EQ(p->len, c.len);
        // One block: record, text pointers, hashes, lengths.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->hashes), reinterpret_cast<const uint8_t *>(p->qstrs + p->alloc));
        EXPECT_EQ(p->lengths, p->hashes + p->alloc);
        EXPECT_EQ(gc_nbytes(p), (24 + 6 * p->alloc + 15) / 16 * 16);
        p = p->prev;
    }
    EXPECT_EQ(p, &ov_qstr_const_pool);
    for (int i = 0; i < 61; ++i) {
        std::snprintf(buf, sizeof buf, "pool_%02d", i);
        EXPECT_EQ(intern(buf), q[i]);
        EXPECT_STREQ(qstr_str(q[i]), buf);
    }
}

// Text goes into 128-byte chunks: a full chunk grows in place when the next
// blocks are free, or else is trimmed to what it uses and replaced.
TEST_F(QstrTest, ChunksGrowInPlaceOrAreReplaced) {
    qstr first = intern(std::string(99, 'x'));
    char *chunk_a = OV_STATE_VM(qstr_last_chunk);
    EXPECT_EQ(chunk_a, qstr_str(first)) << "a chunk's first string sits at its start";
    EXPECT_EQ(OV_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(OV_STATE_VM(qstr_last_used), 100u);
    // The first pool came right after the chunk, so the chunk cannot grow.
    ASSERT_EQ(reinterpret_cast<const char *>(OV_STATE_VM(last_pool)), chunk_a + 128);

    qstr second = intern(std::string(39, 'y'));  // 100 + 40 > 128
    char *chunk_b = OV_STATE_VM(qstr_last_chunk);
    EXPECT_NE(chunk_b, chunk_a);
    EXPECT_EQ(chunk_b, qstr_str(second));
    EXPECT_EQ(OV_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(OV_STATE_VM(qstr_last_used), 40u);
    EXPECT_EQ(gc_nbytes(chunk_a), 112u) << "trimmed to the 100 bytes used";

    qstr third = intern(std::string(99, 'z'));  // 40 + 100 > 128, and free blocks follow
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), chunk_b);
    EXPECT_EQ(OV_STATE_VM(qstr_last_alloc), 228u);
    EXPECT_EQ(OV_STATE_VM(qstr_last_used), 140u);
    EXPECT_EQ(qstr_str(third), chunk_b + 40);
    EXPECT_GE(gc_nbytes(chunk_b), 228u);


    EXPECT_EQ(text_of(first), std::string(99, 'x'));
    EXPECT_EQ(text_of(second), std::string(39, 'y'));
    EXPECT_EQ(text_of(third), std::string(99, 'z'));
}

// Closed chunks are kept alive only by the pools' text pointers and the open
// one by the state; reusing any freed block would zero it.
TEST_F(QstrTest, CollectionKeepsPoolsAndChunks) {
    std::string texts[70];
    qstr q[70];
    for (int i = 0; i < 70; ++i) {
        texts[i] = "gc_" + std::to_string(i) + std::string(size_t(i * 7 % 40), char('a' + i % 26));
        q[i] = intern(texts[i]);
    }
    gc_collect();
    filler_t filler;
    filler.fill();
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(text_of(q[i]), texts[i]);
        EXPECT_EQ(find(texts[i]), q[i]);
    }
    filler.release();
}

// ---- running out of memory -------------------------------------------------------

TEST_F(QstrTest, FullHeapChunkFailures) {
    // A chunk filled exactly (8 strings of 16 bytes with their NULs), so that
    // closing it frees nothing.
    char buf[24];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "chunkfill_%05d", i);
        (void)intern(buf);
    }
    ASSERT_EQ(OV_STATE_VM(qstr_last_used), 128u);
    ASSERT_EQ(OV_STATE_VM(qstr_last_alloc), 128u);
    filler_t filler;
    filler.fill();
    gc_info_t info;
    gc_info(&info);
    ASSERT_EQ(info.max_free, 7u) << "the longest free run is a hole";

    // Neither growing the full chunk nor a new one of 201 bytes works, and no
    // collection runs to reclaim the garbage block that would hold it.
    filler.drop_big_block();
    std::string f(200, 'F');
    raised_t r = intern_catching(f);
    EXPECT_EQ(r.type, &ov_type_MemoryError);
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(find(f), OV_QSTRnull);

    // 128 bytes do not fit a hole, exactly the string's 41 do.
    qstr q = intern(std::string(40, 'G'));
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), qstr_str(q));
    EXPECT_EQ(OV_STATE_VM(qstr_last_alloc), 41u);
    EXPECT_EQ(OV_STATE_VM(qstr_last_used), 41u);

    filler.release();
    EXPECT_EQ(message_of(r.exc), "memory allocation failed, allocating 201 bytes");
    EXPECT_EQ(text_of(intern(f)), f);
    EXPECT_EQ(text_of(q), std::string(40, 'G'));
}

TEST_F(QstrTest, FullHeapPoolFailure) {
    const qstr base = OV_QSTR_BUILTIN_NUM;
    char buf[16];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(buf, sizeof buf, "p%02d", i);
        ASSERT_EQ(intern(buf), base + size_t(i));
    }
    const qstr_pool_t *full = OV_STATE_VM(last_pool);
    ASSERT_EQ(full->len, full->alloc);
    ASSERT_LE(OV_STATE_VM(qstr_last_used) + 4, OV_STATE_VM(qstr_last_alloc)) << "the chunk has room for the 21st";
    filler_t filler;
    filler.fill();

    // The 21st string fits the open chunk; only its 40-entry pool fails.
    raised_t r = intern_catching("p20");
    EXPECT_EQ(r.type, &ov_type_MemoryError);
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), nullptr) << "no pool holds the copied text";
    EXPECT_EQ(OV_STATE_VM(last_pool), full);
    EXPECT_EQ(full->len, 20u);
    EXPECT_EQ(find("p20"), OV_QSTRnull);

    filler.release();
    EXPECT_EQ(message_of(r.exc), "memory allocation failed, allocating 264 bytes");
    qstr q = intern("p20");
    EXPECT_EQ(q, base + 20) << "the failure used up no index";
    EXPECT_EQ(OV_STATE_VM(last_pool)->alloc, 40u);
    EXPECT_EQ(OV_STATE_VM(last_pool)->total_prev_len, base + 20);
    EXPECT_EQ(OV_STATE_VM(last_pool)->prev, full);
    for (int i = 0; i < 20; ++i) {
        std::snprintf(buf, sizeof buf, "p%02d", i);
        EXPECT_EQ(intern(buf), base + size_t(i));
    }
}

TEST_F(QstrTest, LockedHeap) {
    EXPECT_EQ(intern("before_lock"), OV_QSTR_BUILTIN_NUM);
    gc_lock();
    // The open chunk and the first heap pool have room: nothing is allocated.
    qstr q = intern("while_locked");
    // A string that needs a chunk of its own cannot get one.
    raised_t r = intern_catching(std::string(200, 'K'));
    gc_unlock();
    EXPECT_EQ(q, OV_QSTR_BUILTIN_NUM + 1);
    EXPECT_EQ(text_of(q), "while_locked");
    EXPECT_EQ(r.type, &ov_type_MemoryError);
    EXPECT_EQ(OV_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(find(std::string(200, 'K')), OV_QSTRnull);
}

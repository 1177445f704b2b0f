// Unit tests of the growable buffers (growth rule, fixed buffers, insertion
// and cutting) and of the UTF-8 and character-class helpers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/ovprint.h"

namespace {

// Copies exactly `len` bytes, so the buffer needs no terminating NUL and embedded NULs would
// survive. Call it before `vstr_clear`, which leaves `buf` null.
std::string text_of(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

// Takes ints because values such as 0xc2 would be a narrowing error in a brace list of signed
// `char`; the cast in the loop makes the conversion explicit.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) {
        s.push_back(char(c));
    }
    return s;
}

// What a call raised: the exception's type and its number of arguments.
struct raised_t {
    bool raised = false;
    const ov_obj_type_t *type = nullptr;
    size_t n_args = 0;
};

// Runs `f` under `nlr_try` and copies what the handler sees into plain values, so the tests can
// assert after the handler has returned. If nothing is raised the handler does not run and the
// defaults stay, with `raised` false.
template <class F>
raised_t catching(F &&f) {
    raised_t r;
    nlr_try([&] { f(); },
            [&](void *exc) {
                // The cast is unchecked: `f` may only raise objects laid out as
                // `ov_obj_exception_t`.
                auto *e = static_cast<ov_obj_exception_t *>(exc);
                r.raised = true;
                r.type = e->base.type;
                // An exception raised without arguments may have a null `args`, which counts as
                // zero.
                r.n_args = e->args != nullptr ? e->args->len : 0;
            });
    return r;
}

// Each test using this fixture gets its own VM start and stop around it. The `unicode` tests
// further down use plain `TEST` and run without one.
struct vstr_test : testing::Test {
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

TEST_F(vstr_test, growth_rule) {
    vstr_t v;
    vstr_init(&v, 4);
    EXPECT_EQ(v.alloc, 4u);
    vstr_add_str(&v, "abcd");
    EXPECT_EQ(v.alloc, 4u);  // fits: no growth
    vstr_add_byte(&v, 'e');
    EXPECT_EQ(v.alloc, 24u);  // ((4 + 1 + 16) & ~7) + 8
    // Only 20 of the literal's 25 characters are added. With the 5 already there that makes 25,
    // one more than the 24 allocated, so the buffer must grow.
    vstr_add_strn(&v, "0123456789012345678901234", 20);
    EXPECT_EQ(v.alloc, 48u);  // ((5 + 20 + 16) & ~7) + 8
    // 25 used plus 23 extra is exactly 48, the largest request that still fits without growth.
    vstr_ensure_extra(&v, 23);
    EXPECT_EQ(v.alloc, 48u);
    EXPECT_EQ(text_of(v), "abcde01234567890123456789");
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(vstr_test, init_forms) {
    vstr_t v;
    vstr_init(&v, 0);
    // A requested size of zero still allocates one byte.
    EXPECT_EQ(v.alloc, 1u);
    EXPECT_EQ(v.len, 0u);
    EXPECT_FALSE(v.fixed_buf);
    vstr_clear(&v);

    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    // `vstr_init_len` allocates one byte beyond the length it sets.
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);

    vstr_t *p = vstr_new(10);
    EXPECT_EQ(p->alloc, 10u);
    vstr_add_str(p, "x");
    vstr_free(p);
    vstr_free(nullptr);
}

TEST_F(vstr_test, init_len_of_the_largest_size_is_memory_exhaustion) {
    raised_t r = catching([] {
        vstr_t v;
        // One byte more than SIZE_MAX wraps to zero, so the size has to be caught before
        // allocating; otherwise a tiny buffer would claim a huge length.
        vstr_init_len(&v, SIZE_MAX);
    });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.type, &ov_type_MemoryError);
}

TEST_F(vstr_test, extend_and_null_termination) {
    vstr_t v;
    vstr_init(&v, 3);
    vstr_add_str(&v, "abc");
    // Extending reserves space without using it: the allocation goes from 3 to 8, the returned
    // pointer marks the old end, and `len` stays 3.
    char *old_end = vstr_extend(&v, 5);
    EXPECT_EQ(v.alloc, 8u);  // exactly the request
    EXPECT_EQ(old_end, v.buf + 3);
    EXPECT_EQ(v.len, 3u);

    vstr_t w;
    vstr_init(&w, 2);
    vstr_add_str(&w, "hi");
    EXPECT_STREQ(vstr_null_terminated_str(&w), "hi");
    EXPECT_EQ(w.alloc, 3u);  // full: extended by one
    EXPECT_EQ(w.len, 2u);
    // The second call finds the spare byte already there, at index 2 of 3, so it must not extend
    // again.
    EXPECT_STREQ(vstr_null_terminated_str(&w), "hi");
    EXPECT_EQ(w.alloc, 3u);
    vstr_clear(&v);
    vstr_clear(&w);
}

// The cases sit on both sides of each change in encoded length: 0x7f/0x80, 0x7ff/0x800 and
// 0xffff/0x10000. For 0xe9 the upper bits (0xe9 >> 6 = 3) give 0xc3 and the low six bits (0x29)
// give 0xa9.
TEST_F(vstr_test, add_char_encodes_utf8) {
    static const struct {
        uint32_t c;
        // An `initializer_list` doesn't own its elements. Here the arrays behind it live as long
        // as the static table that is initialised with them.
        std::initializer_list<int> out;
    } cases[] = {
        {0x41, {0x41}},
        {0x7f, {0x7f}},
        {0x80, {0xc2, 0x80}},
        {0xe9, {0xc3, 0xa9}},
        {0x7ff, {0xdf, 0xbf}},
        {0x800, {0xe0, 0xa0, 0x80}},
        {0x20ac, {0xe2, 0x82, 0xac}},
        {0xffff, {0xef, 0xbf, 0xbf}},
        {0x10000, {0xf0, 0x90, 0x80, 0x80}},
        {0x10ffff, {0xf4, 0x8f, 0xbf, 0xbf}},
    };
    for (const auto &c : cases) {
        vstr_t v;
        // Starting with one byte makes every multi-byte encoding go through growth as well.
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        EXPECT_EQ(text_of(v), bytes(c.out)) << std::hex << c.c;
        vstr_clear(&v);
    }
}

TEST_F(vstr_test, add_strn_from_its_own_bytes) {
    vstr_t v;
    vstr_init(&v, 32);
    vstr_add_str(&v, "abcdef");
    // The source lies inside the destination. All 9 resulting bytes fit in the 32 allocated, so
    // the buffer need not grow and the source pointer stays valid during the copy.
    vstr_add_strn(&v, v.buf + 1, 3);
    EXPECT_EQ(text_of(v), "abcdefbcd");
    vstr_clear(&v);
}

TEST_F(vstr_test, insert) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "bd");
    vstr_ins_byte(&v, 0, 'a');
    vstr_ins_byte(&v, 2, 'c');
    // This fifth byte also exceeds the initial allocation of 4, so the insertion has to grow the
    // buffer.
    vstr_ins_byte(&v, 99, 'e');  // clamped to the end
    EXPECT_EQ(text_of(v), "abcde");
    vstr_ins_char(&v, 1, 0x1f641);  // one byte: the low byte of the code
    EXPECT_EQ(text_of(v), bytes({'a', 0x41, 'b', 'c', 'd', 'e'}));
    vstr_clear(&v);
}

TEST_F(vstr_test, cut) {
    static const struct {
        const char *kind;
        // Only the "out" rows use `pos`; head and tail cuts ignore it. Counts larger than what is
        // left are clamped, so they empty the buffer or cut through to its end.
        size_t pos;
        size_t n;
        const char *out;
    } cases[] = {
        {"tail", 0, 2, "abcd"},
        {"tail", 0, 6, ""},
        {"tail", 0, 100, ""},
        {"tail", 0, 0, "abcdef"},
        {"head", 0, 2, "cdef"},
        {"head", 0, 9, ""},
        {"out", 6, 1, "abcdef"},  // at the end: unchanged
        {"out", 9, 1, "abcdef"},
        {"out", 4, 2, "abcd"},  // reaches the end exactly
        {"out", 4, 50, "abcd"},
        {"out", 1, 2, "adef"},
        {"out", 0, 0, "abcdef"},
    };
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, 8);
        vstr_add_str(&v, "abcdef");
        if (strcmp(c.kind, "tail") == 0) {
            vstr_cut_tail_bytes(&v, c.n);
        } else if (strcmp(c.kind, "head") == 0) {
            vstr_cut_head_bytes(&v, c.n);
        } else {
            vstr_cut_out_bytes(&v, c.pos, c.n);
        }
        EXPECT_EQ(text_of(v), c.out) << c.kind << " " << c.pos << " " << c.n;
        vstr_clear(&v);
    }
}

TEST_F(vstr_test, fixed_buffer_overflow_raises_and_writes_nothing) {
    // The buffer is told about 4 of these 6 bytes; the last two dots show whether anything was
    // written past its end.
    char storage[6] = {'.', '.', '.', '.', '.', '.'};
    vstr_t v;
    vstr_init_fixed_buf(&v, 4, storage);
    vstr_add_str(&v, "abc");

    static const char *const names[] = {"strn", "byte_then_byte", "char", "extend", "ensure"};
    // The order matters because all cases share one buffer. "strn" needs 5 of 4 bytes and must
    // leave "abc" untouched, with no partial copy. "byte_then_byte" then stores 'd' and fails on
    // 'e', so the remaining cases start from a full buffer.
    for (const char *name : names) {
        raised_t r = catching([&] {
            if (strcmp(name, "strn") == 0) {
                vstr_add_strn(&v, "xy", 2);
            } else if (strcmp(name, "byte_then_byte") == 0) {
                vstr_add_byte(&v, 'd');  // fills the last byte
                vstr_add_byte(&v, 'e');
            } else if (strcmp(name, "char") == 0) {
                vstr_add_char(&v, 0xe9);
            } else if (strcmp(name, "extend") == 0) {
                vstr_extend(&v, 1);
            } else {
                vstr_ensure_extra(&v, 1);
            }
        });
        ASSERT_TRUE(r.raised) << name;
        EXPECT_EQ(r.type, &ov_type_RuntimeError) << name;
        EXPECT_EQ(r.n_args, 0u) << name;  // no message
    }
    EXPECT_EQ(text_of(v), "abcd");
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(std::string(storage, 6), "abcd..");
    // A full fixed buffer has no room for the NUL either.
    raised_t r = catching([&] { vstr_null_terminated_str(&v); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.type, &ov_type_RuntimeError);
}

TEST_F(vstr_test, fixed_buffer_declared_locally) {
    // Seven characters and the NUL fill the 8 bytes exactly, so termination succeeds here, unlike
    // on a full fixed buffer.
    VSTR_FIXED(v, 8);
    vstr_add_str(&v, "1234567");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "1234567");
    EXPECT_TRUE(v.fixed_buf);
    vstr_clear(&v);  // leaves the caller's storage alone
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(vstr_test, print_sinks_append) {
    vstr_t v;
    ov_print_t print;
    // Ties `print` to `v`, so output through `ov_printf` and through `vstr_printf` lands in the
    // same buffer in call order. The first text alone is 5 bytes, which forces growth from 2.
    vstr_init_print(&v, 2, &print);
    ov_printf(&print, "%s=%d;", "x", 42);
    vstr_printf(&v, "%5s|", "ab");
    EXPECT_EQ(text_of(v), "x=42;   ab|");
    vstr_clear(&v);
}

// ---- characters ---------------------------------------------------------------

TEST(unicode, check) {
    // The check is structural: a lead byte must be followed by exactly the number of continuation
    // bytes it announces. Stray, missing or surplus continuation bytes fail, as do the lead bytes
    // 0xf8 and 0xff, while empty input passes.
    static const struct {
        std::initializer_list<int> in;
        bool ok;
    } cases[] = {
        {{}, true},
        {{'a', 'b'}, true},
        {{0xc3, 0xa9}, true},
        {{0xe2, 0x82, 0xac}, true},
        {{0xf4, 0x8f, 0xbf, 0xbf}, true},
        {{0xf7, 0xbf, 0xbf, 0xbf}, true},  // overlong and range are not checked
        {{0xc0, 0x80}, true},
        {{0x80}, false},
        {{'a', 0xbf}, false},
        {{0xe2, 0x82}, false},
        {{0xf0, 0x90, 0x80}, false},
        {{0xf8, 0x80, 0x80, 0x80}, false},
        {{0xff}, false},
        {{0xc3, 'a'}, false},
        {{0xe2, 0x82, 0xac, 0xac}, false},
    };
    for (const auto &c : cases) {
        std::string s = bytes(c.in);
        EXPECT_EQ(utf8_check(reinterpret_cast<const uint8_t *>(s.data()), s.size()), c.ok)
            << testing::PrintToString(s);
    }
}

TEST(unicode, decode_and_count) {
    // Characters start at offsets 0, 1, 3, 6 and 10, with encoded lengths of 1, 2, 3, 4 and 1, 11
    // bytes in total. The pointer-to-index checks below rely on the euro sign starting at offset
    // 3.
    std::string s = "a\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbfz";
    auto *p = reinterpret_cast<const uint8_t *>(s.c_str());
    const unichar expect[] = {'a', 0xe9, 0x20ac, 0x10ffff, 'z'};
    const uint8_t *q = p;
    for (unichar e : expect) {
        EXPECT_EQ(utf8_get_char(q), e);
        q = utf8_next_char(q);
    }
    EXPECT_EQ(q, p + s.size());
    EXPECT_EQ(utf8_charlen(p, s.size()), 5u);
    EXPECT_EQ(utf8_ptr_to_index(p, p + 3), 2u);  // a and é before the euro sign
    EXPECT_EQ(utf8_ptr_to_index(p, p + 4), 3u);  // inside it: counted once started
    EXPECT_TRUE(utf8_is_nonascii(0xc3));
    EXPECT_FALSE(utf8_is_nonascii('a'));
}

TEST(unicode, classes_follow_the_c_locale) {
    // Stopping at 127 keeps the arguments within the range the C functions accept and within
    // ASCII.
    for (unichar c = 0; c < 128; ++c) {
        SCOPED_TRACE(c);
        // The C functions return any nonzero int for true, so the result is reduced to `bool`
        // before comparing.
        EXPECT_EQ(unichar_isspace(c), bool(isspace(int(c))));
        EXPECT_EQ(unichar_isalpha(c), bool(isalpha(int(c))));
        EXPECT_EQ(unichar_isdigit(c), bool(isdigit(int(c))));
        EXPECT_EQ(unichar_isxdigit(c), bool(isxdigit(int(c))));
        EXPECT_EQ(unichar_isupper(c), bool(isupper(int(c))));
        EXPECT_EQ(unichar_islower(c), bool(islower(int(c))));
        // the space characters count as printable here
        EXPECT_EQ(unichar_isprint(c), isprint(int(c)) || isspace(int(c)));
        EXPECT_EQ(unichar_isident(c), isalnum(int(c)) || c == '_');
        EXPECT_EQ(unichar_tolower(c), unichar(tolower(int(c))));
        EXPECT_EQ(unichar_toupper(c), unichar(toupper(int(c))));
    }
    // Several of these are letters or spaces in Unicode, such as 0xc9, 0xe9 and 0x3000, yet
    // outside ASCII no class applies and case conversion returns the character unchanged.
    for (unichar c : {0x80u, 0xaau, 0xc9u, 0xe9u, 0xffu, 0x3000u, 0x10ffffu}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(unichar_isspace(c) || unichar_isalpha(c) || unichar_isdigit(c) || unichar_isxdigit(c) ||
                     unichar_isupper(c) || unichar_islower(c) || unichar_isprint(c) || unichar_isident(c));
        EXPECT_EQ(unichar_tolower(c), c);
        EXPECT_EQ(unichar_toupper(c), c);
    }
}

TEST(unicode, xdigit_value) {
    const char *digits = "0123456789abcdef";
    for (unsigned i = 0; i < 16; ++i) {
        EXPECT_EQ(unichar_xdigit_value(unichar(digits[i])), i);
        // Repeats the check for 'A' to 'F'; `toupper` leaves the decimal digits as they are, so
        // those are simply tested twice.
        EXPECT_EQ(unichar_xdigit_value(unichar(toupper(digits[i]))), i);
    }
}

}  // namespace

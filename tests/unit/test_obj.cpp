// Unit tests of the object model: the value word, type lookup, printing,
// truth, equality, conversions, indexing, subscription, identity, the
// argument-count checks and the small built-in types.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// JSON printing hands the containers a printer with separators.
struct json_capture_t {
    // The constructor stores this in ext as the callback argument, so a capture has to stay where
    // it was built: a copy would still append to the original object's text. The two strings are
    // the separator between items and the one between a key and its value.
    ov_print_ext_t ext;
    std::string text;
    json_capture_t() : ext{{this, &json_capture_t::strn}, ", ", ": "} {}
    // A plain function pointer cannot carry an object, so the target comes back through data. Text
    // arrives in pieces with an explicit length and is appended, so several prints into one
    // capture run together.
    static void strn(void *data, const char *str, size_t len) {
        static_cast<json_capture_t *>(data)->text.append(str, len);
    }
};

ov_obj_t q(qstr s) { return ov_obj_new_qstr(s); }
// Wraps a value directly, so callers keep v within the small-int range, -2**30 to 2**30-1. Two
// calls with the same v give the same word, which is why results can be compared with EXPECT_EQ
// instead of ov_obj_equal.
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
// Builds a heap str even when the same text is already interned. That lets the tests set
// str_obj("len") against q(OV_QSTR_len): equal text, different words. The length comes from
// strlen, so the text cannot contain a zero byte.
ov_obj_t str_obj(const char *s) {
    return ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>(s), strlen(s));
}
// Stops at the first zero byte because of strlen; tests that need one inside the data call
// ov_obj_new_bytes with an explicit length.
ov_obj_t bytes_obj(const char *s) { return ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(s), strlen(s)); }
// The array behind an initializer_list lives only until the end of the caller's full expression,
// so the tuple must not go on pointing at items.begin() afterwards.
ov_obj_t tuple(std::initializer_list<ov_obj_t> items) { return ov_obj_new_tuple(items.size(), items.begin()); }
ov_obj_t list(std::initializer_list<ov_obj_t> items) { return ov_obj_new_list(items.size(), items.begin()); }
ov_obj_t type_obj(const ov_obj_type_t *t) { return ov_obj_from_ptr(t); }

// Starts the VM before each TEST_F and stops it after, so objects must be created inside the test
// body and not kept from one test to the next. The tests written with plain TEST run without a
// started VM.
class obj : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- the value word -----------------------------------------------------------

TEST(obj_word, float_packing) {
    // A float's word is its bit pattern with the low two bits replaced by 10 and 0x80800000 added
    // modulo 2**32. For 1.0: 0x3f800000 + 0x80800000 = 0xc0000000, and with the tag 0xc0000002.
    // Patterns are used instead of float values so that lost low bits and the sign of zero show
    // up.
    static constexpr struct {
        uint32_t in, word, out;
    } cases[] = {
        {0x3f800000, 0xc0000002, 0x3f800000},  // 1.0
        {0xc0200000, 0x40a00002, 0xc0200000},  // -2.5
        {0x3f80000d, 0xc000000e, 0x3f80000f},  // low bits dropped, refilled from bits 2..3 (11)
        {0x3f800007, 0xc0000006, 0x3f800005},  // bits 2..3 are 01
        {0x3f800003, 0xc0000002, 0x3f800000},  // bits 2..3 are 00
        {0x7f800000, 0x00000002, 0x7f800000},  // +inf
        {0xff800000, 0x80000002, 0xff800000},  // -inf
        {0x00000000, 0x80800002, 0x00000000},  // +0.0
        {0x80000000, 0x00800002, 0x80000000},  // -0.0
    };
    for (const auto &c : cases) {
        ov_obj_t o = ov_obj_new_float(std::bit_cast<float>(c.in));
        EXPECT_EQ(ov_obj_word(o), c.word) << std::hex << c.in;
        EXPECT_TRUE(ov_obj_is_float(o)) << std::hex << c.in;
        EXPECT_EQ(ov_obj_get_type(o), &ov_type_float);
        // The two dropped bits are filled with a copy of bits 2..3 when the value is read.
        // 0x3f80000d is stored with its low bits cleared to 0x3f80000c, whose bits 2..3 are 11, so
        // it reads back as 0x3f80000f.
        EXPECT_EQ(std::bit_cast<uint32_t>(ov_obj_float_value(o)), c.out) << std::hex << c.in;
    }
    // Every NaN has to collapse to one word. Packed like other floats, 0x7f800001 would lose its
    // low bits and become 0x00000002, the word of +inf, and 0x7f80000d would become 0x0000000e,
    // the word of None.
    for (uint32_t nan : {0x7fc00000u, 0xffc00000u, 0x7f800001u, 0xffffffffu, 0x7fa00003u}) {
        ov_obj_t o = ov_obj_new_float(std::bit_cast<float>(nan));
        EXPECT_EQ(ov_obj_word(o), 0x00400002u) << std::hex << nan;
        EXPECT_EQ(std::bit_cast<uint32_t>(ov_obj_float_value(o)), 0x7fc00000u);
        // Qstrs and immediate objects share the low tag bits 10 with floats, so the tag alone does
        // not tell them apart; the NaN word must stay out of their ranges.
        EXPECT_FALSE(ov_obj_is_qstr(o) || ov_obj_is_immediate_obj(o));
    }
}

TEST_F(obj, get_type_of_each_word_kind) {
    ov_obj_t t = tuple({i(1)});
    // The table holds heap objects, so it is built at run time after SetUp and cannot be static
    // constexpr like the float table.
    const struct {
        ov_obj_t o;
        const ov_obj_type_t *type;
        const char *name;
    } cases[] = {
        {i(0), &ov_type_int, "int"},
        {i(-1073741824), &ov_type_int, "int"},
        {q(OV_QSTR_str), &ov_type_str, "str"},      // even qstr index
        {q(OV_QSTR_), &ov_type_str, "str"},         // odd index (1): bit 4 set
        {q(OV_QSTR___dir__), &ov_type_str, "str"},  // index 2
        {ov_const_none, &ov_type_NoneType, "NoneType"},
        {ov_const_false, &ov_type_bool, "bool"},
        {ov_const_true, &ov_type_bool, "bool"},
        {ov_obj_new_float(0.5f), &ov_type_float, "float"},
        {t, &ov_type_tuple, "tuple"},
        {type_obj(&ov_type_int), &ov_type_type, "type"},
        {ov_const_ellipsis, &ov_type_singleton, ""},
        {bytes_obj("x"), &ov_type_bytes, "bytes"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_obj_get_type(c.o), c.type) << std::hex << ov_obj_word(c.o);
        // Compares the characters, not the pointers, so it does not matter where the type name is
        // stored.
        EXPECT_STREQ(ov_obj_get_type_str(c.o), c.name);
    }
}

TEST_F(obj, predicates) {
    // Both forms of str have to pass: the qstr, which is only a word, and the heap object, which
    // has a type pointer.
    EXPECT_TRUE(ov_obj_is_str_or_bytes(q(OV_QSTR_len)));
    EXPECT_TRUE(ov_obj_is_str_or_bytes(str_obj("abc")));
    EXPECT_TRUE(ov_obj_is_str_or_bytes(bytes_obj("abc")));
    EXPECT_FALSE(ov_obj_is_str_or_bytes(tuple({})));
    EXPECT_FALSE(ov_obj_is_str_or_bytes(i(3)));

    EXPECT_TRUE(ov_obj_is_tuple_compatible(tuple({i(1)})));
    // The shared empty tuple is a constant object and not a heap allocation, yet it must be
    // recognised in the same way.
    EXPECT_TRUE(ov_obj_is_tuple_compatible(ov_const_empty_tuple));
    EXPECT_FALSE(ov_obj_is_tuple_compatible(list({i(1)})));
    EXPECT_FALSE(ov_obj_is_tuple_compatible(ov_const_none));

    // A type object is callable because calling it makes an instance; the int and the str have
    // nothing to call.
    EXPECT_TRUE(ov_obj_is_callable(type_obj(&ov_type_bool)));
    EXPECT_FALSE(ov_obj_is_callable(i(1)));
    EXPECT_FALSE(ov_obj_is_callable(str_obj("f")));
}

// ---- run-time types with counting slots ---------------------------------------

int eq_calls;
// The counters are globals because a slot is a plain function pointer with no state of its own.
// They keep adding up within a test, so a test resets them before the comparisons it wants to
// count.
int neq_calls;
// Answers == by comparing the words, so two separate objects are never equal here, and counts each
// request. Any other operator gets OV_OBJ_NULL, which means the operation is not supported.
ov_obj_t counting_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op == OV_BINARY_OP_NOT_EQUAL) {
        ++neq_calls;
        return ov_const_true;  // deliberately not the negated ==, to be visible
    }
    if (op == OV_BINARY_OP_EQUAL) {
        ++eq_calls;
        return ov_obj_new_bool(lhs == rhs);
    }
    return OV_OBJ_NULL;
}

// Returns the type by value, so the caller must keep it in a variable that outlives the objects
// whose base points to it. The name is borrowed from an existing qstr, since no new one is needed
// for these tests.
ov_obj_full_type_t make_type(uint16_t flags) {
    ov_obj_full_type_t t{};
    t.base.type = &ov_type_type;
    t.flags = flags;
    t.name = OV_QSTR_object;
    ov_slot_fn_t fn{};
    fn.binary_op = counting_binary_op;
    // Needs the zero-initialised t from above: a zero entry in slot_index marks a slot that is not
    // set.
    ov_type_set_slot(&t, OV_SLOT_binary_op, fn);
    return t;
}

// Starts from an all-zero type and fills three slots in an order of the test's choosing, then
// reads each back through its getter. A mix-up of positions would make one getter return another
// slot's value.
TEST(obj_type, set_slot_fills_free_positions) {
    ov_obj_full_type_t t{};
    ov_slot_fn_t a{}, b{}, c{};
    a.binary_op = counting_binary_op;
    b.unary_op = [](ov_unary_op_t, ov_obj_t) { return OV_OBJ_NULL; };
    // The address of t serves only as a recognisable pointer; nothing reads through it as a
    // protocol.
    c.protocol = &t;
    ov_type_set_slot(&t, OV_SLOT_binary_op, a);
    ov_type_set_slot(&t, OV_SLOT_unary_op, b);
    ov_type_set_slot(&t, OV_SLOT_protocol, c);
    EXPECT_EQ(ov_type_get_binary_op(&t), counting_binary_op);
    EXPECT_EQ(ov_type_get_unary_op(&t), b.unary_op);
    EXPECT_EQ(ov_type_get_protocol(&t), &t);
    // A slot that was never set must read as absent even though other slots are now in use.
    EXPECT_FALSE(ov_type_has_print(&t));
    // Setting a slot again replaces it in place.
    c.protocol = nullptr;
    ov_type_set_slot(&t, OV_SLOT_protocol, c);
    EXPECT_EQ(ov_type_get_protocol(&t), nullptr);
    EXPECT_EQ(ov_type_get_binary_op(&t), counting_binary_op);
    // Four calls were made but one of them replaced the protocol, so three entries are in use. A
    // count of 4 would mean that the repeated call took a new position.
    int used = 0;
    for (uint8_t idx : t.slot_index) {
        used += idx != 0;
    }
    EXPECT_EQ(used, 3);
}

// Checks when x == x may be answered without asking the type. The result alone cannot show this,
// because the counting slot would also say true for identical words, so the number of slot calls
// is checked too.
TEST_F(obj, equality_identity_shortcut) {
    ov_obj_full_type_t plain = make_type(OV_TYPE_FLAG_NONE);
    ov_obj_full_type_t not_reflexive = make_type(OV_TYPE_FLAG_EQ_NOT_REFLEXIVE);
    // Bare object headers on the stack are enough, since the comparison needs only the type
    // pointer and the address.
    ov_obj_base_t a{&plain}, b{&plain}, n{&not_reflexive};

    eq_calls = 0;
    EXPECT_TRUE(ov_obj_equal(ov_obj_from_ptr(&a), ov_obj_from_ptr(&a)));
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, ov_obj_from_ptr(&a), ov_obj_from_ptr(&a)),
              ov_const_false);
    // Equal small ints are the same word, so this is an identity comparison as well.
    EXPECT_TRUE(ov_obj_equal(i(7), i(7)));
    EXPECT_EQ(eq_calls, 0);

    // Same type, different objects: the slot decides (both passes say no).
    EXPECT_FALSE(ov_obj_equal(ov_obj_from_ptr(&a), ov_obj_from_ptr(&b)));
    EXPECT_EQ(eq_calls, 1);

    // Without EQ_NOT_REFLEXIVE skipped, the slot is asked even for x == x.
    eq_calls = 0;
    EXPECT_TRUE(ov_obj_equal(ov_obj_from_ptr(&n), ov_obj_from_ptr(&n)));
    EXPECT_EQ(eq_calls, 1);

    // Both operands are the same word here, so an identity shortcut would answer true. Floats must
    // reach the numeric comparison, where NaN differs from itself: == gives false and != gives
    // true.
    ov_obj_t nan = ov_obj_new_float(__builtin_nanf(""));
    EXPECT_FALSE(ov_obj_equal(nan, nan));
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, nan, nan), ov_const_true);
}

// Uses three types that differ only in one flag, so each change in the counters can be put down to
// that flag.
TEST_F(obj, equality_other_type_and_neq_test) {
    ov_obj_full_type_t plain = make_type(OV_TYPE_FLAG_NONE);
    ov_obj_full_type_t checks = make_type(OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE);
    ov_obj_full_type_t neq = make_type(OV_TYPE_FLAG_EQ_HAS_NEQ_TEST);
    ov_obj_base_t p{&plain}, c{&checks}, n1{&neq}, n2{&neq};

    // Different types without EQ_CHECKS_OTHER_TYPE never reach the slot.
    eq_calls = 0;
    EXPECT_FALSE(ov_obj_equal(ov_obj_from_ptr(&p), i(1)));
    EXPECT_FALSE(ov_obj_equal(i(1), ov_obj_from_ptr(&p)));
    EXPECT_FALSE(ov_obj_equal(q(OV_QSTR_len), ov_obj_from_ptr(&p)));
    EXPECT_EQ(eq_calls, 0);

    // With it, the slot is asked, also when the object is on the right.
    EXPECT_FALSE(ov_obj_equal(i(1), ov_obj_from_ptr(&c)));
    EXPECT_EQ(eq_calls, 1);
    // The count goes from 1 to 2: only the type on the left has the flag, and its slot is asked
    // once.
    EXPECT_FALSE(ov_obj_equal(ov_obj_from_ptr(&c), ov_obj_from_ptr(&p)));
    EXPECT_EQ(eq_calls, 2);

    // != asks the NEQ test first and returns its answer as it is.
    eq_calls = neq_calls = 0;
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, ov_obj_from_ptr(&n1), ov_obj_from_ptr(&n2)),
              ov_const_true);
    // A negated == would also give true for these two distinct objects, so it is the counters that
    // show which route was taken: one != request and no == request.
    EXPECT_EQ(neq_calls, 1);
    EXPECT_EQ(eq_calls, 0);
    // Without the flag, != is the negation of the == slot.
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, ov_obj_from_ptr(&c), ov_obj_from_ptr(&c)),
              ov_const_false);
    // Still 1 from the comparison before: this type does not announce a != test, so its slot must
    // not receive the != operator.
    EXPECT_EQ(neq_calls, 1);
}

TEST_F(obj, equality_of_builtin_values) {
    // Covers pairs whose words differ although the values are equal, such as a heap str and its
    // qstr, 1 and True, or 1 and 1.0. Containers compare item by item with the same rules, so a
    // tuple holding str "len" equals one holding the qstr.
    const struct {
        ov_obj_t a, b;
        bool equal;
    } cases[] = {
        {str_obj("len"), q(OV_QSTR_len), true},  // heap str against the same qstr
        {q(OV_QSTR_len), str_obj("len"), true},
        {str_obj("lex"), q(OV_QSTR_len), false},
        {str_obj("abc"), str_obj("abc"), true},
        {bytes_obj("len"), q(OV_QSTR_len), false},  // bytes never equal str
        {q(OV_QSTR_len), bytes_obj("len"), false},
        {bytes_obj("ab"), bytes_obj("ab"), true},
        {bytes_obj("ab"), bytes_obj("ac"), false},
        {i(1), i(2), false},
        {i(1), ov_const_true, true},
        {ov_const_false, i(0), true},
        {ov_const_true, i(2), false},
        {ov_const_true, ov_const_true, true},
        {i(1), ov_obj_new_float(1.0f), true},
        {ov_obj_new_float(2.0f), i(2), true},
        {ov_obj_new_float(2.0f), ov_obj_new_float(2.5f), false},
        {ov_const_true, ov_obj_new_float(1.0f), true},
        {ov_const_none, ov_const_none, true},
        {ov_const_none, ov_const_false, false},
        {tuple({i(1), str_obj("a")}), tuple({i(1), q(OV_QSTR_)}), false},
        {tuple({i(1), str_obj("len")}), tuple({i(1), q(OV_QSTR_len)}), true},
        {tuple({i(1)}), list({i(1)}), false},
        {list({i(1), i(2)}), list({i(1), i(2)}), true},
        {list({i(1)}), list({i(1), i(2)}), false},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        // The index k is printed on failure because the words of the operands would say little
        // about which pair went wrong.
        EXPECT_EQ(ov_obj_equal(cases[k].a, cases[k].b), cases[k].equal) << "case " << k;
        // Each pair is asked for != as well, so the two operators cannot drift apart. This call
        // returns a bool object, while ov_obj_equal returns a C++ bool.
        EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, cases[k].a, cases[k].b),
                  ov_obj_new_bool(!cases[k].equal))
            << "case " << k;
    }
}

// ---- truth --------------------------------------------------------------------

TEST_F(obj, truth_table) {
    ov_obj_t d_empty = ov_obj_new_dict(0);
    // The argument is only a size to start with. The dict becomes true through the entry stored on
    // the next line, not through its capacity.
    ov_obj_t d_full = ov_obj_new_dict(1);
    ov_obj_dict_store(d_full, i(1), i(2));
    ov_obj_t plain_object = ov_call_function_0(type_obj(&ov_type_object));
    // Both zeros are listed because their words differ, 0x80800002 and 0x00800002, so a float's
    // truth must come from its value and not from one fixed word. A container is judged by its
    // length alone: a list holding None is true.
    const struct {
        ov_obj_t o;
        bool truth;
    } cases[] = {
        {ov_const_none, false},
        {ov_const_false, false},
        {ov_const_true, true},
        {i(0), false},
        {i(1), true},
        {i(-1), true},
        {q(OV_QSTR_), false},
        {q(OV_QSTR_len), true},
        {str_obj("x"), true},
        {bytes_obj(""), false},
        {bytes_obj("x"), true},
        {ov_obj_new_float(0.0f), false},
        {ov_obj_new_float(-0.0f), false},
        {ov_obj_new_float(0.25f), true},
        {ov_const_empty_tuple, false},
        {tuple({i(0)}), true},
        {list({}), false},
        {list({ov_const_none}), true},
        {d_empty, false},
        {d_full, true},
        {plain_object, true},  // neither a bool nor a len answer
        {ov_const_ellipsis, true},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(ov_obj_is_true(cases[k].o), cases[k].truth) << "case " << k;
        // The not operator must give exactly one of the two bool constants, the opposite of
        // ov_obj_is_true, for every type in the table.
        EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NOT, cases[k].o), ov_obj_new_bool(!cases[k].truth)) << "case " << k;
    }
}

// ---- unary operators ----------------------------------------------------------

TEST_F(obj, small_int_unary_ops) {
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NEGATIVE, i(5)), i(-5));
    // The range has one more negative value than positive ones, so negating the maximum gives
    // -1073741823, which still fits.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NEGATIVE, i(OV_SMALL_INT_MAX)), i(-OV_SMALL_INT_MAX));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INVERT, i(5)), i(-6));
    // Inverting cannot leave the range: ~(-2**30) is 2**30 - 1, the largest small int. Negating
    // the same value would need 2**30.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INVERT, i(OV_SMALL_INT_MIN)), i(OV_SMALL_INT_MAX));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_ABS, i(-7)), i(7));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_ABS, i(7)), i(7));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_POSITIVE, i(-3)), i(-3));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, i(-3)), i(-3));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, i(0)), ov_const_false);
    // An integer is its own int value, so the same word comes back. Types with no int value answer
    // OV_OBJ_NULL to this operator instead of raising.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INT_MAYBE, i(9)), i(9));
    // bool forwards to the small ints 0 and 1.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NEGATIVE, ov_const_true), i(-1));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INVERT, ov_const_false), i(-1));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, ov_const_true), i(1));
}

TEST_F(obj, negating_the_smallest_small_int_does_not_wrap) {
    // 2**30 does not fit a small int: the result is a big integer, never a
    // value wrapped back to -2**30.
    for (ov_unary_op_t op : {OV_UNARY_OP_NEGATIVE, OV_UNARY_OP_ABS}) {
        // Both operators turn -1073741824 into 1073741824, one more than the largest small int.
        ov_obj_t result = ov_unary_op(op, i(OV_SMALL_INT_MIN));
        EXPECT_FALSE(ov_obj_is_small_int(result)) << "op " << int(op);
        EXPECT_EQ(ov_obj_get_type(result), &ov_type_int);
        EXPECT_EQ(repr(result), "1073741824");
    }
    // A value that fits must come back as a small int, so the words are compared. 0x3fffffff is
    // the last unsigned value that fits, and 0x40000000 below is the first that does not.
    EXPECT_EQ(ov_obj_new_int(OV_SMALL_INT_MAX), i(OV_SMALL_INT_MAX));
    EXPECT_EQ(ov_obj_new_int_from_uint(0x3fffffffu), i(0x3fffffff));
    // The 64-bit constructors always give objects; equal, not identical.
    ov_obj_t from_ll = ov_obj_new_int_from_ll(-1073741824LL);
    EXPECT_FALSE(ov_obj_is_small_int(from_ll));
    // The values match but the words do not, since one side is an object and the other a small
    // int, so ov_obj_equal is needed.
    EXPECT_TRUE(ov_obj_equal(from_ll, i(OV_SMALL_INT_MIN)));
    EXPECT_EQ(repr(ov_obj_new_int_from_uint(0x40000000u)), "1073741824");
    EXPECT_EQ(repr(ov_obj_new_int_from_ll(1LL << 40)), "1099511627776");
    // 2**63 does not fit a signed 64-bit integer; printed as signed it would come out negative.
    EXPECT_EQ(repr(ov_obj_new_int_from_ull(1ULL << 63)), "9223372036854775808");
}

TEST_F(obj, unary_op_fallbacks) {
    // Hashing: qstrs and str objects agree; a slot-less object hashes by address.
    ov_obj_t h1 = ov_unary_op(OV_UNARY_OP_HASH, q(OV_QSTR_append));
    ov_obj_t h2 = ov_unary_op(OV_UNARY_OP_HASH, str_obj("append"));
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(ov_obj_small_int_value(h1), ov_int_t(qstr_compute_hash(reinterpret_cast<const uint8_t *>("append"), 6)));
    ov_obj_t plain_object = ov_call_function_0(type_obj(&ov_type_object));
    // The hash is the address put into a small int: shifted left by one with the tag bit set. The
    // shift drops the top bit of the address.
    EXPECT_EQ(ov_obj_word(ov_unary_op(OV_UNARY_OP_HASH, plain_object)), (ov_obj_word(plain_object) << 1) | 1);
    // Two separate tuples with equal items must have equal hashes, so the hash has to come from
    // the items and not from the address.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, tuple({i(1), i(2)})), ov_unary_op(OV_UNARY_OP_HASH, tuple({i(1), i(2)})));

    // With no bool and no length answer the object counts as true. The two MAYBE operators below
    // return OV_OBJ_NULL instead, so that a caller can try something else without catching an
    // exception.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, plain_object), ov_const_true);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INT_MAYBE, ov_const_none), OV_OBJ_NULL);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_FLOAT_MAYBE, str_obj("1")), OV_OBJ_NULL);
    expect_raise(&ov_type_TypeError, "unsupported type for __neg__: 'NoneType'",
                 [] { ov_unary_op(OV_UNARY_OP_NEGATIVE, ov_const_none); });
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'list'",
                 [] { ov_unary_op(OV_UNARY_OP_HASH, list({})); });
    expect_raise(&ov_type_TypeError, "unsupported type for __len__: 'float'",
                 [] { ov_unary_op(OV_UNARY_OP_LEN, ov_obj_new_float(1.0f)); });
}

// ---- bool, object, type -------------------------------------------------------

TEST_F(obj, bool_type) {
    ov_obj_t b = type_obj(&ov_type_bool);
    EXPECT_EQ(ov_call_function_0(b), ov_const_false);
    EXPECT_EQ(ov_call_function_1(b, i(0)), ov_const_false);
    EXPECT_EQ(ov_call_function_1(b, i(-4)), ov_const_true);
    EXPECT_EQ(ov_call_function_1(b, list({})), ov_const_false);
    EXPECT_EQ(ov_call_function_1(b, q(OV_QSTR_len)), ov_const_true);
    expect_raise(&ov_type_TypeError, "function expected at most 1 arguments, got 2",
                 [&] { ov_call_function_2(b, i(1), i(2)); });
    // Keyword arguments are passed as name and value pairs after the positional ones, so one
    // keyword takes two array entries and is counted as 1 in the call.
    ov_obj_t kw[2] = {q(OV_QSTR_value), i(1)};
    expect_raise(&ov_type_TypeError, "function doesn't take keyword arguments",
                 [&] { ov_call_function_n_kw(b, 0, 1, kw); });
    expect_raise(&ov_type_TypeError, "object of type 'bool' has no len()", [] { ov_obj_len(ov_const_true); });
    // The maybe form reports a missing length as OV_OBJ_NULL where ov_obj_len raises the TypeError
    // checked above.
    EXPECT_EQ(ov_obj_len_maybe(ov_const_false), OV_OBJ_NULL);

    EXPECT_EQ(repr(ov_const_true), "True");
    EXPECT_EQ(repr(ov_const_false, PRINT_STR), "False");
    // The printing calls get a pointer to the base member, while the separators sit in the ext
    // around it. JSON output therefore needs a printer that really is part of an ov_print_ext_t.
    json_capture_t j;
    ov_obj_print_helper(&j.ext.base, ov_const_true, PRINT_JSON);
    ov_obj_print_helper(&j.ext.base, ov_const_false, PRINT_JSON);
    ov_obj_print_helper(&j.ext.base, ov_const_none, PRINT_JSON);
    // The three prints add nothing between them, so their words run together in one string.
    EXPECT_EQ(j.text, "truefalsenull");
}

TEST_F(obj, object_and_type) {
    ov_obj_t o = ov_call_function_0(type_obj(&ov_type_object));
    EXPECT_EQ(ov_obj_get_type(o), &ov_type_object);
    EXPECT_EQ(repr(o), "<object>");
    expect_raise(&ov_type_TypeError, "function takes 0 positional arguments but 1 were given",
                 [] { ov_call_function_1(type_obj(&ov_type_object), i(1)); });

    EXPECT_EQ(repr(type_obj(&ov_type_int)), "<class 'int'>");
    // With one argument, type returns the existing type object of its argument and creates
    // nothing, so identity is the right check.
    EXPECT_EQ(ov_call_function_1(type_obj(&ov_type_type), i(5)), type_obj(&ov_type_int));
    EXPECT_EQ(ov_call_function_1(type_obj(&ov_type_type), ov_const_none), type_obj(&ov_type_NoneType));
    expect_raise(&ov_type_TypeError, "type takes 1 or 3 arguments",
                 [] { ov_call_function_2(type_obj(&ov_type_type), i(1), i(2)); });
    expect_raise(&ov_type_TypeError, "can't create 'NoneType' instances",
                 [] { ov_call_function_0(type_obj(&ov_type_NoneType)); });
    expect_raise(&ov_type_TypeError, "'int' object isn't callable", [] { ov_call_function_0(i(3)); });

    // Method-call layout: a null self is not passed on.
    ov_obj_t call[3] = {type_obj(&ov_type_bool), OV_OBJ_NULL, i(1)};
    EXPECT_EQ(ov_call_method_n_kw(1, 0, call), ov_const_true);
    // Here the count is 0 but self is set, so type is called with the list as its single argument
    // and returns the list type.
    ov_obj_t call_self[3] = {type_obj(&ov_type_type), list({}), OV_OBJ_NULL};
    EXPECT_EQ(ov_call_method_n_kw(0, 0, call_self), type_obj(&ov_type_list));

    // The protected call turns an exception into OV_OBJ_NULL. Calling the int 3 would otherwise
    // raise the same TypeError as above.
    EXPECT_EQ(ov_call_function_1_protected(i(3), i(4)), OV_OBJ_NULL);
    EXPECT_EQ(ov_call_function_1_protected(type_obj(&ov_type_bool), i(4)), ov_const_true);
}

TEST_F(obj, singletons) {
    EXPECT_EQ(repr(ov_const_ellipsis), "Ellipsis");
    EXPECT_EQ(repr(ov_const_notimplemented, PRINT_STR), "NotImplemented");
    EXPECT_EQ(ov_type_singleton.name, OV_QSTR_);
}

// ---- printing -----------------------------------------------------------------

TEST_F(obj, print_helper_steps) {
    // A null object prints as a marker instead of being followed, so debug output can contain
    // unset values.
    EXPECT_EQ(repr(OV_OBJ_NULL), "(nil)");
    EXPECT_EQ(repr(ov_const_none), "None");
    EXPECT_EQ(repr(i(-42)), "-42");
    EXPECT_EQ(repr(ov_obj_new_float(1.5f)), "1.5");
    // A whole float keeps its ".0", otherwise it could not be told from the integer 2.
    EXPECT_EQ(repr(ov_obj_new_float(2.0f)), "2.0");

    // JSON on a type that does not support it.
    json_capture_t j;
    expect_raise(&ov_type_TypeError, "can't convert  to json",
                 [&] { ov_obj_print_helper(&j.ext.base, ov_const_ellipsis, PRINT_JSON); });
    expect_raise(&ov_type_TypeError, "can't convert object to json", [&] {
        ov_obj_print_helper(&j.ext.base, ov_call_function_0(type_obj(&ov_type_object)), PRINT_JSON);
    });
    // The check for JSON support must come before any output, so a failed print leaves no partial
    // text behind.
    EXPECT_EQ(j.text, "");
}

// Sets the pending exception by hand, prints while it is set, and clears it before comparing the
// results. The texts are kept in strings so that no check runs in the pending state.
TEST_F(obj, print_nothing_while_an_exception_is_pending) {
    ov_obj_t l = list({i(1), str_obj("a")});
    OV_STATE_THREAD(ov_pending_exception) = ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception));
    std::string text = repr(l);
    std::string none_text = repr(ov_const_none);
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    EXPECT_EQ(text, "");
    EXPECT_EQ(none_text, "");
    // With the exception cleared the same list prints in full, which shows that the empty text
    // came from the pending state and not from the list.
    EXPECT_EQ(repr(l), "[1, 'a']");
}

TEST_F(obj, container_printing) {
    // The two keys have different types, so the dict text covers a quoted str key as well as a
    // plain int key.
    ov_obj_t d = ov_obj_new_dict(2);
    ov_obj_dict_store(d, q(OV_QSTR_key), tuple({i(1)}));
    ov_obj_dict_store(d, i(2), ov_const_none);
    const struct {
        ov_obj_t o;
        const char *repr;
    } cases[] = {
        {ov_const_empty_tuple, "()"},
        {tuple({i(1)}), "(1,)"},
        {tuple({i(1), str_obj("x")}), "(1, 'x')"},
        {list({}), "[]"},
        {list({tuple({}), list({ov_const_true})}), "[(), [True]]"},
        {ov_obj_new_dict(0), "{}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr(c.o), c.repr);
        // Containers print their items in repr form even when printed as str, so (1, 'x') keeps
        // its quotes in both modes.
        EXPECT_EQ(repr(c.o, PRINT_STR), c.repr);
    }
    // Map order is the map's business: accept either order.
    std::string text = repr(d);
    EXPECT_TRUE(text == "{'key': (1,), 2: None}" || text == "{2: None, 'key': (1,)}") << text;

    json_capture_t j;
    // JSON has no tuples and no None, so a tuple prints as an array and None as null. The quote
    // inside the str must be escaped to keep the text valid.
    ov_obj_t doc = list({tuple({i(1), ov_const_none}), str_obj("a\"b")});
    ov_obj_print_helper(&j.ext.base, doc, PRINT_JSON);
    EXPECT_EQ(j.text, "[[1, null], \"a\\\"b\"]");
    json_capture_t jd;
    ov_obj_t d1 = ov_obj_new_dict(1);
    // JSON keys must be strings, so the int key 1 has to come out in quotes.
    ov_obj_dict_store(d1, i(1), ov_const_true);
    ov_obj_print_helper(&jd.ext.base, d1, PRINT_JSON);
    EXPECT_EQ(jd.text, "{\"1\": true}");
}

TEST_F(obj, str_and_bytes_printing) {
    const struct {
        const char *text;
        const char *repr;
    } str_cases[] = {
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"a\\b\n\r\t", "'a\\\\b\\n\\r\\t'"},
        {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
        {"\xc2\xa0\xc2\xad\xc2\xa1", "'\\xa0\\xad\xc2\xa1'"},  // nbsp and soft hyphen escaped, inverted ! kept
        {"\xe2\x80\xa8\xef\xbf\xbf\xe2\x80\x8b", "'\\u2028\\uffff\\u200b'"},
        {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"caf\xc3\xa9 \xe4\xb8\xad", "'caf\xc3\xa9 \xe4\xb8\xad'"},
    };
    for (const auto &c : str_cases) {
        ov_obj_t s = str_obj(c.text);
        EXPECT_EQ(repr(s), c.repr);
        // Printing as str must give back the input bytes unchanged, with no quotes and no escapes.
        EXPECT_EQ(repr(s, PRINT_STR), c.text);
    }
    EXPECT_EQ(repr(q(OV_QSTR_len)), "'len'");
    EXPECT_EQ(repr(q(OV_QSTR__0x0a_)), "'\\n'");

    // The length is given separately because one entry starts with a zero byte, where strlen would
    // return 0. Unlike str, bytes escape everything above ASCII, since they have no character
    // encoding.
    const struct {
        const char *data;
        size_t len;
        const char *repr;
    } bytes_cases[] = {
        {"ab", 2, "b'ab'"},
        {"\x80\xff", 2, "b'\\x80\\xff'"},
        {"\0'", 2, "b\"\\x00'\""},
        {"\n\\", 2, "b'\\n\\\\'"},
    };
    for (const auto &c : bytes_cases) {
        ov_obj_t b = ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(c.data), c.len);
        EXPECT_EQ(repr(b), c.repr);
        // Bytes have no plain text form, so str mode prints the same as repr; only raw mode writes
        // the data itself.
        EXPECT_EQ(repr(b, PRINT_STR), c.repr);
        EXPECT_EQ(repr(b, PRINT_RAW), std::string(c.data, c.len));
    }

    json_capture_t j;
    ov_obj_print_helper(&j.ext.base, str_obj("q\"\\\n\x01\xc3\xa9"), PRINT_JSON);
    EXPECT_EQ(j.text, "\"q\\\"\\\\\\n\\u0001\xc3\xa9\"");
}

// ---- strings ------------------------------------------------------------------

TEST_F(obj, str_objects) {
    // Text that is interned already comes back as the qstr.
    EXPECT_EQ(ov_obj_new_str("len", 3), q(OV_QSTR_len));
    EXPECT_EQ(ov_obj_new_str("", 0), q(OV_QSTR_));
    ov_obj_t s = ov_obj_new_str("not interned text", 17);
    // An ASSERT, because the lines below read the str's data and hash and make sense only if a
    // heap str came back.
    ASSERT_TRUE(ov_obj_is_exact_type(s, &ov_type_str));
    size_t len;
    // The std::string is built without a length, so this also checks that the data ends in a zero
    // byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ov_obj_str_get_data(s, &len))), "not interned text");
    EXPECT_EQ(len, 17u);
    EXPECT_EQ(ov_obj_str_get_hash(s), qstr_compute_hash(reinterpret_cast<const uint8_t *>("not interned text"), 17));
    // The byte 0xff never occurs in valid UTF-8, so no str may be made from it.
    expect_raise(&ov_type_UnicodeError, "", [] { ov_obj_new_str("\xff", 1); });
    expect_raise(&ov_type_TypeError, "can't convert 'int' object to str implicitly",
                 [] { ov_obj_str_get_str(i(1)); });

    // Length counts characters for str, bytes for bytes.
    EXPECT_EQ(ov_obj_len(str_obj("caf\xc3\xa9")), i(4));
    EXPECT_EQ(ov_obj_len(bytes_obj("caf\xc3\xa9")), i(5));
    EXPECT_EQ(ov_obj_len(q(OV_QSTR_append)), i(6));
    // The words are compared, so both calls must return the same shared empty object. With length
    // 0 the data pointer may be null.
    EXPECT_EQ(ov_obj_new_bytes(nullptr, 0), ov_obj_new_bytes(reinterpret_cast<const uint8_t *>("x"), 0));

    // Orderings compare bytes; different types are not compared.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_LESS, str_obj("ab"), str_obj("abc")), ov_const_true);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_MORE_EQUAL, str_obj("b"), q(OV_QSTR_append)), ov_const_true);
    // OV_OBJ_NULL means that the operator does not support this pair, which differs from an answer
    // of false.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_LESS, str_obj("ab"), bytes_obj("abc")), OV_OBJ_NULL);
    EXPECT_EQ(repr(ov_obj_str_binary_op(OV_BINARY_OP_ADD, str_obj("ab"), str_obj("c"))), "'abc'");

    ov_buffer_info_t info;
    ASSERT_TRUE(ov_get_buffer(bytes_obj("xyz"), &info, OV_BUFFER_READ));
    EXPECT_EQ(std::string(static_cast<const char *>(info.buf), info.len), "xyz");
    EXPECT_EQ(info.typecode, 'B');
    // Bytes cannot be changed, so a request for a writable buffer is refused. ov_get_buffer
    // reports this as false; the raising variant below turns it into a TypeError.
    EXPECT_FALSE(ov_get_buffer(bytes_obj("xyz"), &info, OV_BUFFER_WRITE));
    EXPECT_FALSE(ov_get_buffer(i(1), &info, OV_BUFFER_READ));
    expect_raise(&ov_type_TypeError, "object with buffer protocol required",
                 [&] { ov_get_buffer_raise(bytes_obj("x"), &info, OV_BUFFER_RW); });
}

// ---- conversions --------------------------------------------------------------

TEST_F(obj, conversions_to_c_values) {
    EXPECT_EQ(ov_obj_get_int(ov_const_true), 1);
    EXPECT_EQ(ov_obj_get_int(ov_const_false), 0);
    EXPECT_EQ(ov_obj_get_int(i(-12)), -12);
    EXPECT_EQ(ov_obj_get_int_truncated(i(OV_SMALL_INT_MIN)), OV_SMALL_INT_MIN);
    ov_int_t v = 99;
    EXPECT_FALSE(ov_obj_get_int_maybe(ov_obj_new_float(1.0f), &v));
    expect_raise(&ov_type_TypeError, "can't convert str to int", [] { ov_obj_get_int(q(OV_QSTR_len)); });
    // Truncated refers to the width of an integer; it does not permit dropping the fraction of a
    // float.
    expect_raise(&ov_type_TypeError, "can't convert float to int",
                 [] { ov_obj_get_int_truncated(ov_obj_new_float(1.0f)); });

    EXPECT_EQ(ov_obj_get_float(ov_const_true), 1.0f);
    EXPECT_EQ(ov_obj_get_float(i(-3)), -3.0f);
    EXPECT_EQ(ov_obj_get_float(ov_obj_new_float(0.75f)), 0.75f);
    expect_raise(&ov_type_TypeError, "can't convert NoneType to float", [] { ov_obj_get_float(ov_const_none); });

    // Both outputs start at 9 so that the test sees the imaginary part really being set to 0 for a
    // real number.
    float re = 9, im = 9;
    ov_obj_get_complex(i(2), &re, &im);
    EXPECT_EQ(re, 2.0f);
    EXPECT_EQ(im, 0.0f);
    EXPECT_FALSE(ov_obj_get_complex_maybe(list({}), &re, &im));
    expect_raise(&ov_type_TypeError, "can't convert tuple to complex",
                 [&] { ov_obj_get_complex(ov_const_empty_tuple, &re, &im); });

    size_t len;
    ov_obj_t *items;
    ov_obj_t t = tuple({i(1), i(2)});
    ov_obj_get_array(t, &len, &items);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(items[1], i(2));
    ov_obj_t l = list({i(7)});
    ov_obj_get_array_fixed_n(l, 1, &items);
    EXPECT_EQ(items[0], i(7));
    // A str can be indexed but does not store an array of objects, so it is rejected although it
    // has a length.
    expect_raise(&ov_type_TypeError, "object 'str' isn't a tuple or list",
                 [&] { ov_obj_get_array(str_obj("ab"), &len, &items); });
    expect_raise(&ov_type_ValueError, "requested length 3 but object has length 2",
                 [&] { ov_obj_get_array_fixed_n(t, 3, &items); });
}

// ---- indexing, subscription, identity -----------------------------------------

TEST_F(obj, get_index) {
    // A plain index must name an existing item, while a slice bound is moved into the range 0 to
    // 5. As a bound, 7 becomes 5 and -9 becomes -4 and then 0. The value 5 is a valid bound, the
    // end, but as an index it raises below.
    const struct {
        ov_obj_t index;
        bool is_slice;
        size_t expect;
    } cases[] = {
        {i(0), false, 0}, {i(4), false, 4},  {i(-1), false, 4},    {i(-5), false, 0}, {ov_const_true, false, 1},
        {i(7), true, 5},  {i(-9), true, 0},  {i(-2), true, 3},     {i(5), true, 5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_get_index(&ov_type_list, 5, c.index, c.is_slice), c.expect)
            << ov_obj_small_int_value(c.index) << " slice " << c.is_slice;
    }
    expect_raise(&ov_type_TypeError, "tuple indices must be integers, not str",
                 [] { ov_get_index(&ov_type_tuple, 3, q(OV_QSTR_len), false); });
    // The slice flag relaxes only the range check; an index of the wrong type still raises.
    expect_raise(&ov_type_TypeError, "list indices must be integers, not float",
                 [] { ov_get_index(&ov_type_list, 3, ov_obj_new_float(1.0f), true); });
    expect_raise(&ov_type_IndexError, "index out of range", [] { ov_get_index(&ov_type_list, 5, i(5), false); });
    expect_raise(&ov_type_IndexError, "index out of range", [] { ov_get_index(&ov_type_list, 5, i(-6), false); });
    // With length 0 there is no valid index at all, not even 0.
    expect_raise(&ov_type_IndexError, "index out of range", [] { ov_get_index(&ov_type_list, 0, i(0), false); });
}

TEST_F(obj, subscription) {
    // The third argument selects the operation: OV_OBJ_SENTINEL loads, OV_OBJ_NULL deletes and any
    // other object is stored. Each one has its own error text.
    expect_raise(&ov_type_TypeError, "'NoneType' object isn't subscriptable",
                 [] { ov_obj_subscr(ov_const_none, i(0), OV_OBJ_SENTINEL); });
    expect_raise(&ov_type_TypeError, "'NoneType' object doesn't support item deletion",
                 [] { ov_obj_subscr(ov_const_none, i(0), OV_OBJ_NULL); });
    expect_raise(&ov_type_TypeError, "'NoneType' object doesn't support item assignment",
                 [] { ov_obj_subscr(ov_const_none, i(0), i(1)); });

    ov_obj_t t = tuple({i(10), i(20)});
    EXPECT_EQ(ov_obj_subscr(t, i(-1), OV_OBJ_SENTINEL), i(20));
    expect_raise(&ov_type_TypeError, "'tuple' object doesn't support item assignment",
                 [&] { ov_obj_subscr(t, i(0), i(1)); });
    expect_raise(&ov_type_IndexError, "index out of range", [&] { ov_obj_subscr(t, i(2), OV_OBJ_SENTINEL); });

    ov_obj_t l = list({i(1), i(2), i(3)});
    // The list goes from [1, 2, 3] to [1, 9, 3], and deleting index 0 leaves [9, 3]. Storing and
    // deleting both return None, so OV_OBJ_NULL stays free to mean unsupported.
    EXPECT_EQ(ov_obj_subscr(l, i(1), i(9)), ov_const_none);
    EXPECT_EQ(ov_obj_subscr(l, i(0), OV_OBJ_NULL), ov_const_none);
    EXPECT_EQ(repr(l), "[9, 3]");
    EXPECT_EQ(ov_obj_len(l), i(2));

    // Starting at size 0, the dict has to grow on the first store.
    ov_obj_t d = ov_obj_new_dict(0);
    EXPECT_EQ(ov_obj_subscr(d, q(OV_QSTR_key), i(5)), ov_const_none);
    // The key went in as a qstr and is looked up as a heap str, which works only because both hash
    // alike and compare equal.
    EXPECT_EQ(ov_obj_subscr(d, str_obj("key"), OV_OBJ_SENTINEL), i(5));
    EXPECT_EQ(ov_obj_len(d), i(1));
    expect_raise(&ov_type_KeyError, "2", [&] { ov_obj_subscr(d, i(2), OV_OBJ_SENTINEL); });
    EXPECT_EQ(ov_obj_subscr(d, q(OV_QSTR_key), OV_OBJ_NULL), ov_const_none);
    // The key was removed on the line before, so a second delete must raise and must not pass
    // silently.
    expect_raise(&ov_type_KeyError, "key", [&] { ov_obj_subscr(d, q(OV_QSTR_key), OV_OBJ_NULL); });
}

TEST_F(obj, list_growth) {
    ov_obj_t l = list({});
    for (int k = 0; k < 100; ++k) {
        ov_obj_list_append(l, i(k));
    }
    size_t len;
    ov_obj_t *items;
    // The items are fetched after the last append, because growing the list may move its storage
    // and leave an earlier pointer stale.
    ov_obj_list_get(l, &len, &items);
    ASSERT_EQ(len, 100u);
    for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(items[k], i(k));
    }
    for (int k = 0; k < 99; ++k) {
        // Removing from the front shifts the remaining items each time, so after 99 deletions the
        // last one appended, 99, is left.
        ov_obj_subscr(l, i(0), OV_OBJ_NULL);
    }
    EXPECT_EQ(repr(l), "[99]");
    // Checks that deletions give memory back: a list that kept its storage would still have room
    // for at least 100 items.
    EXPECT_LE(ov_obj_to_ptr<ov_obj_list_t>(l)->alloc, 8u);
}

TEST_F(obj, tuple_iteration) {
    ov_obj_t t = tuple({i(1), q(OV_QSTR_len), ov_const_none});
    // The buffer is handed over for the iterator's state, so it must stay in scope for as long as
    // the iterator is used.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_obj_tuple_getiter(t, &buf);
    const ov_obj_type_t *it_type = ov_obj_get_type(it);
    // Only with this flag does the type's iter entry hold the next function itself, so it must be
    // checked before .iternext is read.
    ASSERT_EQ(it_type->flags & OV_TYPE_FLAG_ITER_MASK, OV_TYPE_FLAG_ITER_IS_ITERNEXT);
    ov_iternext_fun_t next = ov_type_get_iter(it_type).iternext;
    EXPECT_EQ(next(it), i(1));
    EXPECT_EQ(next(it), q(OV_QSTR_len));
    EXPECT_EQ(next(it), ov_const_none);
    // The end is reported by a return value of its own and not by an exception. It must differ
    // from None, which was an ordinary item just before.
    EXPECT_EQ(next(it), OV_OBJ_STOP_ITERATION);
    EXPECT_EQ(ov_obj_new_tuple(0, nullptr), ov_const_empty_tuple);
}

// A static object gives the identity test an address that does not depend on where the heap lies.
ov_obj_base_t low_object = {&ov_type_object};  // in the program's data, below 2 GiB

TEST_F(obj, identity) {
    // An immediate value has no address, so its id is its word as an integer: 5 is stored as (5 <<
    // 1) | 1 = 11.
    EXPECT_EQ(ov_obj_id(i(5)), i(11));  // the word 0xb
    EXPECT_EQ(ov_obj_id(ov_const_none), i(0x0e));
    EXPECT_EQ(ov_obj_id(q(OV_QSTR_len)), i(ov_int_t(ov_obj_word(q(OV_QSTR_len)))));
    ov_obj_t o = ov_obj_from_ptr(&low_object);
    // The next check holds only for an address whose top bit is clear, since the shift would lose
    // that bit. Address 0x00010000, for example, gives the word 0x00020001.
    ASSERT_EQ(ov_obj_word(o) & 0x80000000u, 0u);
    EXPECT_EQ(ov_obj_word(ov_obj_id(o)), (ov_obj_word(o) << 1) | 1);
    ov_obj_t l1 = list({});
    ov_obj_t l2 = list({});
    // Where the heap lies depends on the platform, so both outcomes are covered. Both lists are
    // alive at once, so their ids must differ.
    if ((ov_obj_word(l1) & 0x80000000u) == 0) {
        EXPECT_NE(ov_obj_id(l1), ov_obj_id(l2));
    } else {
        // An address with the top bit set gives a big integer of the address.
        ov_obj_t id = ov_obj_id(l1);
        EXPECT_FALSE(ov_obj_is_small_int(id));
        EXPECT_TRUE(ov_obj_equal(id, ov_obj_new_int_from_uint(ov_obj_word(l1))));
    }
}

// ---- attributes, protocols ----------------------------------------------------

struct test_proto_t {
    uint16_t name;
    int payload;
};

ov_obj_t attr_sentinel_value;
// Shows the two ways an attr slot can answer a load: a value in dest[0], or OV_OBJ_SENTINEL in
// dest[1] to let the lookup go on. It does not look at dest on entry, so it is written for loads
// only.
void continuing_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    (void)self;
    if (attr == OV_QSTR_value) {
        dest[0] = attr_sentinel_value;
    } else {
        dest[1] = OV_OBJ_SENTINEL;  // not mine: look in the locals
    }
}

TEST_F(obj, attributes_and_protocols) {
    // After a load, dest[0] holds what was found and dest[1] the self to call it with, or
    // OV_OBJ_NULL when there is nothing to bind.
    ov_obj_t dest[2];
    ov_load_method_maybe(i(1), OV_QSTR___class__, dest);
    EXPECT_EQ(dest[0], type_obj(&ov_type_int));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);

    // A run-time type with an attr slot that defers to its locals dict.
    static const test_proto_t proto = {OV_QSTR_read, 42};
    ov_obj_full_type_t t{};
    t.base.type = &ov_type_type;
    t.name = OV_QSTR_object;
    ov_slot_fn_t fn{};
    fn.attr = continuing_attr;
    ov_type_set_slot(&t, OV_SLOT_attr, fn);
    ov_obj_t locals = ov_obj_new_dict(1);
    ov_obj_dict_store(locals, q(OV_QSTR_key), i(77));
    // Clearing fn before each use makes sure that nothing from the slot set before is carried into
    // the next one.
    fn = {};
    fn.locals_dict = ov_obj_to_ptr<ov_obj_dict_t>(locals);
    ov_type_set_slot(&t, OV_SLOT_locals_dict, fn);
    fn = {};
    fn.protocol = &proto;
    ov_type_set_slot(&t, OV_SLOT_protocol, fn);
    ov_obj_base_t inst{&t};
    ov_obj_t o = ov_obj_from_ptr(&inst);

    attr_sentinel_value = i(5);
    ov_load_method(o, OV_QSTR_value, dest);
    EXPECT_EQ(dest[0], i(5));
    // The attr slot does not know this name and defers, so 77 comes from the locals dict. It is an
    // int and not a function, so no self is bound and the sentinel in dest[1] must be gone.
    ov_load_method(o, OV_QSTR_key, dest);
    EXPECT_EQ(dest[0], i(77));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    // The name is neither in the slot nor in the dict. Both entries must end as OV_OBJ_NULL; a
    // sentinel left in dest[1] would look like a self.
    ov_load_method_maybe(o, OV_QSTR_keys, dest);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    EXPECT_EQ(dest[1], OV_OBJ_NULL);

    EXPECT_EQ(ov_proto_get(OV_QSTR_read, o), &proto);
    // The type has a protocol but under another name, and the name decides. An int has none at
    // all, which gives the same null result.
    EXPECT_EQ(ov_proto_get(OV_QSTR_write, o), nullptr);
    EXPECT_EQ(ov_proto_get(OV_QSTR_read, i(1)), nullptr);

    expect_raise(&ov_type_AttributeError, "'int' object has no attribute 'keys'",
                 [&] { ov_load_method(i(1), OV_QSTR_keys, dest); });
    // For a type object the message names the type itself, int, and not the type of the object,
    // which would be type.
    expect_raise(&ov_type_AttributeError, "type object 'int' has no attribute 'keys'",
                 [&] { ov_load_method(type_obj(&ov_type_int), OV_QSTR_keys, dest); });
}

// ---- argument checks ----------------------------------------------------------

TEST_F(obj, argument_count_checks) {
    // The keyword check comes first: two positional arguments fit the second row, yet its one
    // keyword raises. When min equals max the message gives the exact number; otherwise it gives
    // the shortfall or the limit, so 1 argument for 3 to 5 is missing 2.
    const struct {
        size_t n_args, n_kw, min, max;
        bool takes_kw;
        const char *msg;  // null: accepted
    } cases[] = {
        {0, 1, 0, 3, false, "function doesn't take keyword arguments"},
        {2, 1, 2, 2, false, "function doesn't take keyword arguments"},
        {1, 0, 2, 2, false, "function takes 2 positional arguments but 1 were given"},
        {3, 0, 2, 2, true, "function takes 2 positional arguments but 3 were given"},
        {1, 0, 3, 5, false, "function missing 2 required positional arguments"},
        {6, 0, 3, 5, false, "function expected at most 5 arguments, got 6"},
        {2, 2, 2, 2, true, nullptr},
        {3, 0, 3, 5, false, nullptr},
        {5, 0, 3, 5, false, nullptr},
        {1000, 0, 0, OV_OBJ_FUN_ARGS_MAX, false, nullptr},
    };
    for (const auto &c : cases) {
        // Catches the exception and returns it as an object, or OV_OBJ_NULL if the call came back
        // normally, so accepted and rejected rows can share one loop.
        ov_obj_t exc = raised([&] { ov_arg_check_num(c.n_args, c.n_kw, c.min, c.max, c.takes_kw); });
        if (c.msg == nullptr) {
            EXPECT_EQ(exc, OV_OBJ_NULL) << repr(exc, PRINT_EXC);
        } else {
            // An ASSERT, because the next lines read the type and text of the exception and need a
            // real object.
            ASSERT_NE(exc, OV_OBJ_NULL) << c.msg;
            EXPECT_EQ(ov_obj_get_type(exc), &ov_type_TypeError);
            EXPECT_EQ(repr(exc, PRINT_STR), c.msg);
        }
    }
}

TEST_F(obj, raise_helpers) {
    expect_raise(&ov_type_ZeroDivisionError, "division by zero", [] { ov_raise_ZeroDivisionError(); });
    expect_raise(&ov_type_TypeError, "can't convert list to int",
                 [] { ov_raise_TypeError_int_conversion(list({})); });
    expect_raise(&ov_type_RuntimeError, "maximum recursion depth exceeded", [] { ov_raise_recursion_depth(); });
    // The text contains a percent sign and must come out unchanged, so this helper must not treat
    // it as a format string.
    expect_raise(&ov_type_ValueError, "plain 100% text", [] { ov_raise_msg_str(&ov_type_ValueError, "plain 100% text"); });
    // A null message is allowed and gives an exception with empty text.
    expect_raise(&ov_type_ValueError, "", [] { ov_raise_msg_str(&ov_type_ValueError, nullptr); });
    expect_raise(&ov_type_OSError, "[Errno 2] No such file/directory: x",
                 [] { ov_raise_OSError_errno_str(2, str_obj("x")); });
    // OV_OBJ_NULL stands for no value, so the exception prints as empty; with i(3) it carries the
    // value and prints 3.
    expect_raise(&ov_type_StopIteration, "", [] { ov_raise_StopIteration(OV_OBJ_NULL); });
    expect_raise(&ov_type_StopIteration, "3", [] { ov_raise_StopIteration(i(3)); });
    expect_raise(&ov_type_IndexError, "requested length 7 but object has length -1", [] {
        // The -1 checks that %d is read as a signed int; read as unsigned it would print a large
        // positive number.
        ov_raise_IndexError_varg(OV_ERROR_TEXT("requested length %d but object has length %d"), 7, -1);
    });
}

}  // namespace

// Unit tests of the packed-value codec (sizes and alignment, item round trips
// at the limits, range errors, struct byte order and alignment, half-precision
// floats) and of the array record's internals: the growth rules, views that
// outlive a reallocation, bytearrays over borrowed memory and the memoryview
// offset limit. Behaviour seen from Python is tested by tests/python/binary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/binary.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// Prints through a capture_t on the C++ stack, so the returned text does not depend on the
// interpreter's memory. The default is the str() form; tests that compare text such as array('h',
// [1, 2]) pass PRINT_REPR.
std::string str_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

// For values in the small int range; the tables build larger ones, such as -2147483648, with
// ov_obj_new_int and its siblings.
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
// Opens the record behind an object so that a test can check its fields directly. In an array or
// bytearray, free counts the spare items; in a memoryview the same field holds the offset of the
// view, in items.
ov_obj_array_t *rec(ov_obj_t o) { return ov_obj_to_ptr<ov_obj_array_t>(o); }
// Copies the bytes, so a result taken before a later write or move keeps the old contents.
std::vector<uint8_t> bytes_at(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}
// Reads through the buffer protocol, so for a memoryview the copy begins at the view's offset and
// not at rec(o)->items.
std::vector<uint8_t> buffer_of(ov_obj_t o) {
    ov_buffer_info_t info;
    EXPECT_TRUE(ov_get_buffer(o, &info, OV_BUFFER_READ));
    return bytes_at(info.buf, info.len);
}
// With one argument this is the Python slice start:, running to the end, unlike Python's own
// slice(2), where the single argument is the stop. slice(1, i(3)) stands for 1:3.
ov_obj_t slice(ov_int_t start, ov_obj_t stop = ov_const_none) {
    return ov_obj_new_slice(i(start), stop, ov_const_none);
}

// Starts a new interpreter memory around each codec test, because big ints and raised exceptions
// are interpreter objects that need a running heap.
class binary : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// The same set-up for the array record tests, where a fresh heap also makes block placement
// independent of the tests that ran before.
class array_obj : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- the codec ------------------------------------------------------------------

TEST_F(binary, sizes_and_alignment_by_mode) {
    // The sizes hold in all four modes. 'l' and 'L' stay at 4 bytes in native mode too, even on a
    // host whose long has 8.
    static constexpr struct {
        char code;
        size_t size;
    } codes[] = {{'b', 1}, {'B', 1}, {'x', 1}, {'h', 2}, {'H', 2}, {'e', 2}, {'i', 4}, {'I', 4},
                 {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8}};
    for (const auto &c : codes) {
        for (char mode : {'@', '<', '>', '!'}) {
            // 99 is no code's alignment, so an answer that leaves align unset fails the check
            // below.
            size_t align = 99;
            EXPECT_EQ(ov_binary_get_size(mode, c.code, &align), c.size) << c.code << " in " << mode;
            // Native mode aligns a value to its own size, and the other three pack without gaps:
            // 'q' gives 8 under '@' and 1 under '<'.
            EXPECT_EQ(align, mode == '@' ? c.size : 1u) << c.code << " in " << mode;
        }
    }
    // A null pointer for the alignment is allowed when the caller wants just the size.
    EXPECT_EQ(ov_binary_get_size('@', OV_BINARY_BYTEARRAY_TYPECODE, nullptr), 1u);
    // The bytearray code is native only; '=' is a mode no code works with.
    static constexpr struct {
        char mode, code;
    } bad[] = {{'@', 'z'}, {'@', 'P'}, {'@', 's'}, {'<', OV_BINARY_BYTEARRAY_TYPECODE}, {'=', 'b'}, {'=', 'i'},
               {'x', 'b'}};
    for (const auto &c : bad) {
        expect_raise(&ov_type_ValueError, "bad typecode", [&] { ov_binary_get_size(c.mode, c.code, nullptr); });
    }
}

// Each case writes item 1 of a prefilled block, compares the stored bytes and both neighbours,
// then reads the item back and compares it with the value written.
TEST_F(binary, array_items_round_trip_at_their_limits) {
    struct case_t {
        char code;
        ov_obj_t value;
        std::vector<uint8_t> bytes;  // little-endian, as stored
    };
    // Not static: the values are objects in this test's interpreter memory, which TearDown gives
    // back.
    const case_t cases[] = {
        {OV_BINARY_BYTEARRAY_TYPECODE, i(255), {0xff}},
        {'B', i(0), {0x00}},
        {'b', i(-128), {0x80}},
        {'b', i(127), {0x7f}},
        {'h', i(-32768), {0x00, 0x80}},
        {'H', i(65535), {0xff, 0xff}},
        {'i', ov_obj_new_int(-2147483647 - 1), {0x00, 0x00, 0x00, 0x80}},
        {'l', i(-2), {0xfe, 0xff, 0xff, 0xff}},
        {'I', ov_obj_new_int_from_uint(0xffffffffu), {0xff, 0xff, 0xff, 0xff}},
        {'L', ov_obj_new_int_from_uint(0x80000000u), {0x00, 0x00, 0x00, 0x80}},
        // A small value fills the upper half of an 8-byte item with its sign.
        {'q', i(-3), {0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {'q', ov_obj_new_int_from_ll(INT64_MIN), {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {'Q', ov_obj_new_int_from_ull(UINT64_MAX), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {'Q', i(OV_SMALL_INT_MAX), {0xff, 0xff, 0xff, 0x3f, 0, 0, 0, 0}},
        {'f', ov_obj_new_float(1.5f), {0x00, 0x00, 0xc0, 0x3f}},
        {'d', ov_obj_new_float(-2.0f), {0, 0, 0, 0, 0, 0, 0x00, 0xc0}},
    };
    for (const auto &c : cases) {
        // Room for items 0, 1 and 2 of the widest code: with 8-byte items, the guard byte of item
        // 2 is at index 16.
        uint8_t items[24];
        std::memset(items, 0xcc, sizeof items);
        size_t size = c.bytes.size();
        ov_binary_set_val_array(c.code, items, 1, c.value);
        EXPECT_EQ(bytes_at(items + size, size), c.bytes) << "code " << int(c.code);
        // The last byte of item 0 and the first byte of item 2 frame the write. For 'h' the item
        // fills bytes 2 and 3, and the guards are bytes 1 and 4.
        EXPECT_EQ(items[size - 1], 0xcc) << "item 0 untouched, code " << int(c.code);
        EXPECT_EQ(items[2 * size], 0xcc) << "item 2 untouched, code " << int(c.code);
        ov_obj_t back = ov_binary_get_val_array(c.code, items, 1);
        // Compared by value, since a number beyond the small range comes back as a new int object
        // with a different word.
        EXPECT_TRUE(ov_obj_equal(back, c.value)) << "code " << int(c.code) << " gave " << str_of(back);
        // Values in the small range come back as small ints.
        if (ov_obj_is_small_int(c.value)) {
            EXPECT_TRUE(ov_obj_is_small_int(back)) << "code " << int(c.code);
        }
    }
    // Bools and values with an int conversion are accepted as integers.
    uint8_t b[2];
    ov_binary_set_val_array('h', b, 0, ov_const_true);
    EXPECT_EQ(ov_binary_get_val_array('h', b, 0), i(1));
}

// The range check has to come before the store: a value that does not fit raises OverflowError and
// leaves the item as it was. The message gives the item size, not the type code.
TEST_F(binary, values_out_of_range_name_the_item_size) {
    const struct {
        char code;
        ov_obj_t value;
        const char *msg;
    } cases[] = {
        {OV_BINARY_BYTEARRAY_TYPECODE, i(256), "value must fit in 1 byte(s)"},
        {'B', i(-1), "value must fit in 1 byte(s)"},
        {'b', i(128), "value must fit in 1 byte(s)"},
        {'b', i(-129), "value must fit in 1 byte(s)"},
        {'h', i(32768), "value must fit in 2 byte(s)"},
        {'H', i(65536), "value must fit in 2 byte(s)"},
        {'I', i(-1), "value must fit in 4 byte(s)"},
        {'i', ov_obj_new_int_from_uint(0x80000000u), "value must fit in 4 byte(s)"},
        {'I', ov_obj_new_int_from_ll(0x100000000ll), "value must fit in 4 byte(s)"},
        {'Q', i(-1), "value must fit in 8 byte(s)"},
        {'q', ov_obj_new_int_from_ull(0x8000000000000000ull), "value must fit in 8 byte(s)"},
    };
    for (const auto &c : cases) {
        // Starts as zeros so that a partial store shows up; 128 cut down to a 'b' item, for
        // example, would leave 0x80 in the first byte.
        uint8_t items[8] = {};
        expect_raise(&ov_type_OverflowError, c.msg, [&] { ov_binary_set_val_array(c.code, items, 0, c.value); });
        EXPECT_EQ(bytes_at(items, 8), std::vector<uint8_t>(8, 0)) << "nothing written, code " << int(c.code);
    }
    uint8_t items[8];
    // None has no numeric conversion, so it fails with TypeError before the question of range
    // comes up. The message names int or float according to the item code.
    expect_raise(&ov_type_TypeError, "can't convert NoneType to int",
                 [&] { ov_binary_set_val_array('i', items, 0, ov_const_none); });
    expect_raise(&ov_type_TypeError, "can't convert NoneType to float",
                 [&] { ov_binary_set_val_array('d', items, 0, ov_const_none); });
}

TEST_F(binary, doubles_are_read_back_in_single_precision) {
    // 0.1 as a double is not a float; reading it narrows to the nearest float.
    uint8_t items[8];
    // Takes the bits of the double itself; going through ov_obj_new_float would narrow 0.1 before
    // the codec ever saw it.
    uint64_t bits = std::bit_cast<uint64_t>(0.1);
    std::memcpy(items, &bits, 8);
    // (The comparison is of words: packing drops the two lowest mantissa bits.)
    ov_obj_t v = ov_binary_get_val_array('d', items, 0);
    ASSERT_TRUE(ov_obj_is_float(v));
    EXPECT_EQ(v, ov_obj_new_float(0.1f));
    // ov_binary_get_val moves the pointer it is given past the value, so it gets a cursor of its
    // own.
    const uint8_t *p = items;
    EXPECT_EQ(ov_binary_get_val('<', 'd', items, &p), ov_obj_new_float(0.1f));
    // A NaN read from memory becomes the one NaN word.
    uint32_t nan_bits = 0x7fa00001u;
    // All exponent bits and some mantissa bits are set, which makes this a NaN with a payload. The
    // payload does not reach the object.
    std::memcpy(items, &nan_bits, 4);
    // The word is compared because a NaN is unequal to itself as a float.
    EXPECT_EQ(ov_obj_word(ov_binary_get_val_array('f', items, 0)), 0x00400002u);
}

TEST_F(binary, struct_values_follow_byte_order_and_alignment) {
    uint8_t buf[24];
    std::memset(buf, 0xee, sizeof buf);
    uint8_t *p = buf;
    // Native: each value aligned to its size from the record's start.
    ov_binary_set_val('@', 'b', i(-1), buf, &p);
    // The cursor stands at 1 after the 'b', so the 4-byte value skips to offset 4. Alignment
    // counts from buf, the record's start, and not from the address in memory.
    ov_binary_set_val('@', 'i', i(0x01020304), buf, &p);
    // 'x' is a pad byte: the value passed for it is ignored and a zero is written. The cursor then
    // stands at 9 and the following 'h' moves on to 10.
    ov_binary_set_val('@', 'x', ov_const_none, buf, &p);
    ov_binary_set_val('@', 'h', i(-2), buf, &p);
    EXPECT_EQ(p - buf, 12);
    // Bytes 1 to 3 and byte 9 are alignment gaps and keep the 0xee fill, while the pad byte at 8
    // is written as 0.
    EXPECT_EQ(bytes_at(buf, 12), (std::vector<uint8_t>{0xff, 0xee, 0xee, 0xee, 4, 3, 2, 1, 0, 0xee, 0xfe, 0xff}));
    const uint8_t *r = buf;
    EXPECT_EQ(ov_binary_get_val('@', 'b', buf, &r), i(-1));
    EXPECT_EQ(ov_binary_get_val('@', 'I', buf, &r), i(0x01020304));
    // A pad byte is consumed but has no value, which OV_OBJ_NULL reports; callers have to tell
    // this apart from None.
    EXPECT_EQ(ov_binary_get_val('@', 'x', buf, &r), OV_OBJ_NULL);
    EXPECT_EQ(ov_binary_get_val('@', 'h', buf, &r), i(-2));
    EXPECT_EQ(r - buf, 12);

    // Big-endian and little-endian without alignment.
    p = buf;
    ov_binary_set_val('>', 'B', i(7), buf, &p);
    ov_binary_set_val('>', 'H', i(0x1234), buf, &p);
    ov_binary_set_val('<', 'H', i(0x1234), buf, &p);
    ov_binary_set_val('!', 'q', i(-2), buf, &p);
    ov_binary_set_val('>', 'f', ov_obj_new_float(1.0f), buf, &p);
    ov_binary_set_val('>', 'e', ov_obj_new_float(-2.0f), buf, &p);
    // 1 + 2 + 2 + 8 + 4 + 2 bytes with no gaps. The bytes of the '!' value below show that it is
    // big-endian like '>'.
    EXPECT_EQ(p - buf, 19);
    EXPECT_EQ(bytes_at(buf, 19), (std::vector<uint8_t>{7, 0x12, 0x34, 0x34, 0x12, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                       0xff, 0xff, 0xfe, 0x3f, 0x80, 0x00, 0x00, 0xc0, 0x00}));
    // Skips the single 'B', so the reads that follow start at an odd address and have to work
    // without alignment.
    r = buf + 1;
    EXPECT_EQ(ov_binary_get_val('>', 'h', buf, &r), i(0x1234));
    EXPECT_EQ(ov_binary_get_val('<', 'h', buf, &r), i(0x1234));
    EXPECT_EQ(ov_binary_get_val('>', 'q', buf, &r), i(-2));
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val('>', 'f', buf, &r)), 1.0f);
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val('>', 'e', buf, &r)), -2.0f);

    // Eight-byte values beyond the small range become int objects.
    p = buf;
    ov_binary_set_val('>', 'Q', ov_obj_new_int_from_ull(0x8000000000000001ull), buf, &p);
    r = buf;
    ov_obj_t big = ov_binary_get_val('>', 'Q', buf, &r);
    // The value is above the small int range, so a real int object is expected and not a truncated
    // small int.
    EXPECT_TRUE(ov_obj_is_exact_type(big, &ov_type_int));
    EXPECT_EQ(str_of(big), "9223372036854775809");
    r = buf;
    // The same eight bytes read as signed: 9223372036854775809 - 2**64 = -9223372036854775807.
    EXPECT_EQ(str_of(ov_binary_get_val('>', 'q', buf, &r)), "-9223372036854775807");
    // The struct path checks ranges as the array path does, and with the same message.
    expect_raise(&ov_type_OverflowError, "value must fit in 2 byte(s)", [&] {
        uint8_t *w = buf;
        ov_binary_set_val('<', 'H', i(-1), buf, &w);
    });
}

// Goes below the type codes to the raw integer routines, which also take sizes that no code has,
// such as 3 bytes.
TEST_F(binary, integers_of_any_size_and_order) {
    const struct {
        size_t size;
        bool is_signed, big_endian;
        std::vector<uint8_t> bytes;
        long long value;
    } cases[] = {
        {1, true, false, {0x80}, -128},
        {1, false, true, {0x80}, 128},
        {2, true, true, {0xff, 0xfe}, -2},
        {3, false, false, {0x01, 0x02, 0x03}, 0x030201},
        {3, true, true, {0x80, 0x00, 0x00}, -0x800000},
        {4, false, true, {0xde, 0xad, 0xbe, 0xef}, 0xdeadbeefll},
        {8, true, false, {0, 0, 0, 0, 0, 0, 0, 0x80}, INT64_MIN},
    };
    for (const auto &c : cases) {
        // The sign comes from the top bit of the value's own size: 0x800000 in 3 bytes reads as
        // -0x800000 when signed, so it has to be extended from bit 23.
        EXPECT_EQ(ov_binary_get_int(c.size, c.is_signed, c.big_endian, c.bytes.data()), c.value) << c.value;
        std::vector<uint8_t> out(c.size);
        // Storing needs no signedness, because the low bytes are the same either way: -128 and 128
        // both become 0x80 in one byte.
        ov_binary_set_int(c.size, c.big_endian, out.data(), c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
}

TEST_F(binary, half_precision_conversions) {
    // These floats have an exact half. Among them are the edges of the format: 65504 is the
    // largest finite value, 2**-14 the smallest normal one, 0x3ff * 2**-24 the largest subnormal
    // and 2**-24 the smallest.
    const struct {
        float f;
        uint16_t half;
    } exact[] = {
        {1.0f, 0x3c00},       {-2.0f, 0xc000},         {65504.0f, 0x7bff},         {0.0f, 0x0000},
        {-0.0f, 0x8000},      {0x1p-14f, 0x0400},      {0x1p-24f, 0x0001},         {0x3ffp-24f, 0x03ff},
        {0.5f, 0x3800},       {__builtin_inff(), 0x7c00}, {-__builtin_inff(), 0xfc00},
    };
    for (const auto &c : exact) {
        EXPECT_EQ(ov_binary_float_to_half(c.f), c.half) << c.f;
        // Compares bits, since 0.0f == -0.0f would hide a lost sign.
        EXPECT_EQ(std::bit_cast<uint32_t>(ov_binary_half_to_float(c.half)), std::bit_cast<uint32_t>(c.f)) << c.f;
    }
    // Rounding adds the first dropped bit, so ties go up; past the largest
    // finite value is infinity; below half the smallest subnormal is zero.
    const struct {
        // 2049 lies midway between the halves 2048 (0x6800) and 2050 (0x6801) and gives the upper
        // one, where rounding ties to even would give 0x6800. Likewise 65520 is midway between
        // 65504 and 65536 and becomes infinity, while 65519 still rounds down.
        float f;
        uint16_t half;
    } rounded[] = {
        {0.1f, 0x2e66},          {0.333333f, 0x3555},        {1e-5f, 0x00a8},
        {1.0f + 0x1p-11f, 0x3c01}, {2049.0f, 0x6801},        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},      {1e10f, 0x7c00},            {-1e10f, 0xfc00},
        {0x1p-25f, 0x0001},      {0x1.8p-25f, 0x0001},       {0x1p-26f, 0x0000},
        {-0x1p-30f, 0x8000},     {0x1.ffep-15f, 0x0400},     {1e-45f, 0x0000},
        // A subnormal is rounded twice, to 10 bits and then at its shift:
        // 6.1e-5 is 1023.4 units of 2**-24 and still comes out as 1024.
        {6.1e-5f, 0x0400},
    };
    for (const auto &c : rounded) {
        EXPECT_EQ(ov_binary_float_to_half(c.f), c.half) << c.f;
    }
    // NaNs stay NaNs both ways.
    uint16_t h = ov_binary_float_to_half(__builtin_nanf(""));
    // A NaN needs all exponent bits and a nonzero mantissa; with a zero mantissa the word would be
    // infinity.
    EXPECT_EQ(h & 0x7c00, 0x7c00);
    EXPECT_NE(h & 0x03ff, 0);
    // Only the lowest mantissa bit is set here, and narrowing to 10 bits drops it. The conversion
    // has to set some mantissa bit itself, or this NaN would turn into infinity.
    EXPECT_NE(ov_binary_float_to_half(std::bit_cast<float>(0x7f800001u)) & 0x03ff, 0);
    EXPECT_TRUE(std::isnan(ov_binary_half_to_float(0x7e00)));
    EXPECT_TRUE(std::isnan(ov_binary_half_to_float(0xfc01)));
    // Every finite half survives the round trip.
    for (uint32_t v = 0; v < 0x10000; ++v) {
        // Leaves out the 2048 words with a full exponent. The infinities are checked above, and a
        // NaN need not keep its payload.
        if ((v & 0x7c00) == 0x7c00) {
            continue;
        }
        ASSERT_EQ(ov_binary_float_to_half(ov_binary_half_to_float(uint16_t(v))), v) << std::hex << v;
    }
}

// ---- the array record -------------------------------------------------------------

TEST_F(array_obj, growth_rules_and_zeroed_spare_room) {
    ov_obj_t a = ov_obj_new_array('h', 0);
    EXPECT_EQ(rec(a)->len, 0u);
    EXPECT_EQ(rec(a)->free, 0u);
    // An append without spare room adds 8 items and uses one of them.
    ov_obj_array_append(a, i(1));
    EXPECT_EQ(rec(a)->len, 1u);
    EXPECT_EQ(rec(a)->free, 7u);
    // Kept to show that the next seven appends, which use up the spare items, stay in this block.
    void *items = rec(a)->items;
    for (int n = 2; n <= 8; ++n) {
        ov_obj_array_append(a, i(n));
    }
    EXPECT_EQ(rec(a)->free, 0u);
    EXPECT_EQ(rec(a)->items, items) << "appends into spare room do not reallocate";
    // extend from a buffer grows to exactly the needed size.
    ov_obj_t src = ov_obj_new_bytes(reinterpret_cast<const uint8_t *>("\x09\x00\x0a\x00\x0b"), 5);
    // The source is raw bytes, read as items of the target's type: 5 / 2 gives the two items 9 and
    // 10, so the length becomes 8 + 2.
    ov_obj_array_extend(a, src);
    EXPECT_EQ(rec(a)->len, 10u) << "an odd byte left over is not an item";
    EXPECT_EQ(rec(a)->free, 0u);
    EXPECT_EQ(str_of(a, PRINT_REPR), "array('h', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10])");

    // Shrinking keeps the block and zeroes what it gives up.
    ov_obj_subscr(a, slice(2), ov_obj_new_array('h', 1));
    // Two items stay in front of the slice and one zero item replaces the other eight, which
    // leaves 10 - 3 = 7 spare.
    EXPECT_EQ(rec(a)->len, 3u);
    EXPECT_EQ(rec(a)->free, 7u);
    const uint8_t *raw = static_cast<const uint8_t *>(rec(a)->items);
    // The 3 live items take 6 bytes, and the 7 spare ones are the 14 bytes after them.
    EXPECT_EQ(bytes_at(raw + 6, 14), std::vector<uint8_t>(14, 0));
    // *= repeats in place and reuses the spare room.
    ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, a, i(3));
    // 3 items three times are 9, which fits the block of 10 without a reallocation.
    EXPECT_EQ(rec(a)->len, 9u);
    EXPECT_EQ(rec(a)->free, 1u);
    EXPECT_EQ(str_of(a, PRINT_REPR), "array('h', [1, 2, 0, 1, 2, 0, 1, 2, 0])");
    ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, a, i(0));
    EXPECT_EQ(rec(a)->len, 0u);
    EXPECT_EQ(rec(a)->free, 10u);
    ov_obj_array_append(a, i(5));
    // The second item held 2 before the multiplication by 0, so zeros after the 5 show that the
    // emptied items were cleared.
    EXPECT_EQ(bytes_at(rec(a)->items, 6), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0}));
}

TEST_F(array_obj, a_bytearray_extended_with_itself_rereads_its_moved_items) {
    ov_obj_t b = ov_obj_new_bytearray(20, "abcdefghijklmnopqrst");
    ov_obj_t blocker = ov_obj_new_bytearray(16, nullptr);  // the next block, so b cannot grow in place
    void *before = rec(b)->items;
    // The source is b's own block, and growing moves that block. The copy has to take the source
    // address again after the move, since the old one may no longer hold the items.
    ov_obj_array_extend(b, b);
    EXPECT_NE(rec(b)->items, before);
    EXPECT_EQ(rec(b)->len, 40u);
    std::string text(static_cast<const char *>(rec(b)->items), 40);
    EXPECT_EQ(text, "abcdefghijklmnopqrstabcdefghijklmnopqrst");
    EXPECT_EQ(rec(blocker)->len, 16u);
}

// The given object is the sole root this function hands to the collector. The test's other locals
// are not passed, so an object is not kept just because a test still holds it in a variable.
__attribute__((noinline)) void collect_from(ov_obj_t root) {
    void *p = ov_obj_to_ptr(root);
    gc_collect_start();
    gc_collect_root(&p, 1);
    gc_collect_end();
}

TEST_F(array_obj, growth_under_a_view_keeps_the_viewed_block) {
    ov_obj_t b = ov_obj_new_bytearray(16, "0123456789abcdef");
    // The view gets the bare address of the items and knows nothing of b, so b cannot tell it
    // about a later move.
    ov_obj_t view = ov_obj_new_memoryview(OV_BINARY_BYTEARRAY_TYPECODE | OV_OBJ_ARRAY_TYPECODE_FLAG_RW, 16,
                                          rec(b)->items);
    void *old_items = rec(b)->items;
    ov_obj_array_extend(b, ov_obj_new_bytes_of_zeros(300));
    // Without a move nothing below would be tested, so the test stops here if the block grew in
    // place.
    ASSERT_NE(rec(b)->items, old_items) << "the items must have moved for this test";
    EXPECT_NE(gc_nbytes(old_items), 0u) << "the old block was freed under the view";
    // New allocations do not land on the viewed bytes.
    for (int n = 0; n < 40; ++n) {
        std::vector<uint8_t> junk(16, 0xaa);
        // Same size as the viewed text: if the old block had been freed, one of these could land
        // on it and the view would read 0xaa.
        ov_obj_new_bytes(junk.data(), junk.size());
    }
    EXPECT_EQ(buffer_of(view), bytes_at("0123456789abcdef", 16));
    // Writes through the view stay in the old block.
    ov_obj_subscr(view, i(0), i('Z'));
    // b now has a separate copy, so its first byte is unchanged by the store through the view.
    EXPECT_EQ(static_cast<const uint8_t *>(rec(b)->items)[0], '0');
    // The view alone keeps its block alive.
    collect_from(view);
    // Since b is not a root, the old block can be reached through the view's items pointer and
    // nothing else.
    EXPECT_NE(gc_nbytes(old_items), 0u);
    EXPECT_EQ(buffer_of(view), bytes_at("Z123456789abcdef", 16));
}

TEST_F(array_obj, a_bytearray_by_reference_moves_to_the_heap_to_grow) {
    static uint8_t memory[4] = {1, 2, 3, 4};
    ov_obj_t b = ov_obj_new_bytearray_by_ref(4, memory);
    EXPECT_EQ(rec(b)->items, memory);
    ov_obj_subscr(b, i(0), i(9));
    EXPECT_EQ(memory[0], 9) << "stores write the borrowed memory";
    ov_obj_array_append(b, i(5));
    // A borrowed buffer starts with no spare items, so the first append has to copy it into a heap
    // block of its own.
    EXPECT_NE(rec(b)->items, memory);
    EXPECT_TRUE(gc_ptr_on_heap(rec(b)->items));
    EXPECT_EQ(buffer_of(b), (std::vector<uint8_t>{9, 2, 3, 4, 5}));
    // Still holds the 9 stored while it was borrowed, but not the appended 5.
    EXPECT_EQ(bytes_at(memory, 4), (std::vector<uint8_t>{9, 2, 3, 4}));

    // A copying bytearray owns its bytes; without data it is zeros.
    const char text[] = "xyz";
    ov_obj_t c = ov_obj_new_bytearray(3, text);
    EXPECT_NE(rec(c)->items, static_cast<const void *>(text));
    EXPECT_EQ(str_of(c, PRINT_REPR), "bytearray(b'xyz')");
    EXPECT_EQ(buffer_of(ov_obj_new_bytearray(2, nullptr)), (std::vector<uint8_t>{0, 0}));
}

TEST_F(array_obj, the_spare_count_never_overflows_its_24_bits) {
    // A borrowed buffer one item longer than the spare count can hold.
    static uint8_t big[OV_OBJ_ARRAY_FREE_MAX + 2];
    // Marks the one item that has to survive the compaction.
    big[0] = 0x5a;
    ov_obj_t b = ov_obj_new_bytearray_by_ref(sizeof big, big);
    // Deleting from item 1 on would leave OV_OBJ_ARRAY_FREE_MAX + 1 spare items, one more than the
    // field can hold.
    ov_obj_subscr(b, slice(1), ov_const_empty_bytes);
    EXPECT_EQ(rec(b)->len, 1u);
    EXPECT_EQ(rec(b)->free, 0u) << "too much spare room: the items are compacted";
    EXPECT_TRUE(gc_ptr_on_heap(rec(b)->items));
    EXPECT_EQ(buffer_of(b), std::vector<uint8_t>{0x5a});
    // Below the limit the block is kept and only the count grows.
    ov_obj_t c = ov_obj_new_bytearray_by_ref(OV_OBJ_ARRAY_FREE_MAX, big);
    // Emptying a buffer of exactly the limit gives a spare count equal to the limit, which still
    // fits.
    ov_obj_subscr(c, slice(0), ov_const_empty_bytes);
    EXPECT_EQ(rec(c)->items, big);
    EXPECT_EQ(rec(c)->free, OV_OBJ_ARRAY_FREE_MAX);
}

TEST_F(array_obj, views_answer_from_their_offset_and_guard_writes) {
    ov_obj_t a = ov_obj_new_array('H', 4);
    for (int n = 0; n < 4; ++n) {
        // The items are 0, 0x101, 0x202 and 0x303, so a wrong offset shows in the value read.
        ov_obj_subscr(a, i(n), i(0x100 * n + n));
    }
    // Without OV_OBJ_ARRAY_TYPECODE_FLAG_RW the view is read-only, even though the array below it
    // can be written.
    ov_obj_t ro = ov_obj_new_memoryview('H', 4, rec(a)->items);
    // OV_OBJ_SENTINEL as the value asks for a load; any real value in its place would be stored.
    ov_obj_t part = ov_obj_subscr(ro, slice(1, i(3)), OV_OBJ_SENTINEL);
    EXPECT_EQ(rec(part)->items, rec(a)->items) << "a slice keeps the start of the buffer";
    EXPECT_EQ(rec(part)->free, 1u);
    EXPECT_EQ(rec(part)->len, 2u);
    ov_buffer_info_t info;
    ASSERT_TRUE(ov_get_buffer(part, &info, OV_BUFFER_READ));
    // An offset of 1 item is 2 bytes for 'H'. The offset enters the address here and not in the
    // items field.
    EXPECT_EQ(info.buf, static_cast<uint8_t *>(rec(a)->items) + 2);
    EXPECT_EQ(info.len, 4u);
    EXPECT_EQ(info.typecode, 'H');
    EXPECT_FALSE(ov_get_buffer(part, &info, OV_BUFFER_WRITE));
    // Index -1 counts from the view's own length of 2, so it is item 1 of the view and item 2 of
    // the array.
    EXPECT_EQ(ov_obj_subscr(part, i(-1), OV_OBJ_SENTINEL), i(0x202));

    ov_obj_t rw = ov_obj_new_memoryview('H' | OV_OBJ_ARRAY_TYPECODE_FLAG_RW, 4, rec(a)->items);
    ov_obj_t rw_part = ov_obj_subscr(rw, slice(2), OV_OBJ_SENTINEL);
    ASSERT_TRUE(ov_get_buffer(rw_part, &info, OV_BUFFER_RW));
    EXPECT_EQ(info.typecode, 'H') << "the writable bit is not part of the type code";
    ov_obj_subscr(rw_part, i(0), i(7));
    EXPECT_EQ(ov_obj_subscr(a, i(2), OV_OBJ_SENTINEL), i(7));
    // A memoryview of a memoryview takes its offset and writability.
    ov_obj_t again = ov_call_function_1(ov_obj_from_ptr(&ov_type_memoryview), rw_part);
    EXPECT_EQ(rec(again)->free, 2u);
    EXPECT_EQ(rec(again)->typecode, 'H' | OV_OBJ_ARRAY_TYPECODE_FLAG_RW);
    // cast rescales the offset.
    ov_obj_t dest[3];
    // Fills the first two slots of dest with the method and its self, so the argument belongs in
    // dest[2].
    ov_load_method(rw_part, OV_QSTR_cast, dest);
    dest[2] = ov_obj_new_qstr(qstr_from_str("b"));
    ov_obj_t bytes_view = ov_call_method_n_kw(1, 0, dest);
    // An offset of 2 items of 2 bytes is 4 items of 1 byte, and the length grows from 2 to 4 in
    // the same way.
    EXPECT_EQ(rec(bytes_view)->free, 4u);
    EXPECT_EQ(rec(bytes_view)->len, 4u);
    EXPECT_EQ(rec(bytes_view)->typecode, 'b' | OV_OBJ_ARRAY_TYPECODE_FLAG_RW);
}

TEST_F(array_obj, the_view_offset_has_24_bits) {
    // Never dereferenced: slicing and casting only compute offsets.
    static uint8_t fake[1];
    // Claims 0x1000010 items, 16 more than 24 bits can count, so that a slice can start beyond the
    // largest offset.
    ov_obj_t v = ov_obj_new_memoryview('B', 0x1000010, fake);
    ov_obj_t last = ov_obj_subscr(v, slice(0xffffff), OV_OBJ_SENTINEL);
    EXPECT_EQ(rec(last)->free, 0xffffffu);
    // 0x1000010 - 0xffffff = 0x11 items remain after the largest offset allowed.
    EXPECT_EQ(rec(last)->len, 0x11u);
    expect_raise(&ov_type_OverflowError, "memoryview offset too large",
                 [&] { ov_obj_subscr(v, slice(0x1000000), OV_OBJ_SENTINEL); });
    // The limit is on the sum of the offsets: 0xffffff from the first slice plus 1 is too much,
    // small as the new start is.
    expect_raise(&ov_type_OverflowError, "memoryview offset too large",
                 [&] { ov_obj_subscr(last, slice(1), OV_OBJ_SENTINEL); });
    // Casting to smaller items multiplies the offset.
    ov_obj_t wide = ov_obj_new_memoryview('i', 0x400004, fake);
    ov_obj_t tail = ov_obj_subscr(wide, slice(0x400000), OV_OBJ_SENTINEL);
    ov_obj_t dest[3];
    ov_load_method(tail, OV_QSTR_cast, dest);
    dest[2] = ov_obj_new_qstr(qstr_from_str("B"));
    // 0x400000 items of 4 bytes are an offset of 0x1000000 in bytes, one above 0xffffff, although
    // the offset in 4-byte items was fine.
    expect_raise(&ov_type_OverflowError, "memoryview offset too large", [&] { ov_call_method_n_kw(1, 0, dest); });
}

}  // namespace

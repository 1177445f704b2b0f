// Unit tests of ranges and slices: the slice-bound computation against the
// values slice.indices gives in CPython, range lengths and items at the ends
// of the machine word, and the attribute tuples that only native code builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

// Checks slice and range arithmetic by calling the runtime's C functions directly and comparing
// results with tables of expected values. Test numbers are turned into runtime objects, passed to
// the function under test, and read back as machine words, as long long or as printed text. Those
// objects belong to a VM that is started before each test and stopped after it, so none may be
// kept between tests. The last test reads a tuple built as static data instead of one created in
// the VM.
extern const ov_obj_type_t ov_type_range;

namespace {

// A bound given as a number, or NONE for an omitted one.
constexpr int64_t NONE = INT64_MIN;
// NONE is tested before the cast, because narrowing INT64_MIN to a machine word would turn an
// omitted bound into an ordinary number.
ov_obj_t bound_obj(int64_t v) { return v == NONE ? ov_const_none : ov_obj_new_int(ov_int_t(v)); }

// Calls the type object with three positional arguments, as a Python call would, so the
// constructor's own checks run and a zero step raises from here.
ov_obj_t make_range(ov_int_t start, ov_int_t stop, ov_int_t step) {
    ov_obj_t args[3] = {ov_obj_new_int(start), ov_obj_new_int(stop), ov_obj_new_int(step)};
    return ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_range), 3, 0, args);
}

// A length such as 4294967294 does not fit the machine word, so an integer that is not small is
// read back from its decimal text. The object must be an integer, or std::stoll throws.
long long as_ll(ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o);
    }
    return std::stoll(repr(o));
}

class iterators : public ::testing::Test {
protected:
    void SetUp() override { ov_test_vm_start(128 * 1024); }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

TEST_F(iterators, slice_indices_match_cpython) {
    // (start, stop, step, length) -> slice(start, stop, step).indices(length), from python3
    static constexpr struct {
        // The bounds are 64 bits wide so that they can hold NONE. A negative bound has the length
        // added once and is then clamped: to 0..len for a positive step, to -1..len-1 for a
        // negative one. With length 5, a start of -7 becomes -2 and then 0, while in (-1, -6, -2)
        // the stop becomes -1, meaning just before index 0.
        int64_t start, stop, step;
        ov_int_t len;
        ov_bound_slice_t want;
    } cases[] = {
        {NONE, NONE, NONE, 5, {0, 5, 1}},     {NONE, NONE, -1, 5, {4, -1, -1}},   {NONE, NONE, -1, 0, {-1, -1, -1}},
        {NONE, NONE, 2, 0, {0, 0, 2}},        {NONE, NONE, -2, 1, {0, -1, -2}},   {-1, NONE, NONE, 5, {4, 5, 1}},
        {-7, NONE, NONE, 5, {0, 5, 1}},       {7, NONE, NONE, 5, {5, 5, 1}},      {NONE, -1, NONE, 5, {0, 4, 1}},
        {NONE, -7, NONE, 5, {0, 0, 1}},       {NONE, 7, NONE, 5, {0, 5, 1}},      {3, 1, NONE, 5, {3, 1, 1}},
        {1, 3, -1, 5, {1, 3, -1}},            {3, 1, -1, 5, {3, 1, -1}},          {-1, -6, -2, 5, {4, -1, -2}},
        {7, NONE, -1, 5, {4, -1, -1}},        {5, NONE, -1, 5, {4, -1, -1}},      {4, NONE, -1, 5, {4, -1, -1}},
        {NONE, -7, -1, 5, {4, -1, -1}},       {NONE, -5, -1, 5, {4, 0, -1}},      {NONE, -6, -1, 5, {4, -1, -1}},
        {NONE, 5, -1, 5, {4, 4, -1}},         {NONE, 4, -1, 5, {4, 4, -1}},       {-5, NONE, -1, 5, {0, -1, -1}},
        {-6, NONE, -1, 5, {-1, -1, -1}},      {0, 0, 3, 5, {0, 0, 3}},            {NONE, NONE, 7, 5, {0, 5, 7}},
        {2, NONE, -3, 5, {2, -1, -3}},        {-100, 100, 3, 5, {0, 5, 3}},       {100, -100, -3, 5, {4, -1, -3}},
        {1, 2, 1, 0, {0, 0, 1}},              {-1, -1, -1, 0, {-1, -1, -1}},      {0, NONE, -1, 1, {0, -1, -1}},
        {NONE, 0, -1, 1, {0, 0, -1}},
    };
    for (const auto &c : cases) {
        ov_obj_t s = ov_obj_new_slice(bound_obj(c.start), bound_obj(c.stop), bound_obj(c.step));
        ov_bound_slice_t got;
        ov_obj_slice_indices(s, c.len, &got);
        EXPECT_EQ(got.start, c.want.start) << repr(s) << " len " << c.len;
        EXPECT_EQ(got.stop, c.want.stop) << repr(s) << " len " << c.len;
        EXPECT_EQ(got.step, c.want.step) << repr(s) << " len " << c.len;
    }
}

// The result is true only for a step of 1, but the bounds are filled in either way, so a caller
// can go on with them after a false.
TEST_F(iterators, fast_slice_indexes_report_step_one_and_never_invert) {
    auto sl = [](int64_t a, int64_t b, int64_t c) { return ov_obj_new_slice(bound_obj(a), bound_obj(b), bound_obj(c)); };
    ov_bound_slice_t b;
    EXPECT_TRUE(ov_seq_get_fast_slice_indexes(5, sl(1, NONE, NONE), &b));
    EXPECT_EQ(b.start, 1);
    EXPECT_EQ(b.stop, 5);
    // a stop before the start is raised to it, so stop - start is the count
    EXPECT_TRUE(ov_seq_get_fast_slice_indexes(5, sl(4, 2, NONE), &b));
    EXPECT_EQ(b.start, 4);
    EXPECT_EQ(b.stop, 4);
    EXPECT_FALSE(ov_seq_get_fast_slice_indexes(5, sl(NONE, NONE, 2), &b));
    EXPECT_EQ(b.step, 2);
    // negative steps keep their downward bounds
    EXPECT_FALSE(ov_seq_get_fast_slice_indexes(5, sl(1, 3, -1), &b));
    // Going down from 1 to 3 selects nothing, and the pair is left as it is: the raising of the
    // stop applies to the forward case above.
    EXPECT_EQ(b.start, 1);
    EXPECT_EQ(b.stop, 3);
}

TEST_F(iterators, slice_bound_errors) {
    // A slice accepts a zero step when it is built and fails only once its indices are computed,
    // whereas a range refuses it at construction.
    ov_obj_t zero = ov_obj_new_slice(ov_const_none, ov_const_none, ov_obj_new_small_int(0));
    ov_bound_slice_t b;
    expect_raise(&ov_type_ValueError, "slice step cannot be zero", [&] { ov_obj_slice_indices(zero, 3, &b); });
    ov_obj_t text = ov_obj_new_slice(ov_obj_new_qstr(OV_QSTR_start), ov_const_none, ov_const_none);
    ov_obj_t exc = raised([&] { ov_obj_slice_indices(text, 3, &b); });
    // Stops the test if nothing was raised, since the next line needs a real object to take the
    // type of.
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_TypeError);
    expect_raise(&ov_type_ValueError, "range step cannot be zero", [&] { make_range(1, 2, 0); });
}

TEST_F(iterators, range_length_at_the_ends_of_the_word) {
    // (start, stop, step) -> len(range(start, stop, step)), from python3
    static constexpr struct {
        // The length is the distance divided by the step, rounded up. From 7 down to -2147483647
        // is 2147483654, which by threes gives 715827885. The distance itself can exceed the
        // signed word, as in the rows spanning 4294967294.
        ov_int_t start, stop, step;
        long long len;
    } cases[] = {
        {0, 10, 1, 10},
        {10, 0, -3, 4},
        {0, 10, 3, 4},
        {0, -5, 1, 0},
        {5, -5, -1, 10},
        {3, 3, -1, 0},
        {-5, 5, 4, 3},
        // INT32_MIN itself does not convert to a machine word, so the ends are one in
        {INT32_MIN + 1, INT32_MAX, 1, 4294967294LL},
        {INT32_MAX, INT32_MIN + 1, -1, 4294967294LL},
        {INT32_MIN + 1, INT32_MAX, 1073741824, 4},
        {INT32_MAX, INT32_MIN + 1, INT32_MIN + 1, 2},
        {0, INT32_MAX, INT32_MAX, 1},
        {7, INT32_MIN + 1, -3, 715827885},
    };
    for (const auto &c : cases) {
        ov_obj_t r = make_range(c.start, c.stop, c.step);
        EXPECT_EQ(as_ll(ov_obj_len(r)), c.len) << repr(r);
        // Truth is checked apart from the length, because a range whose length overflows the word
        // must still count as true.
        EXPECT_EQ(ov_obj_is_true(r), c.len > 0) << repr(r);
        if (c.len > 0) {
            // the last item by index, counted from the end
            long long last = (long long)c.start + (c.len - 1) * c.step;
            // Index -1 makes the range compute start + (len - 1) * step. In the widest case that
            // is -2147483647 + 4294967293 = 2147483646, although the item count is beyond the
            // word.
            EXPECT_EQ(as_ll(ov_obj_subscr(r, ov_obj_new_small_int(-1), OV_OBJ_SENTINEL)), last) << repr(r);
        }
    }
}

TEST_F(iterators, range_iteration_stops_when_the_step_overflows) {
    static constexpr struct {
        // Adding the step to the last item may leave the word: 2147483646 + 2^30 would wrap to a
        // negative number, still below the stop, and iteration would carry on. In the third row
        // 2147483647 steps to 0 and then lands exactly on the stop, which is excluded.
        ov_int_t start, stop, step;
        std::initializer_list<long long> items;
    } cases[] = {
        {INT32_MAX - 2, INT32_MAX, 1, {INT32_MAX - 2, INT32_MAX - 1}},
        {INT32_MAX - 1, INT32_MAX, 1 << 30, {INT32_MAX - 1}},
        {INT32_MAX, INT32_MIN + 1, INT32_MIN + 1, {INT32_MAX, 0}},
        {INT32_MIN + 2, INT32_MIN + 1, -5, {INT32_MIN + 2}},
        {10, 0, -3, {10, 7, 4, 1}},
    };
    for (const auto &c : cases) {
        ov_obj_t r = make_range(c.start, c.stop, c.step);
        std::vector<long long> got;
        ov_obj_iter_buf_t buf;
        ov_obj_t it = ov_getiter(r, &buf);
        // The limit of ten items turns an iterator that never stops into a failed comparison
        // instead of a hang. The longest expected list has four.
        for (ov_obj_t x; (x = ov_iternext(it)) != OV_OBJ_STOP_ITERATION && got.size() < 10;) {
            got.push_back(as_ll(x));
        }
        EXPECT_EQ(got, std::vector<long long>(c.items)) << repr(r);
    }
}

TEST_F(iterators, range_printing_and_slicing) {
    EXPECT_EQ(repr(make_range(0, 5, 1)), "range(0, 5)");
    EXPECT_EQ(repr(make_range(10, 0, -3)), "range(10, 0, -3)");
    ov_obj_t r = make_range(1, 20, 3);  // 1 4 7 10 13 16 19
    ov_obj_t every_other = ov_obj_new_slice(ov_const_none, ov_const_none, ov_obj_new_small_int(2));
    // Indices 0 to 7 by 2 map to 1 + 0 * 3 = 1 and 1 + 7 * 3 = 22, with step 3 * 2 = 6. The stop
    // is not cut back to the original 20.
    EXPECT_EQ(repr(ov_obj_subscr(r, every_other, OV_OBJ_SENTINEL)), "range(1, 22, 6)");
    ov_obj_t back = ov_obj_new_slice(ov_obj_new_small_int(-2), ov_obj_new_small_int(1), ov_obj_new_small_int(-1));
    // Index -2 is 5 of 7, so the start is 1 + 5 * 3 = 16 and the stop 1 + 1 * 3 = 4.
    EXPECT_EQ(repr(ov_obj_subscr(r, back, OV_OBJ_SENTINEL)), "range(16, 4, -3)");
    expect_raise(&ov_type_IndexError, "index out of range",
                 [&] { ov_obj_subscr(r, ov_obj_new_small_int(7), OV_OBJ_SENTINEL); });
}

TEST_F(iterators, attrtuple_prints_fields_and_loads_them) {
    alignas(4) static constinit const uint16_t fields[] = {OV_QSTR_start, OV_QSTR_stop};
    // The second value is the string 'step', which is not a field name, so the failing lookup at
    // the end shows that values are not searched as names.
    ov_obj_t items[2] = {ov_obj_new_small_int(3), ov_obj_new_qstr(OV_QSTR_step)};
    ov_obj_t t = ov_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(t), "(start=3, stop='step')");
    EXPECT_EQ(ov_load_attr(t, OV_QSTR_stop), ov_obj_new_qstr(OV_QSTR_step));
    EXPECT_EQ(ov_obj_len(t), ov_obj_new_small_int(2));
    EXPECT_EQ(ov_obj_subscr(t, ov_obj_new_small_int(0), OV_OBJ_SENTINEL), ov_obj_new_small_int(3));
    // Field names play no part in equality: a plain tuple of the same items is equal.
    EXPECT_TRUE(ov_obj_equal(t, ov_obj_new_tuple(2, items)));
    ov_obj_t exc = raised([&] { ov_load_attr(t, OV_QSTR_step); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_AttributeError);
}

alignas(4) static constinit const uint16_t rom_fields[] = {OV_QSTR_step};
// The count of 1 must match both the names in rom_fields and the values that follow it.
static OV_DEFINE_ATTRTUPLE(rom_attrtuple, rom_fields, 1, OV_ROM_INT(7));

TEST_F(iterators, constant_attrtuple) {
    ov_obj_t t = ov_obj_from_ptr(&rom_attrtuple);
    EXPECT_EQ(repr(t), "(step=7)");
    EXPECT_EQ(ov_load_attr(t, OV_QSTR_step), ov_obj_new_small_int(7));
}

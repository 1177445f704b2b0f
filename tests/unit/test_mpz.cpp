// Unit tests of the arbitrary-precision integers: the mpz library against
// values computed with CPython (operands around the 16-bit digit and the
// small-int boundaries, both signs), its aliasing rules, and the int type
// built on it: dispatch, the return to small ints, construction, text, bytes
// and the methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// ---- helpers ------------------------------------------------------------------

// A number from "[-][0x]digits".
mpz_t num(const char *text) {
    // The number is returned by value, so the caller's struct takes over the digit pointer. The
    // sign is stripped before the prefix is looked at, because mpz_set_from_str takes both as
    // separate arguments: "-0x10" becomes neg = true, base = 16 and the digits "10". Just the
    // lower-case "0x" prefix is recognised here; other text is read as decimal.
    mpz_t z;
    mpz_init_zero(&z);
    bool neg = *text == '-';
    if (neg) {
        ++text;
    }
    unsigned base = 10;
    if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        text += 2;
    }
    size_t len = std::strlen(text);
    // The parser returns how many characters it used, so comparing that with the length makes a
    // mistyped table entry show up here instead of being read as a shorter number. An empty string
    // passes with length 0.
    EXPECT_EQ(mpz_set_from_str(&z, text, len, neg, base), len) << text;
    return z;
}

// Formats a number the way the tables write it: lower-case hex with "0x" after the sign. Tests
// compare the result as a string, so a change to these defaults would break every table comparison
// that relies on them.
std::string text(const mpz_t *z, unsigned base = 16, const char *prefix = "0x", char comma = 0) {
    // Sized for base 2, where a 16-bit digit needs 16 characters. The 8 extra bytes hold sign,
    // prefix and terminator, and also the "0" of a number with no digits. Separators get 8 more
    // per digit. For a negative 4-digit number in base 2 with '_' that is 64 + 8 + 32 = 104 bytes,
    // while the text takes 1 + 64 + 15 characters and the terminator.
    std::string s(z->len * 16 + 8 + (comma != 0 ? z->len * 8 : 0), '\0');
    // The return value is the length without the terminator, which is why s[n] must be the NUL and
    // why cutting the string to n drops just the unused padding.
    size_t n = mpz_as_str_inpl(z, base, prefix, 'a', comma, s.data());
    EXPECT_EQ(s[n], '\0');
    s.resize(n);
    return s;
}

// Digits and flags are what every operation must leave normalised.
void expect_normalised(const mpz_t *z, const char *what) {
    // Three rules are checked: the length in use stays within the allocation, the digit at the
    // highest index is not zero, and a number of length 0 carries no sign. So 0x10000 is two
    // digits, {0, 1}, while 0xffff must have length 1. The value itself is not looked at, so
    // callers compare the text as well.
    EXPECT_LE(z->len, z->alloc) << what;
    if (z->len > 0) {
        EXPECT_NE(z->dig[z->len - 1], 0) << what;
    } else {
        EXPECT_EQ(z->neg, 0u) << what << ": zero is never negative";
    }
}

// An int value from text: a small int when it fits, else an int object.
ov_obj_t int_obj(const char *s) {
    // Mirrors what the operators are expected to return, so that a table operand reaches them in
    // the same form a program would produce. "0x3fffffff" gives a small int; "0x40000000" still
    // fits 32 bits but not the small-int range, so it becomes an object.
    mpz_t z = num(s);
    int32_t v;
    // The order matters: v has no value until mpz_as_int_checked succeeds, and the short circuit
    // keeps ov_small_int_fits from reading it after a failure.
    if (mpz_as_int_checked(&z, &v) && ov_small_int_fits(v)) {
        return ov_obj_new_small_int(v);
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set(&o->mpz, &z);
    return ov_obj_from_ptr(o);
}

// Works for small ints and int objects alike. The buffer and its size go in by address because the
// formatter may replace them when 16 bytes are too few, as for the 38 characters of -(3**90) in
// hex with its prefix.
std::string obj_text(ov_obj_t o, unsigned base = 16, const char *prefix = "0x", char comma = 0) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    // The text starts at the returned pointer, which need not be the start of buf, so the code
    // below reads through s and fmt_size and leaves buf alone.
    char *s = ov_obj_int_formatted(&buf, &buf_size, &fmt_size, o, base, prefix, 'a', comma);
    EXPECT_EQ(s[fmt_size], '\0');
    // The characters are copied into the string before returning, since s may still point into
    // stack_buf, which ends with this call.
    return std::string(s, fmt_size);
}

// Does the value of `expected` (text) lie in the small-int range?
bool fits_small(const char *expected) {
    // Applies the same two-step range check as int_obj. The operator test uses it to demand that a
    // result is a small int exactly when its value fits. It must not be given the empty marker of
    // the division columns, which num would read as zero.
    mpz_t z = num(expected);
    int32_t v;
    return mpz_as_int_checked(&z, &v) && ov_small_int_fits(v);
}

ov_obj_t small(ov_int_t v) { return ov_obj_new_small_int(v); }
ov_obj_t q(qstr s) { return ov_obj_new_qstr(s); }
// The length comes from the string object, so zero bytes inside the data survive. A std::string
// built from a plain literal stops at the first NUL, which is why callers whose data holds \x00
// pass an explicit length, as in std::string("\x01\x00", 2).
ov_obj_t bytes_obj(const std::string &s) {
    return ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
std::string bytes_hex(ov_obj_t b) {
    size_t len;
    const uint8_t *d = ov_obj_str_get_data(b, &len);
    std::string s;
    // Two lower-case hex digits per byte in memory order, with the leading zero kept, so the bytes
    // 05 00 read "0500" and the byte order under test stays visible.
    for (size_t i = 0; i < len; ++i) {
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", d[i]);
        s += h;
    }
    return s;
}

// self.name(pos..., kw=value...) through the method lookup, as the interpreter calls it.
ov_obj_t call_method(ov_obj_t self, qstr name, std::initializer_list<ov_obj_t> pos,
                     std::initializer_list<std::pair<qstr, ov_obj_t>> kw = {}) {
    // ov_load_method fills the first two slots, so the arguments start at index 2. Eight slots
    // remain, where a positional argument takes one and a keyword argument two. A to_bytes call
    // with length, byte order and signed= therefore uses 2 + 2 + 2 = 6. Callers must stay within
    // that room, as the loops below do not check it.
    ov_obj_t args[2 + 8];
    ov_load_method(self, name, args);
    size_t n = 2;
    for (ov_obj_t p : pos) {
        args[n++] = p;
    }
    // Keyword arguments follow the positional ones as name and value in neighbouring slots, with
    // the name given as a qstr object.
    for (const auto &k : kw) {
        args[n++] = q(k.first);
        args[n++] = k.second;
    }
    // The second count is the number of keyword pairs, not of slots: one signed= argument counts
    // as 1 although it fills two entries.
    return ov_call_method_n_kw(pos.size(), kw.size(), args);
}

// int.from_bytes(pos..., kw...): the function from the class's table, with the class first.
ov_obj_t call_from_bytes(std::initializer_list<ov_obj_t> pos, std::initializer_list<std::pair<qstr, ov_obj_t>> kw = {}) {
    // The type is reached as the runtime reaches it: the record behind the
    // symbol is larger than its declaration says.
    const ov_obj_type_t *int_type = ov_obj_get_type(small(0));
    // Reading the entry straight from the type's table skips the binding that a normal attribute
    // lookup performs. The code below therefore has to unwrap the function and pass the class
    // itself.
    ov_map_elem_t *e = ov_map_lookup(&ov_type_get_locals_dict(int_type)->map, q(OV_QSTR_from_bytes), OV_MAP_LOOKUP);
    EXPECT_NE(e, nullptr);
    ov_obj_t fun = e->value;
    if (!ov_obj_is_callable(fun)) {  // the class-method wrapper
        fun = ov_obj_to_ptr<ov_obj_static_class_method_t>(fun)->fun;
    }
    // One slot for the class and eight for the arguments, counted as in call_method: one per
    // positional value and two per keyword pair.
    ov_obj_t args[1 + 8];
    size_t n = 0;
    args[n++] = ov_obj_from_ptr(&ov_type_int);
    for (ov_obj_t p : pos) {
        args[n++] = p;
    }
    for (const auto &k : kw) {
        args[n++] = q(k.first);
        args[n++] = k.second;
    }
    // The class in slot 0 counts as a positional argument, hence the + 1. Without it the call
    // would lose its last positional argument.
    return ov_call_function_n_kw(fun, pos.size() + 1, kw.size(), args);
}

// GoogleTest builds a new fixture object for each test and runs SetUp before and TearDown after
// the body, so each test works between its own start and stop of the runtime. The name also serves
// as the suite name in TEST_F. The alias below gives the int type tests a suite name of their own
// on the same fixture.
class mpz : public testing::Test {
  protected:
    // The runtime must be up before the first number is made, because int objects, exceptions and
    // garbage collection in these tests all depend on it.
    void SetUp() override { ov_test_vm_start(256 * 1024); }
    void TearDown() override { ov_test_vm_stop(); }
};
using int_obj_test = mpz;

// ---- tables computed with CPython ---------------------------------------------
// Operands: 0, 1, -1, 0xffff, -0x10000, 2**30-1, -2**30, 2**32+5,
// -(2**47+0x1234), 2**64-1, -(3**90).

struct binary_case_t {
    // One row holds two operands and the expected result of each operator, written exactly as
    // text() and obj_text() print them, because results are compared as strings. An empty floordiv
    // and mod mark a zero divisor. The sub column has a second use: its sign tells the int type
    // test how a and b compare.
    const char *a, *b, *add, *sub, *mul, *floordiv, *mod, *and_, *or_, *xor_;
};
// The rows are all ordered pairs of the eleven operands, 121 in total, so non-commutative
// operators are seen both ways round. Division is floored: -0x40000000 by 0xffff gives -0x4001 and
// 0xbfff, since -0x4001 * 0xffff = -0x4000bfff and adding 0xbfff gives the dividend back. The
// bitwise columns treat negative numbers as endless two's complement, so -0x1 & 0xffff is 0xffff.
constexpr binary_case_t binary_cases[] = {
    {"0x0", "0x0", "0x0", "0x0", "0x0", "", "", "0x0", "0x0", "0x0"},
    {"0x0", "0x1", "0x1", "-0x1", "0x0", "0x0", "0x0", "0x0", "0x1", "0x1"},
    {"0x0", "-0x1", "-0x1", "0x1", "0x0", "0x0", "0x0", "0x0", "-0x1", "-0x1"},
    {"0x0", "0xffff", "0xffff", "-0xffff", "0x0", "0x0", "0x0", "0x0", "0xffff", "0xffff"},
    {"0x0", "-0x10000", "-0x10000", "0x10000", "0x0", "0x0", "0x0", "0x0", "-0x10000", "-0x10000"},
    {"0x0", "0x3fffffff", "0x3fffffff", "-0x3fffffff", "0x0", "0x0", "0x0", "0x0", "0x3fffffff", "0x3fffffff"},
    {"0x0", "-0x40000000", "-0x40000000", "0x40000000", "0x0", "0x0", "0x0", "0x0", "-0x40000000", "-0x40000000"},
    {"0x0", "0x100000005", "0x100000005", "-0x100000005", "0x0", "0x0", "0x0", "0x0", "0x100000005", "0x100000005"},
    {"0x0", "-0x800000001234", "-0x800000001234", "0x800000001234", "0x0", "0x0", "0x0", "0x0", "-0x800000001234", "-0x800000001234"},
    {"0x0", "0xffffffffffffffff", "0xffffffffffffffff", "-0xffffffffffffffff", "0x0", "0x0", "0x0", "0x0", "0xffffffffffffffff", "0xffffffffffffffff"},
    {"0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "0x0", "0x0", "0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9"},
    {"0x1", "0x0", "0x1", "0x1", "0x0", "", "", "0x0", "0x1", "0x1"},
    {"0x1", "0x1", "0x2", "0x0", "0x1", "0x1", "0x0", "0x1", "0x1", "0x0"},
    {"0x1", "-0x1", "0x0", "0x2", "-0x1", "-0x1", "0x0", "0x1", "-0x1", "-0x2"},
    {"0x1", "0xffff", "0x10000", "-0xfffe", "0xffff", "0x0", "0x1", "0x1", "0xffff", "0xfffe"},
    {"0x1", "-0x10000", "-0xffff", "0x10001", "-0x10000", "-0x1", "-0xffff", "0x0", "-0xffff", "-0xffff"},
    {"0x1", "0x3fffffff", "0x40000000", "-0x3ffffffe", "0x3fffffff", "0x0", "0x1", "0x1", "0x3fffffff", "0x3ffffffe"},
    {"0x1", "-0x40000000", "-0x3fffffff", "0x40000001", "-0x40000000", "-0x1", "-0x3fffffff", "0x0", "-0x3fffffff", "-0x3fffffff"},
    {"0x1", "0x100000005", "0x100000006", "-0x100000004", "0x100000005", "0x0", "0x1", "0x1", "0x100000005", "0x100000004"},
    {"0x1", "-0x800000001234", "-0x800000001233", "0x800000001235", "-0x800000001234", "-0x1", "-0x800000001233", "0x0", "-0x800000001233", "-0x800000001233"},
    {"0x1", "0xffffffffffffffff", "0x10000000000000000", "-0xfffffffffffffffe", "0xffffffffffffffff", "0x0", "0x1", "0x1", "0xffffffffffffffff", "0xfffffffffffffffe"},
    {"0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e8", "0x64312dfeee1af5788cfec3176d34c11f84ea", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e8", "0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84ea"},
    {"-0x1", "0x0", "-0x1", "-0x1", "0x0", "", "", "0x0", "-0x1", "-0x1"},
    {"-0x1", "0x1", "0x0", "-0x2", "-0x1", "-0x1", "0x0", "0x1", "-0x1", "-0x2"},
    {"-0x1", "-0x1", "-0x2", "0x0", "0x1", "0x1", "0x0", "-0x1", "-0x1", "0x0"},
    {"-0x1", "0xffff", "0xfffe", "-0x10000", "-0xffff", "-0x1", "0xfffe", "0xffff", "-0x1", "-0x10000"},
    {"-0x1", "-0x10000", "-0x10001", "0xffff", "0x10000", "0x0", "-0x1", "-0x10000", "-0x1", "0xffff"},
    {"-0x1", "0x3fffffff", "0x3ffffffe", "-0x40000000", "-0x3fffffff", "-0x1", "0x3ffffffe", "0x3fffffff", "-0x1", "-0x40000000"},
    {"-0x1", "-0x40000000", "-0x40000001", "0x3fffffff", "0x40000000", "0x0", "-0x1", "-0x40000000", "-0x1", "0x3fffffff"},
    {"-0x1", "0x100000005", "0x100000004", "-0x100000006", "-0x100000005", "-0x1", "0x100000004", "0x100000005", "-0x1", "-0x100000006"},
    {"-0x1", "-0x800000001234", "-0x800000001235", "0x800000001233", "0x800000001234", "0x0", "-0x1", "-0x800000001234", "-0x1", "0x800000001233"},
    {"-0x1", "0xffffffffffffffff", "0xfffffffffffffffe", "-0x10000000000000000", "-0xffffffffffffffff", "-0x1", "0xfffffffffffffffe", "0xffffffffffffffff", "-0x1", "-0x10000000000000000"},
    {"-0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84ea", "0x64312dfeee1af5788cfec3176d34c11f84e8", "0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "-0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x1", "0x64312dfeee1af5788cfec3176d34c11f84e8"},
    {"0xffff", "0x0", "0xffff", "0xffff", "0x0", "", "", "0x0", "0xffff", "0xffff"},
    {"0xffff", "0x1", "0x10000", "0xfffe", "0xffff", "0xffff", "0x0", "0x1", "0xffff", "0xfffe"},
    {"0xffff", "-0x1", "0xfffe", "0x10000", "-0xffff", "-0xffff", "0x0", "0xffff", "-0x1", "-0x10000"},
    {"0xffff", "0xffff", "0x1fffe", "0x0", "0xfffe0001", "0x1", "0x0", "0xffff", "0xffff", "0x0"},
    {"0xffff", "-0x10000", "-0x1", "0x1ffff", "-0xffff0000", "-0x1", "-0x1", "0x0", "-0x1", "-0x1"},
    {"0xffff", "0x3fffffff", "0x4000fffe", "-0x3fff0000", "0x3fffbfff0001", "0x0", "0xffff", "0xffff", "0x3fffffff", "0x3fff0000"},
    {"0xffff", "-0x40000000", "-0x3fff0001", "0x4000ffff", "-0x3fffc0000000", "-0x1", "-0x3fff0001", "0x0", "-0x3fff0001", "-0x3fff0001"},
    {"0xffff", "0x100000005", "0x100010004", "-0xffff0006", "0xffff0004fffb", "0x0", "0xffff", "0x5", "0x10000ffff", "0x10000fffa"},
    {"0xffff", "-0x800000001234", "-0x7fffffff1235", "0x800000011233", "-0x7fff80001233edcc", "-0x1", "-0x7fffffff1235", "0xedcc", "-0x800000000001", "-0x80000000edcd"},
    {"0xffff", "0xffffffffffffffff", "0x1000000000000fffe", "-0xffffffffffff0000", "0xfffeffffffffffff0001", "0x0", "0xffff", "0xffff", "0xffffffffffffffff", "0xffffffffffff0000"},
    {"0xffff", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11e84ea", "0x64312dfeee1af5788cfec3176d34c12084e8", "-0x6430c9cdc01c075d97863618aa1d53eac3c97b17", "-0x1", "-0x64312dfeee1af5788cfec3176d34c11e84ea", "0x7b17", "-0x64312dfeee1af5788cfec3176d34c11f0001", "-0x64312dfeee1af5788cfec3176d34c11f7b18"},
    {"-0x10000", "0x0", "-0x10000", "-0x10000", "0x0", "", "", "0x0", "-0x10000", "-0x10000"},
    {"-0x10000", "0x1", "-0xffff", "-0x10001", "-0x10000", "-0x10000", "0x0", "0x0", "-0xffff", "-0xffff"},
    {"-0x10000", "-0x1", "-0x10001", "-0xffff", "0x10000", "0x10000", "0x0", "-0x10000", "-0x1", "0xffff"},
    {"-0x10000", "0xffff", "-0x1", "-0x1ffff", "-0xffff0000", "-0x2", "0xfffe", "0x0", "-0x1", "-0x1"},
    {"-0x10000", "-0x10000", "-0x20000", "0x0", "0x100000000", "0x1", "0x0", "-0x10000", "-0x10000", "0x0"},
    {"-0x10000", "0x3fffffff", "0x3ffeffff", "-0x4000ffff", "-0x3fffffff0000", "-0x1", "0x3ffeffff", "0x3fff0000", "-0x1", "-0x3fff0001"},
    {"-0x10000", "-0x40000000", "-0x40010000", "0x3fff0000", "0x400000000000", "0x0", "-0x10000", "-0x40000000", "-0x10000", "0x3fff0000"},
    {"-0x10000", "0x100000005", "0xffff0005", "-0x100010005", "-0x1000000050000", "-0x1", "0xffff0005", "0x100000000", "-0xfffb", "-0x10000fffb"},
    {"-0x10000", "-0x800000001234", "-0x800000011234", "0x7fffffff1234", "0x8000000012340000", "0x0", "-0x10000", "-0x800000010000", "-0x1234", "0x80000000edcc"},
    {"-0x10000", "0xffffffffffffffff", "0xfffffffffffeffff", "-0x1000000000000ffff", "-0xffffffffffffffff0000", "-0x1", "0xfffffffffffeffff", "0xffffffffffff0000", "-0x1", "-0xffffffffffff0001"},
    {"-0x10000", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c12084e9", "0x64312dfeee1af5788cfec3176d34c11e84e9", "0x64312dfeee1af5788cfec3176d34c11f84e90000", "0x0", "-0x10000", "-0x64312dfeee1af5788cfec3176d34c1200000", "-0x84e9", "0x64312dfeee1af5788cfec3176d34c11f7b17"},
    {"0x3fffffff", "0x0", "0x3fffffff", "0x3fffffff", "0x0", "", "", "0x0", "0x3fffffff", "0x3fffffff"},
    {"0x3fffffff", "0x1", "0x40000000", "0x3ffffffe", "0x3fffffff", "0x3fffffff", "0x0", "0x1", "0x3fffffff", "0x3ffffffe"},
    {"0x3fffffff", "-0x1", "0x3ffffffe", "0x40000000", "-0x3fffffff", "-0x3fffffff", "0x0", "0x3fffffff", "-0x1", "-0x40000000"},
    {"0x3fffffff", "0xffff", "0x4000fffe", "0x3fff0000", "0x3fffbfff0001", "0x4000", "0x3fff", "0xffff", "0x3fffffff", "0x3fff0000"},
    {"0x3fffffff", "-0x10000", "0x3ffeffff", "0x4000ffff", "-0x3fffffff0000", "-0x4000", "-0x1", "0x3fff0000", "-0x1", "-0x3fff0001"},
    {"0x3fffffff", "0x3fffffff", "0x7ffffffe", "0x0", "0xfffffff80000001", "0x1", "0x0", "0x3fffffff", "0x3fffffff", "0x0"},
    {"0x3fffffff", "-0x40000000", "-0x1", "0x7fffffff", "-0xfffffffc0000000", "-0x1", "-0x1", "0x0", "-0x1", "-0x1"},
    {"0x3fffffff", "0x100000005", "0x140000004", "-0xc0000006", "0x400000003ffffffb", "0x0", "0x3fffffff", "0x5", "0x13fffffff", "0x13ffffffa"},
    {"0x3fffffff", "-0x800000001234", "-0x7fffc0001235", "0x800040001233", "-0x1fffffff848cffffedcc", "-0x1", "-0x7fffc0001235", "0x3fffedcc", "-0x800000000001", "-0x80003fffedcd"},
    {"0x3fffffff", "0xffffffffffffffff", "0x1000000003ffffffe", "-0xffffffffc0000000", "0x3ffffffeffffffffc0000001", "0x0", "0x3fffffff", "0x3fffffff", "0xffffffffffffffff", "0xffffffffc0000000"},
    {"0x3fffffff", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34811f84ea", "0x64312dfeee1af5788cfec3176d35011f84e8", "-0x190c4b7f57558f5f3524bb4d4e4e6d3074057ee07b17", "-0x1", "-0x64312dfeee1af5788cfec3176d34811f84ea", "0x3ee07b17", "-0x64312dfeee1af5788cfec3176d34c0000001", "-0x64312dfeee1af5788cfec3176d34fee07b18"},
    {"-0x40000000", "0x0", "-0x40000000", "-0x40000000", "0x0", "", "", "0x0", "-0x40000000", "-0x40000000"},
    {"-0x40000000", "0x1", "-0x3fffffff", "-0x40000001", "-0x40000000", "-0x40000000", "0x0", "0x0", "-0x3fffffff", "-0x3fffffff"},
    {"-0x40000000", "-0x1", "-0x40000001", "-0x3fffffff", "0x40000000", "0x40000000", "0x0", "-0x40000000", "-0x1", "0x3fffffff"},
    {"-0x40000000", "0xffff", "-0x3fff0001", "-0x4000ffff", "-0x3fffc0000000", "-0x4001", "0xbfff", "0x0", "-0x3fff0001", "-0x3fff0001"},
    {"-0x40000000", "-0x10000", "-0x40010000", "-0x3fff0000", "0x400000000000", "0x4000", "0x0", "-0x40000000", "-0x10000", "0x3fff0000"},
    {"-0x40000000", "0x3fffffff", "-0x1", "-0x7fffffff", "-0xfffffffc0000000", "-0x2", "0x3ffffffe", "0x0", "-0x1", "-0x1"},
    {"-0x40000000", "-0x40000000", "-0x80000000", "0x0", "0x1000000000000000", "0x1", "0x0", "-0x40000000", "-0x40000000", "0x0"},
    {"-0x40000000", "0x100000005", "0xc0000005", "-0x140000005", "-0x4000000140000000", "-0x1", "0xc0000005", "0x100000000", "-0x3ffffffb", "-0x13ffffffb"},
    {"-0x40000000", "-0x800000001234", "-0x800040001234", "0x7fffc0001234", "0x20000000048d00000000", "0x0", "-0x40000000", "-0x800040000000", "-0x1234", "0x80003fffedcc"},
    {"-0x40000000", "0xffffffffffffffff", "0xffffffffbfffffff", "-0x1000000003fffffff", "-0x3fffffffffffffffc0000000", "-0x1", "0xffffffffbfffffff", "0xffffffffc0000000", "-0x1", "-0xffffffffc0000001"},
    {"-0x40000000", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d35011f84e9", "0x64312dfeee1af5788cfec3176d34811f84e9", "0x190c4b7fbb86bd5e233fb0c5db4d3047e13a40000000", "0x0", "-0x40000000", "-0x64312dfeee1af5788cfec3176d3500000000", "-0x11f84e9", "0x64312dfeee1af5788cfec3176d34fee07b17"},
    {"0x100000005", "0x0", "0x100000005", "0x100000005", "0x0", "", "", "0x0", "0x100000005", "0x100000005"},
    {"0x100000005", "0x1", "0x100000006", "0x100000004", "0x100000005", "0x100000005", "0x0", "0x1", "0x100000005", "0x100000004"},
    {"0x100000005", "-0x1", "0x100000004", "0x100000006", "-0x100000005", "-0x100000005", "0x0", "0x100000005", "-0x1", "-0x100000006"},
    {"0x100000005", "0xffff", "0x100010004", "0xffff0006", "0xffff0004fffb", "0x10001", "0x6", "0x5", "0x10000ffff", "0x10000fffa"},
    {"0x100000005", "-0x10000", "0xffff0005", "0x100010005", "-0x1000000050000", "-0x10001", "-0xfffb", "0x100000000", "-0xfffb", "-0x10000fffb"},
    {"0x100000005", "0x3fffffff", "0x140000004", "0xc0000006", "0x400000003ffffffb", "0x4", "0x9", "0x5", "0x13fffffff", "0x13ffffffa"},
    {"0x100000005", "-0x40000000", "0xc0000005", "0x140000005", "-0x4000000140000000", "-0x5", "-0x3ffffffb", "0x100000000", "-0x3ffffffb", "-0x13ffffffb"},
    {"0x100000005", "0x100000005", "0x20000000a", "0x0", "0x10000000a00000019", "0x1", "0x0", "0x100000005", "0x100000005", "0x0"},
    {"0x100000005", "-0x800000001234", "-0x7fff0000122f", "0x800100001239", "-0x80000002923400005b04", "-0x1", "-0x7fff0000122f", "0x100000004", "-0x800000001233", "-0x800100001237"},
    {"0x100000005", "0xffffffffffffffff", "0x10000000100000004", "-0xfffffffefffffffa", "0x100000004fffffffefffffffb", "0x0", "0x100000005", "0x100000005", "0xffffffffffffffff", "0xfffffffefffffffa"},
    {"0x100000005", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d33c11f84e4", "0x64312dfeee1af5788cfec3176d35c11f84ee", "-0x64312e00e310db7333858e722e2e9094a6f0c59d988d", "-0x1", "-0x64312dfeee1af5788cfec3176d33c11f84e4", "0x100000005", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d35c11f84ee"},
    {"-0x800000001234", "0x0", "-0x800000001234", "-0x800000001234", "0x0", "", "", "0x0", "-0x800000001234", "-0x800000001234"},
    {"-0x800000001234", "0x1", "-0x800000001233", "-0x800000001235", "-0x800000001234", "-0x800000001234", "0x0", "0x0", "-0x800000001233", "-0x800000001233"},
    {"-0x800000001234", "-0x1", "-0x800000001235", "-0x800000001233", "0x800000001234", "0x800000001234", "0x0", "-0x800000001234", "-0x1", "0x800000001233"},
    {"-0x800000001234", "0xffff", "-0x7fffffff1235", "-0x800000011233", "-0x7fff80001233edcc", "-0x80008001", "0x6dcb", "0xedcc", "-0x800000000001", "-0x80000000edcd"},
    {"-0x800000001234", "-0x10000", "-0x800000011234", "-0x7fffffff1234", "0x8000000012340000", "0x80000000", "-0x1234", "-0x800000010000", "-0x1234", "0x80000000edcc"},
    {"-0x800000001234", "0x3fffffff", "-0x7fffc0001235", "-0x800040001233", "-0x1fffffff848cffffedcc", "-0x20001", "0x3ffdedcb", "0x3fffedcc", "-0x800000000001", "-0x80003fffedcd"},
    {"-0x800000001234", "-0x40000000", "-0x800040001234", "-0x7fffc0001234", "0x20000000048d00000000", "0x20000", "-0x1234", "-0x800040000000", "-0x1234", "0x80003fffedcc"},
    {"-0x800000001234", "0x100000005", "-0x7fff0000122f", "-0x800100001239", "-0x80000002923400005b04", "-0x8000", "0x26dcc", "0x100000004", "-0x800000001233", "-0x800100001237"},
    {"-0x800000001234", "-0x800000001234", "-0x1000000002468", "0x0", "0x4000000012340000014b5a90", "0x1", "0x0", "-0x800000001234", "-0x800000001234", "0x0"},
    {"-0x800000001234", "0xffffffffffffffff", "0xffff7fffffffedcb", "-0x10000800000001233", "-0x800000001233ffff7fffffffedcc", "-0x1", "0xffff7fffffffedcb", "0xffff7fffffffedcc", "-0x1", "-0xffff7fffffffedcd"},
    {"-0x800000001234", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec317ed34c11f971d", "0x64312dfeee1af5788cfec316ed34c11f72b5", "0x321896ff7e2d49f58b05a4480d00ee0708e4644b71bf6154", "0x0", "-0x800000001234", "-0x64312dfeee1af5788cfec317ed34c11f96fc", "-0x21", "0x64312dfeee1af5788cfec317ed34c11f96db"},
    {"0xffffffffffffffff", "0x0", "0xffffffffffffffff", "0xffffffffffffffff", "0x0", "", "", "0x0", "0xffffffffffffffff", "0xffffffffffffffff"},
    {"0xffffffffffffffff", "0x1", "0x10000000000000000", "0xfffffffffffffffe", "0xffffffffffffffff", "0xffffffffffffffff", "0x0", "0x1", "0xffffffffffffffff", "0xfffffffffffffffe"},
    {"0xffffffffffffffff", "-0x1", "0xfffffffffffffffe", "0x10000000000000000", "-0xffffffffffffffff", "-0xffffffffffffffff", "0x0", "0xffffffffffffffff", "-0x1", "-0x10000000000000000"},
    {"0xffffffffffffffff", "0xffff", "0x1000000000000fffe", "0xffffffffffff0000", "0xfffeffffffffffff0001", "0x1000100010001", "0x0", "0xffff", "0xffffffffffffffff", "0xffffffffffff0000"},
    {"0xffffffffffffffff", "-0x10000", "0xfffffffffffeffff", "0x1000000000000ffff", "-0xffffffffffffffff0000", "-0x1000000000000", "-0x1", "0xffffffffffff0000", "-0x1", "-0xffffffffffff0001"},
    {"0xffffffffffffffff", "0x3fffffff", "0x1000000003ffffffe", "0xffffffffc0000000", "0x3ffffffeffffffffc0000001", "0x400000010", "0xf", "0x3fffffff", "0xffffffffffffffff", "0xffffffffc0000000"},
    {"0xffffffffffffffff", "-0x40000000", "0xffffffffbfffffff", "0x1000000003fffffff", "-0x3fffffffffffffffc0000000", "-0x400000000", "-0x1", "0xffffffffc0000000", "-0x1", "-0xffffffffc0000001"},
    {"0xffffffffffffffff", "0x100000005", "0x10000000100000004", "0xfffffffefffffffa", "0x100000004fffffffefffffffb", "0xfffffffb", "0x18", "0x100000005", "0xffffffffffffffff", "0xfffffffefffffffa"},
    {"0xffffffffffffffff", "-0x800000001234", "0xffff7fffffffedcb", "0x10000800000001233", "-0x800000001233ffff7fffffffedcc", "-0x20000", "-0x24680001", "0xffff7fffffffedcc", "-0x1", "-0xffff7fffffffedcd"},
    {"0xffffffffffffffff", "0xffffffffffffffff", "0x1fffffffffffffffe", "0x0", "0xfffffffffffffffe0000000000000001", "0x1", "0x0", "0xffffffffffffffff", "0xffffffffffffffff", "0x0"},
    {"0xffffffffffffffff", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfdc3176d34c11f84ea", "0x64312dfeee1af5788cffc3176d34c11f84e8", "-0x64312dfeee1af57828cd95187f19cba6f7ea3ce892cb3ee07b17", "-0x1", "-0x64312dfeee1af5788cfdc3176d34c11f84ea", "0x3ce892cb3ee07b17", "-0x64312dfeee1af5788cfe0000000000000001", "-0x64312dfeee1af5788cfe3ce892cb3ee07b18"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "", "", "0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e8", "-0x64312dfeee1af5788cfec3176d34c11f84ea", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "0x1", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84ea"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x1", "-0x64312dfeee1af5788cfec3176d34c11f84ea", "-0x64312dfeee1af5788cfec3176d34c11f84e8", "0x64312dfeee1af5788cfec3176d34c11f84e9", "0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x1", "0x64312dfeee1af5788cfec3176d34c11f84e8"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0xffff", "-0x64312dfeee1af5788cfec3176d34c11e84ea", "-0x64312dfeee1af5788cfec3176d34c12084e8", "-0x6430c9cdc01c075d97863618aa1d53eac3c97b17", "-0x64319230804b75c402c2c5da330ef42f", "0x86e8", "0x7b17", "-0x64312dfeee1af5788cfec3176d34c11f0001", "-0x64312dfeee1af5788cfec3176d34c11f7b18"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x10000", "-0x64312dfeee1af5788cfec3176d34c12084e9", "-0x64312dfeee1af5788cfec3176d34c11e84e9", "0x64312dfeee1af5788cfec3176d34c11f84e90000", "0x64312dfeee1af5788cfec3176d34c11f", "-0x84e9", "-0x64312dfeee1af5788cfec3176d34c1200000", "-0x84e9", "0x64312dfeee1af5788cfec3176d34c11f7b17"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x3fffffff", "-0x64312dfeee1af5788cfec3176d34811f84ea", "-0x64312dfeee1af5788cfec3176d35011f84e8", "-0x190c4b7f57558f5f3524bb4d4e4e6d3074057ee07b17", "-0x190c4b801fb7eb5ea21f5e4063cab", "0x1ada3e6c", "0x3ee07b17", "-0x64312dfeee1af5788cfec3176d34c0000001", "-0x64312dfeee1af5788cfec3176d34fee07b18"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x40000000", "-0x64312dfeee1af5788cfec3176d35011f84e9", "-0x64312dfeee1af5788cfec3176d34811f84e9", "0x190c4b7fbb86bd5e233fb0c5db4d3047e13a40000000", "0x190c4b7fbb86bd5e233fb0c5db4d3", "-0x11f84e9", "-0x64312dfeee1af5788cfec3176d3500000000", "-0x11f84e9", "0x64312dfeee1af5788cfec3176d34fee07b17"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x100000005", "-0x64312dfeee1af5788cfec3176d33c11f84e4", "-0x64312dfeee1af5788cfec3176d35c11f84ee", "-0x64312e00e310db7333858e722e2e9094a6f0c59d988d", "-0x64312dfcf9250f87af45757100da", "0x8a157f59", "0x100000005", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d35c11f84ee"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x800000001234", "-0x64312dfeee1af5788cfec317ed34c11f971d", "-0x64312dfeee1af5788cfec316ed34c11f72b5", "0x321896ff7e2d49f58b05a4480d00ee0708e4644b71bf6154", "0xc8625bfdbfb6ae0c0bf1f37e", "-0x39eb50db3351", "-0x64312dfeee1af5788cfec317ed34c11f96fc", "-0x21", "0x64312dfeee1af5788cfec317ed34c11f96db"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0xffffffffffffffff", "-0x64312dfeee1af5788cfdc3176d34c11f84ea", "-0x64312dfeee1af5788cffc3176d34c11f84e8", "-0x64312dfeee1af57828cd95187f19cba6f7ea3ce892cb3ee07b17", "-0x64312dfeee1af578f130", "0xee9a4b0496789e7", "0x3ce892cb3ee07b17", "-0x64312dfeee1af5788cfe0000000000000001", "-0x64312dfeee1af5788cfe3ce892cb3ee07b18"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0xc8625bfddc35eaf119fd862eda69823f09d2", "0x0", "0x27367561cddfd3aafb8ea1fd4470b1171c34de2c2f9ab7b374a145d4b58af2f0c76f1c11", "0x1", "0x0", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x0"},
};

// The shift count n is in bits. The shr column is rounded down, not toward zero, so a negative
// operand that loses its whole magnitude ends at -0x1 instead of 0x0.
struct shift_case_t {
    const char *a;
    size_t n;
    const char *shl, *shr;
};

// Here invert is -a - 1, and bit_length counts the bits of the magnitude, so the sign has no part
// in it: -0x10000 needs 17 bits, just like 0x10000.
struct unary_case_t {
    const char *a, *neg, *invert, *abs;
    size_t bit_length;
};
// The counts surround the 16-bit digit: 1 and 15 stay inside one digit, 16 moves exactly one, 17
// moves one digit and one bit, and 70 moves four digits and six bits. Rounding shows in rows such
// as -0x10000 >> 17, where half of -1 becomes -0x1.
constexpr shift_case_t shift_cases[] = {
    {"0x0", 1, "0x0", "0x0"},
    {"0x0", 15, "0x0", "0x0"},
    {"0x0", 16, "0x0", "0x0"},
    {"0x0", 17, "0x0", "0x0"},
    {"0x0", 70, "0x0", "0x0"},
    {"0x1", 1, "0x2", "0x0"},
    {"0x1", 15, "0x8000", "0x0"},
    {"0x1", 16, "0x10000", "0x0"},
    {"0x1", 17, "0x20000", "0x0"},
    {"0x1", 70, "0x400000000000000000", "0x0"},
    {"-0x1", 1, "-0x2", "-0x1"},
    {"-0x1", 15, "-0x8000", "-0x1"},
    {"-0x1", 16, "-0x10000", "-0x1"},
    {"-0x1", 17, "-0x20000", "-0x1"},
    {"-0x1", 70, "-0x400000000000000000", "-0x1"},
    {"0xffff", 1, "0x1fffe", "0x7fff"},
    {"0xffff", 15, "0x7fff8000", "0x1"},
    {"0xffff", 16, "0xffff0000", "0x0"},
    {"0xffff", 17, "0x1fffe0000", "0x0"},
    {"0xffff", 70, "0x3fffc00000000000000000", "0x0"},
    {"-0x10000", 1, "-0x20000", "-0x8000"},
    {"-0x10000", 15, "-0x80000000", "-0x2"},
    {"-0x10000", 16, "-0x100000000", "-0x1"},
    {"-0x10000", 17, "-0x200000000", "-0x1"},
    {"-0x10000", 70, "-0x4000000000000000000000", "-0x1"},
    {"0x3fffffff", 1, "0x7ffffffe", "0x1fffffff"},
    {"0x3fffffff", 15, "0x1fffffff8000", "0x7fff"},
    {"0x3fffffff", 16, "0x3fffffff0000", "0x3fff"},
    {"0x3fffffff", 17, "0x7ffffffe0000", "0x1fff"},
    {"0x3fffffff", 70, "0xfffffffc00000000000000000", "0x0"},
    {"-0x40000000", 1, "-0x80000000", "-0x20000000"},
    {"-0x40000000", 15, "-0x200000000000", "-0x8000"},
    {"-0x40000000", 16, "-0x400000000000", "-0x4000"},
    {"-0x40000000", 17, "-0x800000000000", "-0x2000"},
    {"-0x40000000", 70, "-0x10000000000000000000000000", "-0x1"},
    {"0x100000005", 1, "0x20000000a", "0x80000002"},
    {"0x100000005", 15, "0x800000028000", "0x20000"},
    {"0x100000005", 16, "0x1000000050000", "0x10000"},
    {"0x100000005", 17, "0x20000000a0000", "0x8000"},
    {"0x100000005", 70, "0x40000001400000000000000000", "0x0"},
    {"-0x800000001234", 1, "-0x1000000002468", "-0x40000000091a"},
    {"-0x800000001234", 15, "-0x40000000091a0000", "-0x100000001"},
    {"-0x800000001234", 16, "-0x8000000012340000", "-0x80000001"},
    {"-0x800000001234", 17, "-0x10000000024680000", "-0x40000001"},
    {"-0x800000001234", 70, "-0x20000000048d000000000000000000", "-0x1"},
    {"0xffffffffffffffff", 1, "0x1fffffffffffffffe", "0x7fffffffffffffff"},
    {"0xffffffffffffffff", 15, "0x7fffffffffffffff8000", "0x1ffffffffffff"},
    {"0xffffffffffffffff", 16, "0xffffffffffffffff0000", "0xffffffffffff"},
    {"0xffffffffffffffff", 17, "0x1fffffffffffffffe0000", "0x7fffffffffff"},
    {"0xffffffffffffffff", 70, "0x3fffffffffffffffc00000000000000000", "0x0"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", 1, "-0xc8625bfddc35eaf119fd862eda69823f09d2", "-0x321896ff770d7abc467f618bb69a608fc275"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", 15, "-0x321896ff770d7abc467f618bb69a608fc2748000", "-0xc8625bfddc35eaf119fd862eda698240"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", 16, "-0x64312dfeee1af5788cfec3176d34c11f84e90000", "-0x64312dfeee1af5788cfec3176d34c120"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", 17, "-0xc8625bfddc35eaf119fd862eda69823f09d20000", "-0x321896ff770d7abc467f618bb69a6090"},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", 70, "-0x190c4b7fbb86bd5e233fb0c5db4d3047e13a400000000000000000", "-0x190c4b7fbb86bd5e234"},
};
// Inversion makes the length change at digit borders: ~0xffff is -0x10000, which needs a second
// digit, and ~-0x10000 is 0xffff, which gives one up. ~-0x1 must land on a zero without a sign.
constexpr unary_case_t unary_cases[] = {
    {"0x0", "0x0", "-0x1", "0x0", 0},
    {"0x1", "-0x1", "-0x2", "0x1", 1},
    {"-0x1", "0x1", "0x0", "0x1", 1},
    {"0xffff", "-0xffff", "-0x10000", "0xffff", 16},
    {"-0x10000", "0x10000", "0xffff", "0x10000", 17},
    {"0x3fffffff", "-0x3fffffff", "-0x40000000", "0x3fffffff", 30},
    {"-0x40000000", "0x40000000", "0x3fffffff", "0x40000000", 31},
    {"0x100000005", "-0x100000005", "-0x100000006", "0x100000005", 33},
    {"-0x800000001234", "0x800000001234", "0x800000001233", "0x800000001234", 48},
    {"0xffffffffffffffff", "-0xffffffffffffffff", "-0x10000000000000000", "0xffffffffffffffff", 64},
    {"-0x64312dfeee1af5788cfec3176d34c11f84e9", "0x64312dfeee1af5788cfec3176d34c11f84e9", "0x64312dfeee1af5788cfec3176d34c11f84e8", "0x64312dfeee1af5788cfec3176d34c11f84e9", 143},
};
// Adjacent literals join into one string of 302 decimal digits. It has no prefix or separators, so
// it matches output made with base 10 and a null prefix.
constexpr const char two_pow_1000[] =
    "1071508607186267320948425049060001810561404811705533607443750388370351051124936122493198378815695858"
    "1275946729175531468251871452856923140435984577574698574803934567774824230985421074605062371141877954"
    "1821530464749835819412673987675591655439460770629145711964776865421676604298316526243868372056680693"
    "76";
// 300! has 615 digits and ends in 74 zeros, because 300/5 + 300/25 + 300/125 gives 60 + 12 + 2
// factors of five. The long run of zeros also checks that low decimal digits are not dropped when
// printing.
constexpr const char factorial_300[] =
    "3060575122164406360353704612972686293885888041735769994167767412594765331767168674655152914224775733"
    "4993914788870172636886426390775900315422684292790697455984122547693027195460400801221577625217685425"
    "5965356903506788725264321896264299365204576448830388909753943489625436053225980776521270822437639449"
    "1201286786753683057122936819436499564604981664502277165001851765464693401122260347297240663332585835"
    "0687015016979416885035375213755491028912640715715483028228493795263658014523523315693648223343679925"
    "4594095276820608062232812387383880817049600000000000000000000000000000000000000000000000000000000000"
    "000000000000000";

using mpz_binary_fun_t = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

// Ties a library function to the table column holding its expected results. The column is a
// pointer to a data member, so one loop can read c.*op.expected for any operator without a switch.
struct binary_op_t {
    const char *name;
    mpz_binary_fun_t fn;
    ov_binary_op_t op;
    const char *binary_case_t::*expected;
};
// Only functions of the form (destination, left, right) fit here. Division writes a quotient and a
// remainder, so it is tested apart, after the loop over these operators.
constexpr binary_op_t binary_ops[] = {
    {"+", mpz_add_inpl, OV_BINARY_OP_ADD, &binary_case_t::add},
    {"-", mpz_sub_inpl, OV_BINARY_OP_SUBTRACT, &binary_case_t::sub},
    {"*", mpz_mul_inpl, OV_BINARY_OP_MULTIPLY, &binary_case_t::mul},
    {"&", mpz_and_inpl, OV_BINARY_OP_AND, &binary_case_t::and_},
    {"|", mpz_or_inpl, OV_BINARY_OP_OR, &binary_case_t::or_},
    {"^", mpz_xor_inpl, OV_BINARY_OP_XOR, &binary_case_t::xor_},
};

}  // namespace

// ---- the library --------------------------------------------------------------

// Every operation into a fresh number and into each of its operands.
TEST_F(mpz, binary_operations_match_python_also_in_place) {
    for (const binary_case_t &c : binary_cases) {
        // Both operands are parsed once per row and shared by the operators below, so an operation
        // that altered its input would disturb the ones after it. The text check after the loop
        // would then report it.
        mpz_t a = num(c.a);
        mpz_t b = num(c.b);
        for (const binary_op_t &op : binary_ops) {
            std::string where = std::string(c.a) + " " + op.name + " " + c.b;
            const char *want = c.*op.expected;
            // The destination starts as an empty zero, so the operation has to provide the storage
            // for its result itself.
            mpz_t fresh;
            mpz_init_zero(&fresh);
            op.fn(&fresh, &a, &b);
            EXPECT_EQ(text(&fresh), want) << where;
            expect_normalised(&fresh, where.c_str());

            // Destination and left operand are now the same number. A function that stores result
            // digits before it has read the matching input digits, or that resizes the storage
            // while still reading the old one, gives a different answer here.
            mpz_t into_lhs = num(c.a);
            op.fn(&into_lhs, &into_lhs, &b);
            EXPECT_EQ(text(&into_lhs), want) << where << " into lhs";
            // The same with the right operand as destination. This matters most for subtraction,
            // where the operands are not interchangeable: for 0x1 - 0xffff the number being
            // overwritten is the one subtracted, and the result must still be -0xfffe.
            mpz_t into_rhs = num(c.b);
            op.fn(&into_rhs, &a, &into_rhs);
            EXPECT_EQ(text(&into_rhs), want) << where << " into rhs";
            // On the eleven rows with equal operands, destination, left and right can be one
            // number. 0xffff * 0xffff must then give 0xfffe0001 while growing from one digit to
            // two in place.
            if (std::strcmp(c.a, c.b) == 0) {
                mpz_t both = num(c.a);
                op.fn(&both, &both, &both);
                EXPECT_EQ(text(&both), want) << where << " into both";
            }
        }
        EXPECT_EQ(text(&a), c.a) << "operand changed";
        EXPECT_EQ(text(&b), c.b) << "operand changed";

        // Rows with a zero divisor have no expected quotient, so the library is not called for
        // them. The ZeroDivisionError for this case belongs to the int type and is checked in its
        // own operator test.
        if (mpz_is_zero(&b)) {
            continue;
        }
        std::string where = std::string(c.a) + " divmod " + c.b;
        mpz_t quo, rem;
        mpz_init_zero(&quo);
        mpz_init_zero(&rem);
        // The outputs come first, quotient then remainder. For -0x1 divided by 0xffff they must be
        // -0x1 and 0xfffe, since -0xffff + 0xfffe = -1.
        mpz_divmod_inpl(&quo, &rem, &a, &b);
        EXPECT_EQ(text(&quo), c.floordiv) << where;
        EXPECT_EQ(text(&rem), c.mod) << where;
        expect_normalised(&quo, where.c_str());
        expect_normalised(&rem, where.c_str());
        // The remainder may be computed into the dividend (the modular power does).
        mpz_t rem_in_lhs = num(c.a);
        // Here quo still holds the quotient of the previous call, so this also checks that an old
        // value in an output is replaced and not added to.
        mpz_divmod_inpl(&quo, &rem_in_lhs, &rem_in_lhs, &b);
        EXPECT_EQ(text(&quo), c.floordiv) << where << " into lhs";
        EXPECT_EQ(text(&rem_in_lhs), c.mod) << where << " into lhs";
    }
}

TEST_F(mpz, shifts_match_python_also_in_place) {
    for (const shift_case_t &c : shift_cases) {
        std::string where = std::string(c.a) + " by " + std::to_string(c.n);
        mpz_t a = num(c.a);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_shl_inpl(&r, &a, c.n);
        EXPECT_EQ(text(&r), c.shl) << where;
        // The destination still holds the left-shift result, which is often longer. After 0xffff
        // << 70 it has six digits, and the right shift has to bring it back to an empty zero,
        // which the normalised check below confirms.
        mpz_shr_inpl(&r, &a, c.n);
        EXPECT_EQ(text(&r), c.shr) << where;
        expect_normalised(&r, where.c_str());
        mpz_t x = num(c.a);
        // Shifting left in place moves digits to higher positions of the same number. Copying from
        // the low end would overwrite digits not yet read, so the order of the copy shows in the
        // result.
        mpz_shl_inpl(&x, &x, c.n);
        EXPECT_EQ(text(&x), c.shl) << where << " in place";
        mpz_t y = num(c.a);
        // Shifting right moves digits down, so the safe copying order is the opposite one. The
        // bits dropped from a negative number must also be noticed before they are overwritten,
        // because they decide the rounding.
        mpz_shr_inpl(&y, &y, c.n);
        EXPECT_EQ(text(&y), c.shr) << where << " in place";
    }
}

TEST_F(mpz, shift_right_rounds_toward_minus_infinity) {
    // The expected value is the floor of a / 2**n. For a negative number that is the shifted
    // magnitude, plus one if a 1 bit was lost. -0x10001 >> 16 shifts to 1 and loses a bit, so it
    // gives -0x2; -0x18000 >> 15 loses nothing and stays at -0x3. Counts beyond the number's
    // length give -0x1 for negative and 0x0 for positive operands.
    static constexpr struct {
        const char *a;
        size_t n;
        const char *want;
    } cases[] = {
        {"-1", 1, "-0x1"},
        {"-1", 16, "-0x1"},
        {"-1", 100, "-0x1"},
        {"-0x400000000000000000", 69, "-0x2"},   // -(2**70) >> 69
        {"-0x400000000000000001", 70, "-0x2"},   // -(2**70 + 1) >> 70
        {"-0x400000000000000000", 70, "-0x1"},   // exact: nothing shifted out
        {"-0x10000", 16, "-0x1"},
        {"-0x10001", 16, "-0x2"},                // a 1 bit in the dropped whole digit
        {"-0x18000", 15, "-0x3"},
        {"0x10000000000", 40, "0x1"},
        {"0x1", 40, "0x0"},
    };
    for (const auto &c : cases) {
        mpz_t a = num(c.a);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_shr_inpl(&r, &a, c.n);
        EXPECT_EQ(text(&r), c.want) << c.a << " >> " << c.n;
    }
}

TEST_F(mpz, unary_operations_match_python_also_in_place) {
    for (const unary_case_t &c : unary_cases) {
        mpz_t a = num(c.a);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_neg_inpl(&r, &a);
        EXPECT_EQ(text(&r), c.neg) << "-" << c.a;
        expect_normalised(&r, c.a);
        // The result is -a - 1, so the magnitude goes up by one for a non-negative operand and
        // down by one for a negative one. The destination is reused from the negation before, so
        // it does not start empty.
        mpz_not_inpl(&r, &a);
        EXPECT_EQ(text(&r), c.invert) << "~" << c.a;
        expect_normalised(&r, c.a);
        mpz_abs_inpl(&r, &a);
        EXPECT_EQ(text(&r), c.abs) << "abs " << c.a;
        // Inverting in place reads and writes the same digits while a carry or borrow travels
        // through them, as in 0xffff to -0x10000, where the number also has to grow.
        mpz_t x = num(c.a);
        mpz_not_inpl(&x, &x);
        EXPECT_EQ(text(&x), c.invert) << "~" << c.a << " in place";
        mpz_t y = num(c.a);
        mpz_neg_inpl(&y, &y);
        EXPECT_EQ(text(&y), c.neg) << "-" << c.a << " in place";
    }
}

// Long division checked against multiplication over many operand shapes:
// quotient digits near 0xffff and divisors with top digits 0x8000 and 0xffff
// need the estimate corrected.
TEST_F(mpz, division_agrees_with_multiplication) {
    // The fixed seed gives the same operands on each run, so a failure can be repeated. The
    // generator relies on unsigned 32-bit wrap-around.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps; the lowest one simply
        // alternates. Dropping eight bits matters because the callers below use small remainders
        // and single bits of the result.
        return seed >> 8;
    };
    static constexpr mpz_dig_t patterns[] = {0x0000, 0xffff, 0x8000, 0x7fff, 0x0001};
    // Builds a number of exactly len digits, starting with the most significant one: z becomes z *
    // 65536 + d in each step. The digits 0x8000 and 0xffff, in that order, give 0x8000ffff.
    auto make = [&](size_t len, bool neg) {
        mpz_t z;
        mpz_init_zero(&z);
        mpz_t dig;
        mpz_init_zero(&dig);
        for (size_t i = 0; i < len; ++i) {
            uint32_t r = next();
            // The low two bits of r choose the kind of digit. One value in four takes a digit from
            // the pattern list, picked by the bits above; the others use r >> 4 cut to 16 bits.
            // This mixes edge digits into otherwise arbitrary numbers.
            mpz_dig_t d = (r & 3) == 0 ? patterns[(r >> 2) % 5] : mpz_dig_t(r >> 4);
            // The first digit is the top one and must not be zero. This keeps the number at its
            // full length, and it also means that the divisor built below cannot be zero.
            if (i == 0 && d == 0) {
                d = 0x8000;
            }
            mpz_shl_inpl(&z, &z, 16);
            mpz_set_from_int(&dig, d);
            mpz_add_inpl(&z, &z, &dig);
        }
        if (neg) {
            mpz_neg_inpl(&z, &z);
        }
        return z;
    };
    for (int iter = 0; iter < 3000; ++iter) {
        // Divisors have 1 to 6 digits and dividends 1 to 12, so the runs include one-digit
        // divisors, operands of equal length, and dividends shorter than the divisor, where the
        // quotient is 0 or -1.
        size_t den_len = 1 + next() % 6;
        size_t num_len = 1 + next() % 12;
        // The sign is drawn as an argument, so it is taken from the generator before the digits
        // are. Changing the order of these draws changes the operands of all later rounds.
        mpz_t a = make(num_len, next() & 1);
        mpz_t b = make(den_len, next() & 1);
        mpz_t quo, rem, check;
        mpz_init_zero(&quo);
        mpz_init_zero(&rem);
        mpz_init_zero(&check);
        mpz_divmod_inpl(&quo, &rem, &a, &b);
        // a == quo * b + rem, and rem lies between 0 and b (b excluded).
        mpz_mul_inpl(&check, &quo, &b);
        // After this, check holds quo * b + rem, which must equal the dividend. The sum is stored
        // in one of its own operands, which the table test above has covered for addition.
        mpz_add_inpl(&check, &check, &rem);
        // ASSERT ends the test at the first bad pair, and the message prints both operands in hex,
        // so they can be copied into a table as they stand.
        ASSERT_EQ(mpz_cmp(&check, &a), 0) << text(&a) << " divmod " << text(&b);
        mpz_t babs;
        mpz_init_zero(&babs);
        mpz_abs_inpl(&babs, &b);
        mpz_t rabs;
        mpz_init_zero(&rabs);
        mpz_abs_inpl(&rabs, &rem);
        // The identity alone does not fix the result, since a quotient that is one too small with
        // a remainder that is one divisor too large also satisfies it. Requiring |rem| < |b|
        // removes those answers.
        ASSERT_LT(mpz_cmp(&rabs, &babs), 0) << text(&a) << " divmod " << text(&b);
        // Two answers are still possible when the signs differ. For -7 and 2, both -3 with
        // remainder -1 and -4 with remainder 1 pass the earlier checks. The remainder has to be
        // zero or carry the divisor's sign, which leaves -4 and 1.
        ASSERT_TRUE(mpz_is_zero(&rem) || rem.neg == b.neg) << text(&a) << " divmod " << text(&b);
        // The seven numbers of a round are released before the next one, so their digits do not
        // pile up over 3000 rounds. A number added to the loop needs its own mpz_deinit here.
        mpz_deinit(&a);
        mpz_deinit(&b);
        mpz_deinit(&quo);
        mpz_deinit(&rem);
        mpz_deinit(&check);
        mpz_deinit(&babs);
        mpz_deinit(&rabs);
    }
}

TEST_F(mpz, division_signs_follow_the_divisor) {
    // Dividing magnitudes rounds toward zero, so an inexact division with differing signs needs a
    // correction: 7 by -2 gives 3 and 1 as magnitudes, then quotient -4 and remainder -1. The
    // exact row -6 by 3 must not be corrected. In the last row the dividend is far smaller than
    // the divisor, yet the quotient is -1 and the remainder 2**70 - 5.
    static constexpr struct {
        const char *a, *b, *quo, *rem;
    } cases[] = {
        {"-7", "2", "-0x4", "0x1"},
        {"7", "-2", "-0x4", "-0x1"},
        {"-7", "-2", "0x3", "-0x1"},
        {"-0x400000000000000000", "3", "-0x155555555555555556", "0x2"},  // -(2**70) divmod 3
        {"0x400000000000000000", "-3", "-0x155555555555555556", "-0x2"},
        {"-6", "3", "-0x2", "0x0"},
        {"5", "0x400000000000000000", "0x0", "0x5"},
        {"-5", "0x400000000000000000", "-0x1", "0x3ffffffffffffffffb"},
    };
    for (const auto &c : cases) {
        mpz_t a = num(c.a);
        mpz_t b = num(c.b);
        mpz_t quo, rem;
        mpz_init_zero(&quo);
        mpz_init_zero(&rem);
        mpz_divmod_inpl(&quo, &rem, &a, &b);
        EXPECT_EQ(text(&quo), c.quo) << c.a << " // " << c.b;
        EXPECT_EQ(text(&rem), c.rem) << c.a << " % " << c.b;
    }
}

TEST_F(mpz, bitwise_operations_on_negatives_are_twos_complement) {
    // Negative operands act as two's complement with endless leading ones. -5 ends in ...11111011
    // and 3 in 011, so "and" leaves 011 = 3, "or" leaves ...1011 = -5 and "xor" leaves ...1000 =
    // -8. The stored form is sign and magnitude, so the library has to convert on the way in and
    // on the way out.
    static constexpr struct {
        const char *a, *b, *and_, *or_, *xor_;
    } cases[] = {
        {"-5", "3", "0x3", "-0x5", "-0x8"},
        // the same operands widened to 70 bits
        {"-0x400000000000000005", "0x400000000000000003", "0x3", "-0x5", "-0x8"},
        {"-0x10000", "-0x10000", "-0x10000", "-0x10000", "0x0"},  // and carries into a new digit
        {"-0x100000000", "-0x1", "-0x100000000", "-0x1", "0xffffffff"},
    };
    for (const auto &c : cases) {
        mpz_t a = num(c.a);
        mpz_t b = num(c.b);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_and_inpl(&r, &a, &b);
        EXPECT_EQ(text(&r), c.and_) << c.a << " & " << c.b;
        mpz_or_inpl(&r, &a, &b);
        EXPECT_EQ(text(&r), c.or_) << c.a << " | " << c.b;
        mpz_xor_inpl(&r, &a, &b);
        EXPECT_EQ(text(&r), c.xor_) << c.a << " ^ " << c.b;
        // With the operands swapped, the negative number of the first two rows is on the right.
        // The result must not depend on which side needs the conversion.
        mpz_and_inpl(&r, &b, &a);
        EXPECT_EQ(text(&r), c.and_) << c.b << " & " << c.a;
    }
}

TEST_F(mpz, zero_is_never_negative) {
    // The operand is negative on purpose: an operation that copies the sign of an input to its
    // result would leave a zero marked as negative. This test looks at the form of the results,
    // not at their values.
    mpz_t a = num("-0x123456789abcdef");
    mpz_t zero;
    mpz_init_zero(&zero);
    mpz_t r;
    mpz_init_zero(&r);
    mpz_neg_inpl(&r, &zero);
    expect_normalised(&r, "-0");
    mpz_sub_inpl(&r, &a, &a);
    expect_normalised(&r, "a - a");
    // r is zero from a - a, so these three steps turn it into a, then -a, then -a + a. The zero is
    // reached by adding numbers of opposite sign, a different route from the subtraction before.
    mpz_add_inpl(&r, &a, &r);
    mpz_neg_inpl(&r, &r);
    mpz_add_inpl(&r, &r, &a);
    expect_normalised(&r, "a + -a");
    // Both orders of the product are tried, as the sign of the result depends on both operands and
    // either one may be the zero.
    mpz_mul_inpl(&r, &a, &zero);
    expect_normalised(&r, "a * 0");
    mpz_mul_inpl(&r, &zero, &a);
    expect_normalised(&r, "0 * a");
    mpz_xor_inpl(&r, &a, &a);
    expect_normalised(&r, "a ^ a");
    mpz_t quo;
    mpz_init_zero(&quo);
    mpz_t five = num("-5");
    // Zero divided by a negative number is zero with remainder zero. Neither output may take over
    // the divisor's minus sign.
    mpz_divmod_inpl(&quo, &r, &zero, &five);
    expect_normalised(&quo, "0 // -5");
    expect_normalised(&r, "0 % -5");
    // Truncation removes the whole magnitude here, after the sign of the float is already known to
    // be negative.
    mpz_set_from_float(&r, -0.5f);
    expect_normalised(&r, "int(-0.5)");
    // The caller passes the sign separately, so the parser sees "000" with neg = true and must
    // drop the sign once the digits turn out to be zero.
    mpz_set_from_str(&r, "000", 3, true, 10);
    expect_normalised(&r, "-000");
}

TEST_F(mpz, powers) {
    // The sign follows the parity of the exponent, so -3 to the 21st stays negative. 0 ** 0 is 1.
    // With a base of 0x10000, each multiplication adds exactly one 16-bit digit.
    static constexpr struct {
        const char *base, *exp, *want;
    } cases[] = {
        {"3", "0x14", "0xcfd41b91"},  // 3**20
        {"-3", "0x15", "-0x26f7c52b3"},
        {"0", "0", "0x1"},
        {"0", "5", "0x0"},
        {"0x10000", "4", "0x10000000000000000"},
        {"-0x10000", "3", "-0x1000000000000"},
        {"7", "-1", "0x0"},  // callers send negative exponents to floats
        {"0x123456789", "1", "0x123456789"},
    };
    for (const auto &c : cases) {
        mpz_t b = num(c.base);
        mpz_t e = num(c.exp);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_pow_inpl(&r, &b, &e);
        EXPECT_EQ(text(&r), c.want) << c.base << " ** " << c.exp;
        // This call overwrites the base and therefore comes last. The power needs the original
        // base over several multiplications, so it must keep a copy when destination and base are
        // the same number.
        mpz_pow_inpl(&b, &b, &e);
        EXPECT_EQ(text(&b), c.want) << c.base << " ** " << c.exp << " into base";
    }
    mpz_t two = num("2");
    mpz_t thousand = num("1000");
    mpz_t r;
    mpz_init_zero(&r);
    // 2**1000 takes 63 digits of 16 bits, far more than the rows above, and it is printed in
    // decimal, so the conversion of a long number is covered as well.
    mpz_pow_inpl(&r, &two, &thousand);
    EXPECT_EQ(text(&r, 10, nullptr), two_pow_1000);
}

TEST_F(mpz, modular_powers) {
    // The result takes the sign of the modulus, as in floored division: 5**3 = 125 = -18 * -7 - 1
    // gives -1 for modulus -7. A modulus of 1 or -1 gives 0, even for exponent 0, so the starting
    // value 1 has to be reduced too. In the last row 2**33 is -1 modulo 2**33 + 1, so 2**240 =
    // 2**(7*33 + 9) is -512 and its negative is 0x200.
    static constexpr struct {
        const char *base, *exp, *mod, *want;
    } cases[] = {
        {"3", "100000", "1000000007", "0x36a6d137"},  // 916902199
        {"3", "200", "7", "0x2"},
        {"5", "3", "-7", "-0x1"},
        {"-2", "3", "5", "0x2"},
        {"2", "10", "1", "0x0"},
        {"2", "10", "-1", "0x0"},
        {"2", "-1", "5", "0x0"},
        {"0", "0", "5", "0x1"},
        {"0", "3", "5", "0x0"},
        {"2", "0", "1", "0x0"},
        // CPython: pow(2**100+3, 2**70+1, 10**20+39), pow(7, 2**64, -(2**61-1)), pow(-(2**80), 3, 2**33+1)
        {"0x10000000000000000000000003", "0x400000000000000001", "100000000000000000039", "0x1450207918731e451"},
        {"7", "0x10000000000000000", "-0x1fffffffffffffff", "-0x1fffe1c65afa827e"},
        {"-0x100000000000000000000", "3", "0x200000001", "0x200"},
    };
    for (const auto &c : cases) {
        mpz_t b = num(c.base);
        mpz_t e = num(c.exp);
        mpz_t m = num(c.mod);
        mpz_t r;
        mpz_init_zero(&r);
        mpz_pow3_inpl(&r, &b, &e, &m);
        EXPECT_EQ(text(&r), c.want) << "pow(" << c.base << ", " << c.exp << ", " << c.mod << ")";
        // Working through the exponent's bits is easiest by shifting it down, which would destroy
        // the caller's number. A second parse of the same text shows that the exponent still has
        // its value.
        mpz_t e_again = num(c.exp);
        EXPECT_EQ(mpz_cmp(&e, &e_again), 0) << "exponent changed";
    }
}

TEST_F(mpz, machine_word_conversions) {
    // The checked conversion accepts magnitudes up to 0x7fffffff, so -0x80000000 is refused
    // although an int32_t could hold it. The hash is defined for each row and simply wraps:
    // 0xffffffff becomes -1, and 2**64, whose low 32 bits are zero, becomes 0.
    static constexpr struct {
        const char *a;
        bool ok;
        int32_t value;
        int32_t hash;
    } cases[] = {
        {"0", true, 0, 0},
        {"0x7fffffff", true, 0x7fffffff, 0x7fffffff},
        {"-0x7fffffff", true, -0x7fffffff, -0x7fffffff},
        {"0x80000000", false, 0, INT32_MIN},
        {"-0x80000000", false, 0, INT32_MIN},
        {"0x100000005", false, 0, 5},    // hash: the low 32 bits of the magnitude
        {"-0x100000005", false, 0, -5},  // negated
        {"0xffffffff", false, 0, -1},
        {"0x10000000000000000", false, 0, 0},
    };
    for (const auto &c : cases) {
        mpz_t a = num(c.a);
        int32_t v = 12345;
        EXPECT_EQ(mpz_as_int_checked(&a, &v), c.ok) << c.a;
        // After a refused conversion the test makes no claim about v, so callers have to look at
        // the return value first.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.a;
        }
        EXPECT_EQ(mpz_hash(&a), c.hash) << c.a;
    }
    mpz_t z;
    mpz_init_zero(&z);
    // INT64_MIN is the delicate one: its magnitude 2**63 does not fit a signed 64-bit integer, so
    // it has to be formed in unsigned arithmetic.
    static constexpr long long lls[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0x10000, -0x7fffffffffffLL};
    for (long long v : lls) {
        mpz_set_from_ll(&z, v, true);
        // The longest of these values needs 20 characters including the sign, so 40 bytes leave
        // room to spare.
        char want[40];
        std::snprintf(want, sizeof(want), "%lld", v);
        EXPECT_EQ(text(&z, 10, nullptr), want);
    }
    // The last argument says whether the value is signed. With false, the bits of -1 are read as
    // an unsigned number, which is 2**64 - 1.
    mpz_set_from_ll(&z, -1, false);
    EXPECT_EQ(text(&z), "0xffffffffffffffff");
    // The same border for 32 bits: 0x80000000 cannot be had by negating an int32_t.
    mpz_set_from_int(&z, INT32_MIN);
    EXPECT_EQ(text(&z), "-0x80000000");
}

TEST_F(mpz, float_conversions) {
    // Conversion cuts toward zero, so -2.5 gives -2 and -0.75 gives a zero without a sign.
    // 16777215 is 2**24 - 1, where all significand bits of a float are ones. Larger values are the
    // significand shifted up, so the low hex digits are zeros, as in -0x821ab100000000000.
    static constexpr struct {
        float f;
        const char *want;
    } cases[] = {
        {0.0f, "0x0"},
        {-0.75f, "0x0"},
        {1.5f, "0x1"},
        {-2.5f, "-0x2"},
        {16777215.0f, "0xffffff"},
        {1e10f, "0x2540be400"},
        {1073741824.0f, "0x40000000"},
        {-1.5e20f, "-0x821ab100000000000"},
        {3.0e38f, "0xe1b1e600000000000000000000000000"},
        {0x1p100f, "0x10000000000000000000000000"},
    };
    mpz_t z;
    mpz_init_zero(&z);
    for (const auto &c : cases) {
        mpz_set_from_float(&z, c.f);
        EXPECT_EQ(text(&z), c.want) << c.f;
        expect_normalised(&z, c.want);
        // A float's integer part fits a float again, so converting back must give it exactly,
        // without a rounding tolerance. Values below one are left to the text check.
        if (std::fabs(c.f) >= 1.0f) {
            // The integer part of a float of this size is the float itself.
            EXPECT_EQ(mpz_as_float(&z), std::trunc(c.f)) << c.f;
        }
    }
}

TEST_F(mpz, text_in_every_base) {
    const char *values[] = {"0", "1", "-1", "0xffff", "-0x10000", "0x100000005", "-0x800000001234",
                            "0xffffffffffffffff", "-0x64312dfeee1af5788cfec3176d34c11f84e9"};
    for (const char *v : values) {
        mpz_t a = num(v);
        // No prefix is requested, so the text holds just an optional sign and digits. Parsing it
        // again in the same base must use each character and give back the same number.
        for (unsigned base = 2; base <= 32; ++base) {
            std::string t = text(&a, base, nullptr);
            mpz_t back;
            mpz_init_zero(&back);
            // The parser takes the sign as an argument and does not accept a '-', so the sign is
            // cut off here and passed separately.
            bool neg = t[0] == '-';
            const char *digits = t.c_str() + (neg ? 1 : 0);
            EXPECT_EQ(mpz_set_from_str(&back, digits, std::strlen(digits), neg, base), std::strlen(digits));
            EXPECT_EQ(mpz_cmp(&back, &a), 0) << v << " in base " << base << ": " << t;
        }
    }
    mpz_t a = num("-0x10000000000");  // -(2**40)
    EXPECT_EQ(text(&a, 16, "0x"), "-0x10000000000");
    // 2**40 in binary is a 1 followed by forty zeros. Comparing the first four characters is
    // enough to fix the order of sign, prefix and digits.
    EXPECT_EQ(text(&a, 2, "0b").substr(0, 4), "-0b1");
    // The group size depends on the base: three digits in decimal, four in hex. Groups are counted
    // from the right, and neither sign nor prefix counts as a digit, so the hex form below starts
    // with a group of three.
    EXPECT_EQ(text(&a, 10, nullptr, ','), "-1,099,511,627,776");
    EXPECT_EQ(text(&a, 16, "0x", '_'), "-0x100_0000_0000");
    mpz_t b = num("100000000000000012345");
    EXPECT_EQ(text(&b, 10, nullptr, ','), "100,000,000,000,000,012,345");
    mpz_t c = num("0xABCDEF");
    EXPECT_EQ(text(&c, 16, nullptr), "abcdef");
    char upper[16];
    // The letter argument sets the case of the digits above 9, while the prefix is copied as
    // given, so the two must be chosen to match. The returned 8 covers "0X" and six digits,
    // without the terminator.
    EXPECT_EQ(mpz_as_str_inpl(&c, 16, "0X", 'A', 0, upper), 8u);
    EXPECT_STREQ(upper, "0XABCDEF");
    mpz_t zero;
    mpz_init_zero(&zero);
    EXPECT_EQ(text(&zero, 8, "0o"), "0o0");
}

TEST_F(mpz, parsing_stops_at_the_first_non_digit) {
    // The used column counts characters, not digits: "1_000_000" gives 9 because underscores are
    // skipped but counted. "778" in base 8 stops at the 8 and yields 0o77 = 0x3f. Spaces are not
    // skipped, so " 1" uses nothing, and removing them is up to the caller. Letters count as
    // digits in both cases: "zz" in base 36 is 35 * 36 + 35 = 0x50f.
    static constexpr struct {
        const char *s;
        unsigned base;
        size_t used;
        const char *want;
    } cases[] = {
        {"1_000_000", 10, 9, "0xf4240"},
        {"12a", 10, 2, "0xc"},
        {"zz", 36, 2, "0x50f"},
        {"ZZ", 36, 2, "0x50f"},
        {"777", 8, 3, "0x1ff"},
        {"778", 8, 2, "0x3f"},
        {"102", 2, 2, "0x2"},
        {" 1", 10, 0, "0x0"},
        {"", 10, 0, "0x0"},
        {"123456789012345678901234567890", 10, 30, "0x18ee90ff6c373e0ee4e3f0ad2"},
    };
    mpz_t z;
    mpz_init_zero(&z);
    for (const auto &c : cases) {
        // z is shared by the rows, so input without digits must still set it to zero; otherwise
        // the 2 from "102" would remain for " 1".
        EXPECT_EQ(mpz_set_from_str(&z, c.s, std::strlen(c.s), false, c.base), c.used) << c.s;
        EXPECT_EQ(text(&z), c.want) << c.s;
    }
}

TEST_F(mpz, bytes) {
    // When ok is false the buffer still receives the low bytes of the value: -0x81 in one byte
    // leaves 7f and 0x100 leaves 00. Signed output needs room for the sign bit, so 0x80 does not
    // fit one signed byte but -0x80 does. Spare bytes are filled with 00 or, for negative values,
    // ff.
    static constexpr struct {
        const char *value;
        size_t len;
        bool big_endian, as_signed, ok;
        const char *bytes;  // hex, in buffer order
    } cases[] = {
        {"-1", 2, true, true, true, "ffff"},
        {"0x1234", 4, false, false, true, "34120000"},
        {"-0x80", 1, true, true, true, "80"},
        {"-0x81", 1, true, true, false, "7f"},
        {"0x80", 1, true, true, false, "80"},
        {"0x80", 2, true, true, true, "0080"},
        {"0x100", 1, true, false, false, "00"},
        {"0xffffffffffffffff", 8, true, false, true, "ffffffffffffffff"},
        {"-0x8000000000000000", 8, false, true, true, "0000000000000080"},
        {"0x400000000000000000", 12, true, false, true, "000000400000000000000000"},
        {"-0x400000000000000000", 12, false, true, true, "0000000000000000c0ffffff"},
        {"0", 3, true, false, true, "000000"},
    };
    for (const auto &c : cases) {
        mpz_t z = num(c.value);
        uint8_t buf[16];
        // The fill value makes untouched bytes recognisable. The longest row writes 12 bytes of
        // the 16, so the byte after the output exists in each case.
        std::memset(buf, 0xaa, sizeof(buf));
        EXPECT_EQ(mpz_as_bytes(&z, c.big_endian, c.as_signed, c.len, buf), c.ok) << c.value;
        std::string got;
        for (size_t i = 0; i < c.len; ++i) {
            char h[3];
            std::snprintf(h, sizeof(h), "%02x", buf[i]);
            got += h;
        }
        EXPECT_EQ(got, c.bytes) << c.value;
        EXPECT_EQ(buf[c.len], 0xaa) << c.value << ": wrote past the buffer";
    }
    // Unsigned values back from both byte orders.
    static const uint8_t data[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80};
    mpz_t z;
    mpz_init_zero(&z);
    // Big-endian input has its top byte first, so the leading 00 disappears and the number ends in
    // 80. Read as little-endian below, the same nine bytes begin with 80 and keep their 00 at the
    // low end.
    mpz_set_from_bytes(&z, true, sizeof(data), data);
    EXPECT_EQ(text(&z), "0x102030405060780");
    mpz_set_from_bytes(&z, false, sizeof(data), data);
    EXPECT_EQ(text(&z), "0x800706050403020100");
    mpz_set_from_bytes(&z, true, 3, data);  // leading zero bytes vanish
    EXPECT_EQ(text(&z), "0x102");
    // A length of zero means the value zero, and it must replace the 0x102 left in z by the call
    // before.
    mpz_set_from_bytes(&z, false, 0, data);
    EXPECT_EQ(text(&z), "0x0");
}

TEST_F(mpz, storage_and_clones) {
    // The digits live in an array of this function, and the number merely points at it. Such a
    // number may not outlive the array, and a result that needs more digits than the array has
    // cannot be stored in it.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t fixed;
    mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, -0x7fffffff);
    EXPECT_EQ(fixed.dig, dig);
    EXPECT_EQ(text(&fixed), "-0x7fffffff");
    // The clone must not share the borrowed array, otherwise it would depend on this stack frame
    // and could not grow. A fixed_dig of 0 says that it owns its digits.
    mpz_t *c = mpz_clone(&fixed);
    EXPECT_EQ(c->fixed_dig, 0u);
    EXPECT_NE(c->dig, dig);
    EXPECT_EQ(text(c), "-0x7fffffff");
    mpz_t big = num("0x123456789abcdef0123456789");
    // The clone starts with the two digits of 0x7fffffff and ends with eight, so its storage has
    // to be enlarged during the multiplication, which also uses it as destination and left
    // operand.
    mpz_mul_inpl(c, c, &big);  // a clone grows on the heap like any owned number
    EXPECT_EQ(text(c), "-0x91a2b3c3b2a18ff6e5d4c4c35cba9877");
    // The clone was handed out as a pointer to a whole number, so it is released with mpz_free.
    // The fixed number is a local struct and just gets mpz_deinit.
    mpz_free(c);
    mpz_deinit(&fixed);  // borrowed digits are left alone
    EXPECT_EQ(text(&fixed), "-0x7fffffff");

    // Digits are reachable only through the number that owns them.
    ov_obj_t o = int_obj("0x123456789abcdef0123456789");
    // The local variable o leads to the int object, and the object to its digits. If the collector
    // missed the second step, the digits would be freed here, and the allocations that follow
    // could reuse their memory and change the value printed at the end.
    gc_collect();
    for (int i = 0; i < 200; ++i) {
        (void)m_malloc(64);
    }
    gc_collect();
    EXPECT_EQ(obj_text(o), "0x123456789abcdef0123456789");
}

// ---- the int type -------------------------------------------------------------

// The table once more through the int type's operator slot, where small
// operands become stack numbers and results that fit become small ints again.
TEST_F(int_obj_test, binary_operators_match_python_and_return_to_small_ints) {
    // Plain and in-place operator codes are mixed, since both must give the same results. In
    // contrast to the library table, floor division and modulo are included, because the operator
    // slot returns one value for each.
    struct {
        const char *name;
        ov_binary_op_t op;
        const char *binary_case_t::*expected;
    } ops[] = {
        {"+", OV_BINARY_OP_ADD, &binary_case_t::add},
        {"-", OV_BINARY_OP_INPLACE_SUBTRACT, &binary_case_t::sub},
        {"*", OV_BINARY_OP_MULTIPLY, &binary_case_t::mul},
        {"//", OV_BINARY_OP_FLOOR_DIVIDE, &binary_case_t::floordiv},
        {"%", OV_BINARY_OP_INPLACE_MODULO, &binary_case_t::mod},
        {"&", OV_BINARY_OP_INPLACE_AND, &binary_case_t::and_},
        {"|", OV_BINARY_OP_OR, &binary_case_t::or_},
        {"^", OV_BINARY_OP_XOR, &binary_case_t::xor_},
    };
    for (const binary_case_t &c : binary_cases) {
        ov_obj_t a = int_obj(c.a);
        ov_obj_t b = int_obj(c.b);
        // A small int is stored in the object word itself, so two words can be compared directly.
        // int_obj turns "0x0" into this form, which makes the test sufficient.
        bool b_zero = b == small(0);
        for (const auto &op : ops) {
            std::string where = std::string(c.a) + " " + op.name + " " + c.b;
            const char *want = c.*op.expected;
            // Only the // and % columns can be empty, and they are so exactly when the divisor is
            // zero. An error is then expected in place of a value.
            if (*want == '\0') {
                expect_raise(&ov_type_ZeroDivisionError, "division by zero",
                             [&] { ov_obj_int_binary_op(op.op, a, b); });
                continue;
            }
            ov_obj_t r = ov_obj_int_binary_op(op.op, a, b);
            EXPECT_EQ(obj_text(r), want) << where;
            // Returning an object for a value that fits would still print correctly, but later
            // comparisons of words would fail. The form of the result is therefore checked as well
            // as its text.
            EXPECT_EQ(ov_obj_is_small_int(r), fits_small(want)) << where;
        }
        // The comparisons agree with the sign of the difference.
        int sign = std::strcmp(c.sub, "0x0") == 0 ? 0 : c.sub[0] == '-' ? -1 : 1;
        // The sign of a - b gives the order: for 0x1 and 0xffff the column holds -0xfffe, so sign
        // is -1 and a < b must be true. The comparisons return the shared bool objects, so the
        // words can be compared.
        EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_LESS, a, b), ov_obj_new_bool(sign < 0)) << c.a << " < " << c.b;
        EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_MORE, a, b), ov_obj_new_bool(sign > 0)) << c.a << " > " << c.b;
        EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_EQUAL, a, b), ov_obj_new_bool(sign == 0)) << c.a << " == " << c.b;
        EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_LESS_EQUAL, a, b), ov_obj_new_bool(sign <= 0));
        EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_MORE_EQUAL, a, b), ov_obj_new_bool(sign >= 0));
        EXPECT_EQ(ov_obj_equal(a, b), sign == 0) << c.a << " == " << c.b;
        // divmod keeps both parts as int objects.
        if (b_zero) {
            // Divmod and true division have no column of their own in the table, so their
            // zero-divisor error is checked here and not in the loop.
            expect_raise(&ov_type_ZeroDivisionError, "division by zero",
                         [&] { ov_obj_int_binary_op(OV_BINARY_OP_DIVMOD, a, b); });
            expect_raise(&ov_type_ZeroDivisionError, "division by zero",
                         [&] { ov_obj_int_binary_op(OV_BINARY_OP_TRUE_DIVIDE, a, b); });
        } else {
            ov_obj_t t = ov_obj_int_binary_op(OV_BINARY_OP_DIVMOD, a, b);
            ASSERT_TRUE(ov_obj_is_exact_type(t, &ov_type_tuple));
            ov_obj_tuple_t *tt = ov_obj_to_ptr<ov_obj_tuple_t>(t);
            ASSERT_EQ(tt->len, 2u);
            // Unlike // and %, divmod does not turn its parts back into small ints, even for tiny
            // values. Code that uses the tuple must compare the items by value, as the text checks
            // below do, and not by word.
            EXPECT_TRUE(ov_obj_is_exact_type(tt->items[0], &ov_type_int));
            EXPECT_TRUE(ov_obj_is_exact_type(tt->items[1], &ov_type_int));
            EXPECT_EQ(obj_text(tt->items[0]), c.floordiv);
            EXPECT_EQ(obj_text(tt->items[1]), c.mod);
        }
    }
    // OV_OBJ_NULL is the slot's way of saying that it does not handle an operator. Here that holds
    // for "not equal", although "equal" is handled.
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_NOT_EQUAL, int_obj("0x100000000"), small(1)), OV_OBJ_NULL);
}

TEST_F(int_obj_test, results_at_the_small_int_boundary) {
    // The range is not symmetric: it runs from -2**30 to 2**30 - 1. The cases below step just
    // across each end, or produce a value from small operands that no longer fits.
    ov_obj_t max = small(OV_SMALL_INT_MAX);
    ov_obj_t min = small(OV_SMALL_INT_MIN);
    ov_obj_t r = ov_obj_int_binary_op(OV_BINARY_OP_ADD, max, small(1));
    EXPECT_FALSE(ov_obj_is_small_int(r));
    EXPECT_EQ(obj_text(r, 10, nullptr), "1073741824");
    r = ov_obj_int_binary_op(OV_BINARY_OP_SUBTRACT, min, small(1));
    EXPECT_EQ(obj_text(r, 10, nullptr), "-1073741825");
    // Both factors are small and the product still fits 32 bits, but it is above 2**30 - 1. An
    // overflow check against the machine word alone would miss this case.
    r = ov_obj_int_binary_op(OV_BINARY_OP_MULTIPLY, small(0x7fff), small(0x10000));
    EXPECT_EQ(obj_text(r), "0x7fff0000");
    EXPECT_FALSE(ov_obj_is_small_int(r));
    // This is the one floor division of two small ints that leaves the range: -2**30 / -1 is
    // 2**30, one more than the maximum.
    r = ov_obj_int_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, min, small(-1));
    EXPECT_EQ(obj_text(r), "0x40000000");
    // -(2**30) just fits: back to the small int.
    r = ov_obj_int_binary_op(OV_BINARY_OP_SUBTRACT, small(0), int_obj("0x40000000"));
    EXPECT_EQ(r, min);
    // 2**40 - (2**40 - 5) is the very word of the literal 5.
    r = ov_obj_int_binary_op(OV_BINARY_OP_SUBTRACT, int_obj("0x10000000000"), int_obj("0xfffffffffb"));
    EXPECT_EQ(r, small(5));
    ov_obj_t t = ov_obj_int_binary_op(OV_BINARY_OP_DIVMOD, min, small(-1));
    ov_obj_tuple_t *tt = ov_obj_to_ptr<ov_obj_tuple_t>(t);
    EXPECT_EQ(obj_text(tt->items[0]), "0x40000000");
    // The remainder is an int object holding zero, so its word differs from small(0) and the
    // comparison has to go by value.
    EXPECT_TRUE(ov_obj_equal(tt->items[1], small(0)));
    // Unary results stay objects, even when they would fit.
    r = ov_obj_int_unary_op(OV_UNARY_OP_NEGATIVE, int_obj("0x40000000"));
    EXPECT_TRUE(ov_obj_is_exact_type(r, &ov_type_int));
    EXPECT_TRUE(ov_obj_equal(r, min));
    // Negating the minimum starts from a small int and still needs an object, since 2**30 lies
    // outside the range.
    r = ov_unary_op(OV_UNARY_OP_NEGATIVE, min);
    EXPECT_EQ(obj_text(r), "0x40000000");
    r = ov_obj_int_binary_op(OV_BINARY_OP_LSHIFT, small(1), small(30));
    EXPECT_EQ(obj_text(r), "0x40000000");
    // 46340 squared is 2147395600, which is below 2**31, and 46341 squared is 2147488281, which is
    // above it. A product kept in a signed 32-bit word would come out negative.
    r = ov_obj_int_binary_op(OV_BINARY_OP_POWER, small(46341), small(2));  // the first square above 2**31
    EXPECT_EQ(obj_text(r, 10, nullptr), "2147488281");
}

TEST_F(int_obj_test, unary_operators) {
    for (const unary_case_t &c : unary_cases) {
        ov_obj_t a = int_obj(c.a);
        EXPECT_EQ(obj_text(ov_unary_op(OV_UNARY_OP_NEGATIVE, a)), c.neg) << c.a;
        EXPECT_EQ(obj_text(ov_unary_op(OV_UNARY_OP_INVERT, a)), c.invert) << c.a;
        EXPECT_EQ(obj_text(ov_unary_op(OV_UNARY_OP_ABS, a)), c.abs) << c.a;
        // The operand itself comes back, not a copy, so the words must be identical for small ints
        // and objects alike.
        EXPECT_EQ(ov_unary_op(OV_UNARY_OP_POSITIVE, a), a);
        EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INT_MAYBE, a), a);
        EXPECT_EQ(ov_obj_is_true(a), std::strcmp(c.a, "0x0") != 0) << c.a;
        EXPECT_EQ(call_method(a, OV_QSTR_bit_length, {}), small(ov_int_t(c.bit_length))) << c.a;
        // Objects are immutable to the program, so an unchanged value can be returned as the same
        // object. Negative objects are left out because they need a new one.
        if (!ov_obj_is_small_int(a) && ov_obj_int_sign(a) >= 0) {
            EXPECT_EQ(ov_unary_op(OV_UNARY_OP_ABS, a), a) << "abs of a non-negative object is itself";
        }
    }
    // The hash is returned as a small int, so the 32-bit value from mpz_hash loses one more bit
    // and is read as a signed 31-bit number. For 0x40000005 bit 30 becomes the sign: 0x40000005 -
    // 0x80000000 = -0x40000000 + 5. For 0x123456789abcdef the low 32 bits are 0x89abcdef, and
    // dropping the top bit leaves 0x09abcdef.
    static constexpr struct {
        const char *a;
        ov_int_t hash;
    } hashes[] = {
        {"0x100000005", 5},
        {"-0x100000005", -5},
        {"0x40000005", -0x40000000 + 5},  // the low 31 bits of the 32
        {"0x123456789abcdef", 0x09abcdef},
        {"-0x3fffffff", -0x3fffffff},
    };
    for (const auto &h : hashes) {
        EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, int_obj(h.a)), small(h.hash)) << h.a;
    }
    // An int object of a small value hashes like the small int.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, ov_obj_new_int_from_ll(-12345)), small(-12345));
    // An int has no length. The slot answers with OV_OBJ_NULL instead of raising, just as the
    // binary slot does for operators it does not handle.
    EXPECT_EQ(ov_obj_int_unary_op(OV_UNARY_OP_LEN, int_obj("0x100000000")), OV_OBJ_NULL);
}

TEST_F(int_obj_test, shifts_through_the_operator_slot) {
    for (const shift_case_t &c : shift_cases) {
        ov_obj_t a = int_obj(c.a);
        ov_obj_t n = small(ov_int_t(c.n));
        // Results are compared as text because they may be small ints or objects. The left operand
        // is often a small int here, so a shift result can cross the range in either direction.
        EXPECT_EQ(obj_text(ov_obj_int_binary_op(OV_BINARY_OP_LSHIFT, a, n)), c.shl) << c.a << " << " << c.n;
        EXPECT_EQ(obj_text(ov_obj_int_binary_op(OV_BINARY_OP_INPLACE_RSHIFT, a, n)), c.shr) << c.a << " >> " << c.n;
    }
    ov_obj_t big = int_obj("0x100000000");
    // A negative count is refused in both directions and in both forms: first as a small int, then
    // as an int object made by the 64-bit constructor.
    expect_raise(&ov_type_ValueError, "negative shift count",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_LSHIFT, big, small(-1)); });
    expect_raise(&ov_type_ValueError, "negative shift count",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_RSHIFT, big, ov_obj_new_int_from_ll(-3)); });
    // The count must fit a machine word before its sign is looked at.
    expect_raise(&ov_type_OverflowError, "overflow converting long int to machine word",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_RSHIFT, big, int_obj("-0x100000000")); });
    expect_raise(&ov_type_OverflowError, "overflow converting long int to machine word",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_LSHIFT, small(1), int_obj("0x10000000000")); });
    // Shifting right by 2**40 would simply give 0, yet the count is rejected because it does not
    // fit a machine word. The range check does not depend on the direction.
    expect_raise(&ov_type_OverflowError, "overflow converting long int to machine word",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_RSHIFT, big, int_obj("0x10000000000")); });
    // 0x7fffffff is outside the small-int range but fits a machine word, so the count arrives as
    // an object and is accepted. The whole number is shifted out, leaving -1 for a negative
    // operand and 0 for a positive one, both as small ints.
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_RSHIFT, int_obj("-0x400000000000000000"), ov_obj_new_int(0x7fffffff)), small(-1));
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_RSHIFT, big, ov_obj_new_int(0x7fffffff)), small(0));
}

TEST_F(int_obj_test, mixed_with_floats_and_other_types) {
    ov_obj_t big = int_obj("0x400000000000000000");  // 2**70, exact as a float
    // True division gives a float even when the result is whole: 2**70 / 4 is exactly 2**68, so
    // the values can be compared without a tolerance.
    ov_obj_t r = ov_obj_int_binary_op(OV_BINARY_OP_TRUE_DIVIDE, big, small(4));
    ASSERT_TRUE(ov_obj_is_float(r));
    EXPECT_EQ(ov_obj_float_value(r), 0x1p68f);
    r = ov_obj_int_binary_op(OV_BINARY_OP_MULTIPLY, big, ov_obj_new_float(0.5f));
    ASSERT_TRUE(ov_obj_is_float(r));
    EXPECT_EQ(ov_obj_float_value(r), 0x1p69f);
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_LESS, big, ov_obj_new_float(0x1p71f)), ov_const_true);
    EXPECT_TRUE(ov_obj_equal(big, ov_obj_new_float(0x1p70f)));
    // A negative exponent goes to float arithmetic, giving 2**-70. The library's own power
    // function would return 0 for it, so the int type has to decide before calling it.
    r = ov_obj_int_binary_op(OV_BINARY_OP_POWER, big, small(-1));
    ASSERT_TRUE(ov_obj_is_float(r));
    EXPECT_EQ(ov_obj_float_value(r), 0x1p-70f);
    expect_raise(&ov_type_ZeroDivisionError, "division by zero",
                 [&] { ov_obj_int_binary_op(OV_BINARY_OP_TRUE_DIVIDE, big, small(0)); });
    // Bools count as 0 and 1.
    EXPECT_EQ(obj_text(ov_obj_int_binary_op(OV_BINARY_OP_ADD, big, ov_const_true)), "0x400000000000000001");
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_MULTIPLY, big, ov_const_false), small(0));
    // int * sequence repeats the sequence.
    ov_obj_t items[2] = {small(1), small(2)};
    ov_obj_t t = ov_obj_new_tuple(2, items);
    // Two copies of a two-element tuple make four elements. The int is the left operand, so its
    // slot must notice that the right one is a sequence and pass the work on.
    r = ov_obj_int_binary_op(OV_BINARY_OP_MULTIPLY, small(2), t);
    ASSERT_TRUE(ov_obj_is_exact_type(r, &ov_type_tuple));
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_tuple_t>(r)->len, 4u);
    // Anything else is for the other operand's type to answer.
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_ADD, big, ov_const_none), OV_OBJ_NULL);
    // Only multiplication has a meaning for an int and a tuple. Addition is declined with
    // OV_OBJ_NULL.
    EXPECT_EQ(ov_obj_int_binary_op(OV_BINARY_OP_ADD, big, t), OV_OBJ_NULL);
    // The general ov_binary_op turns the declined result into a TypeError naming the operator and
    // both types. The slot itself does not raise.
    expect_raise(&ov_type_TypeError, "unsupported types for __add__: 'int', 'NoneType'",
                 [&] { ov_binary_op(OV_BINARY_OP_ADD, big, ov_const_none); });
}

TEST_F(int_obj_test, large_results) {
    ov_obj_t r = ov_obj_int_binary_op(OV_BINARY_OP_POWER, small(2), small(1000));
    EXPECT_EQ(repr(r), two_pow_1000);
    ov_obj_t f = small(1);
    // The product starts as a small int and changes to an object on the way: 12! = 479001600 still
    // fits, 13! = 6227020800 does not. Each step feeds the last result back as the left operand.
    for (ov_int_t i = 2; i <= 300; ++i) {
        f = ov_obj_int_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, f, small(i));
    }
    EXPECT_EQ(repr(f), factorial_300);
    // Dividing it down again ends in the small int 1.
    for (ov_int_t i = 300; i >= 2; --i) {
        // Each division is exact, since i! / i = (i - 1)!. The comparison below is by word, so the
        // result must have returned to small-int form and not merely have the value 1.
        f = ov_obj_int_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, f, small(i));
    }
    EXPECT_EQ(f, small(1));
    r = ov_obj_int_pow3(small(3), small(100000), small(1000000007));
    // 916902199 would fit a small int, but the modular power returns an object, so the comparison
    // goes by value.
    EXPECT_TRUE(ov_obj_equal(r, small(916902199)));
    EXPECT_EQ(repr(ov_obj_int_binary_op(OV_BINARY_OP_LSHIFT, small(1), small(100)), PRINT_STR),
              "1267650600228229401496703205376");
}

TEST_F(int_obj_test, modular_power_entry) {
    // The same rules as in the library test, reached through small ints: the sign follows the
    // modulus, a modulus of 1 gives 0, and exponent 0 gives 1 for a modulus above 1.
    static constexpr struct {
        ov_int_t base, exp, mod, want;
    } cases[] = {
        {3, 200, 7, 2}, {2, -1, 5, 0}, {5, 3, -7, -1}, {2, 10, 1, 0}, {-2, 3, 5, 2}, {4, 0, 3, 1},
    };
    for (const auto &c : cases) {
        ov_obj_t r = ov_obj_int_pow3(small(c.base), small(c.exp), small(c.mod));
        EXPECT_TRUE(ov_obj_is_exact_type(r, &ov_type_int)) << "always an int object";
        EXPECT_TRUE(ov_obj_equal(r, small(c.want))) << c.base << " " << c.exp << " " << c.mod;
    }
    ov_obj_t r = ov_obj_int_pow3(int_obj("0x10000000000000000000000003"), int_obj("0x400000000000000001"),
                                 int_obj("100000000000000000039"));
    EXPECT_EQ(obj_text(r), "0x1450207918731e451");
    // A zero modulus raises ValueError with the text "divide by zero", unlike the
    // ZeroDivisionError "division by zero" of the operators. Code that handles one does not cover
    // the other.
    expect_raise(&ov_type_ValueError, "divide by zero", [&] { ov_obj_int_pow3(small(2), small(3), small(0)); });
    // All three arguments must be ints. A float is refused even when it is whole, such as 3.0.
    expect_raise(&ov_type_TypeError, "pow() with 3 arguments requires integers",
                 [&] { ov_obj_int_pow3(small(2), ov_obj_new_float(3.0f), small(5)); });
    expect_raise(&ov_type_TypeError, "pow() with 3 arguments requires integers",
                 [&] { ov_obj_int_pow3(small(2), small(3), ov_const_none); });
}

TEST_F(int_obj_test, conversions_to_c_values) {
    // A value may need an object and still fit a C word, as 0x40000000 does, so fits is not the
    // same as being a small int. The truncated column takes the low 32 bits of the magnitude and
    // then applies the sign, so -0x100000005 gives -5.
    static constexpr struct {
        const char *a;
        bool fits;
        ov_int_t value;
        ov_int_t truncated;
        int sign;
    } cases[] = {
        {"0x7fffffff", true, 0x7fffffff, 0x7fffffff, 1},
        {"-0x7fffffff", true, -0x7fffffff, -0x7fffffff, -1},
        {"0x80000000", false, 0, INT32_MIN, 1},
        {"-0x100000005", false, 0, -5, -1},
        {"0x40000000", true, 0x40000000, 0x40000000, 1},
        {"-5", true, -5, -5, -1},
    };
    for (const auto &c : cases) {
        ov_obj_t a = int_obj(c.a);
        ov_int_t v = 0;
        // This form reports failure through its return value. The two checked forms below raise
        // instead, so callers choose between testing a flag and letting the error pass up.
        EXPECT_EQ(ov_obj_int_get_checked_maybe(a, &v), c.fits) << c.a;
        if (c.fits) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(ov_obj_int_get_checked(a), c.value);
            EXPECT_EQ(ov_obj_get_int(a), c.value);
        } else {
            expect_raise(&ov_type_OverflowError, "overflow converting long int to machine word",
                         [&] { ov_obj_int_get_checked(a); });
            expect_raise(&ov_type_OverflowError, "overflow converting long int to machine word",
                         [&] { ov_obj_get_int(a); });
        }
        // Truncation accepts every row, including those the checked forms refuse, and loses the
        // high bits without notice.
        EXPECT_EQ(ov_obj_int_get_truncated(a), c.truncated) << c.a;
        EXPECT_EQ(ov_obj_get_int_truncated(a), c.truncated) << c.a;
        EXPECT_EQ(ov_obj_int_sign(a), c.sign) << c.a;
    }
    // The 64-bit constructor makes an object even for 0, so this reaches the sign of a number
    // without digits, where neither 1 nor -1 would be right.
    EXPECT_EQ(ov_obj_int_sign(ov_obj_new_int_from_ll(0)), 0);
    EXPECT_EQ(ov_obj_int_as_float(int_obj("-0x10000000000000000")), -0x1p64f);
    EXPECT_EQ(ov_obj_get_float(int_obj("0x10000000000000000")), 0x1p64f);
}

TEST_F(int_obj_test, construction_from_c_values) {
    // The constructor picks the form by value: 2**30 is one above the small-int maximum and
    // becomes an object, while -2**30 below is the minimum and stays small.
    ov_obj_t r = ov_obj_new_int(0x40000000);
    EXPECT_TRUE(ov_obj_is_exact_type(r, &ov_type_int));
    EXPECT_EQ(obj_text(r), "0x40000000");
    EXPECT_EQ(ov_obj_new_int(-0x40000000), small(-0x40000000));
    EXPECT_EQ(obj_text(ov_obj_new_int(INT32_MIN)), "-0x80000000");
    // The unsigned constructor has just the upper border to watch. 0xffffffff must stay positive
    // and not turn into -1.
    EXPECT_EQ(ov_obj_new_int_from_uint(0x3fffffff), small(0x3fffffff));
    EXPECT_EQ(obj_text(ov_obj_new_int_from_uint(0xffffffffu)), "0xffffffff");
    // The 64-bit constructors always give objects.
    r = ov_obj_new_int_from_ll(5);
    EXPECT_TRUE(ov_obj_is_exact_type(r, &ov_type_int));
    EXPECT_TRUE(ov_obj_equal(r, small(5)));
    // Equality is checked in both orders because a small int and an object of the same value have
    // different words, and either one may be on the left.
    EXPECT_TRUE(ov_obj_equal(small(5), r));
    EXPECT_EQ(obj_text(ov_obj_new_int_from_ll(INT64_MIN)), "-0x8000000000000000");
    EXPECT_EQ(obj_text(ov_obj_new_int_from_ull(UINT64_MAX)), "0xffffffffffffffff");

    const char *s = "123456789012345678901234567890xyz";
    const char *p = s;
    // The text pointer is passed by address and moved to the first character that was not used,
    // here the x after 30 digits. The sign is not part of the text; the true argument makes the
    // result negative.
    r = ov_obj_new_int_from_str_len(&p, std::strlen(s), true, 10);
    EXPECT_EQ(p, s + 30);
    EXPECT_EQ(obj_text(r), "-0x18ee90ff6c373e0ee4e3f0ad2");

    // Near 2**30 a float can only step by 64 below the border. 1073741823 therefore rounds up to
    // 2**30 and needs an object, while 1073741760 = 2**30 - 64 is the largest float that still
    // gives a small int. On the negative side -2**30 itself fits.
    static constexpr struct {
        float f;
        const char *want;
        bool is_small;
    } floats[] = {
        {1e10f, "0x2540be400", false},
        {-2.5f, "-0x2", true},
        {1073741823.0f, "0x40000000", false},  // rounds to 2**30 as a float
        {-1073741824.0f, "-0x40000000", true},
        {1073741760.0f, "0x3fffffc0", true},
        {-2147483648.0f, "-0x80000000", false},
        {0x1p100f, "0x10000000000000000000000000", false},
    };
    for (const auto &c : floats) {
        r = ov_obj_new_int_from_float(c.f);
        EXPECT_EQ(obj_text(r), c.want) << c.f;
        EXPECT_EQ(ov_obj_is_small_int(r), c.is_small) << c.f;
    }
    // Infinity and NaN have no integer value and must be caught before the conversion. Both
    // infinities give the same message without a sign, and NaN is a ValueError where infinity is
    // an OverflowError.
    expect_raise(&ov_type_OverflowError, "can't convert inf to int", [] { ov_obj_new_int_from_float(INFINITY); });
    expect_raise(&ov_type_OverflowError, "can't convert inf to int", [] { ov_obj_new_int_from_float(-INFINITY); });
    expect_raise(&ov_type_ValueError, "can't convert NaN to int", [] { ov_obj_new_int_from_float(NAN); });
}

TEST_F(int_obj_test, int_constructor) {
    // Calls the type object the way a program calls int(...), with positional arguments taken
    // straight from the initializer list. The list lives until the call returns, so its pointer
    // stays valid.
    auto make = [](std::initializer_list<ov_obj_t> args) {
        return ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_int), args.size(), 0, args.begin());
    };
    auto str = [](const char *s) { return ov_obj_new_str(s, std::strlen(s)); };
    EXPECT_EQ(make({}), small(0));
    ov_obj_t big = int_obj("0x100000000");
    // An int object is returned as it is, without a copy, so the words are equal.
    EXPECT_EQ(make({big}), big);
    EXPECT_EQ(make({ov_const_true}), small(1));
    // Surrounding spaces are skipped here, unlike in mpz_set_from_str, and a "0x" prefix is
    // accepted when the base given is 16.
    EXPECT_EQ(make({str("  -0x1f  "), small(16)}), small(-31));
    // Base 0 takes the base from the prefix. Without one, leading zeros are allowed just for zero
    // itself: "000" is 0, while "010" raises an error below.
    EXPECT_EQ(make({str("0x1f"), small(0)}), small(31));
    EXPECT_EQ(make({str("000"), small(0)}), small(0));
    EXPECT_EQ(make({str("1_000")}), small(1000));
    EXPECT_EQ(obj_text(make({str("1_000_000_000_000")}), 10, nullptr), "1000000000000");
    EXPECT_EQ(make({bytes_obj(" 42 ")}), small(42));
    // A float beyond the small-int range becomes an exact object: 2**40 gives 1099511627776.
    EXPECT_EQ(obj_text(make({ov_obj_new_float(0x1p40f)}), 10, nullptr), "1099511627776");
    EXPECT_EQ(make({ov_obj_new_float(-2.5f)}), small(-2));
    expect_raise(&ov_type_ValueError, "invalid syntax for integer with base 0",
                 [&] { make({str("010"), small(0)}); });
    expect_raise(&ov_type_ValueError, "invalid syntax for integer with base 10", [&] { make({str("")}); });
    expect_raise(&ov_type_ValueError, "base must be 2-36", [&] { make({str("12"), small(1)}); });
    expect_raise(&ov_type_TypeError, "can't convert NoneType to int", [&] { make({ov_const_none}); });
    // A base makes sense only for text, so an int as first argument is refused once a second
    // argument is given.
    expect_raise(&ov_type_TypeError, "can't convert 'int' object to str implicitly",
                 [&] { make({small(5), small(10)}); });
    expect_raise(&ov_type_OverflowError, "can't convert inf to int", [&] { make({ov_obj_new_float(INFINITY)}); });
    expect_raise(&ov_type_TypeError, "function expected at most 2 arguments, got 3",
                 [&] { make({str("1"), small(10), small(1)}); });
}

TEST_F(int_obj_test, int_constructor_beyond_64_bits) {
    // Also the path of number literals in source text.
    ov_obj_t s = ov_obj_new_str("-123456789012345678901234567890", 31);
    ov_obj_t r = OV_OBJ_NULL;
    // raised() hands back the exception object, or OV_OBJ_NULL when nothing was raised. The
    // assertion below can therefore print the error text, which a plain call would not show.
    ov_obj_t exc = raised([&] { r = ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_int), 1, 0, &s); });
    ASSERT_EQ(exc, OV_OBJ_NULL) << repr(exc, PRINT_EXC);
    EXPECT_EQ(obj_text(r), "-0x18ee90ff6c373e0ee4e3f0ad2");
    const char *literal = "0x1_0000_0000_0000_0000_0000";
    // Base 0 lets the prefix choose hex, and the underscores between groups are dropped, so the
    // literal is a 1 followed by twenty hex zeros, 2**80.
    exc = raised([&] { r = ov_parse_num_integer(literal, std::strlen(literal), 0, nullptr); });
    ASSERT_EQ(exc, OV_OBJ_NULL) << repr(exc, PRINT_EXC);
    EXPECT_EQ(obj_text(r), "0x100000000000000000000");
}

TEST_F(int_obj_test, text) {
    // The rows cover small ints and objects with the same options. Prefix and separator are
    // independent: -1234567 is -0x12d687 and prints as -12_d687 without a prefix. The last row is
    // 80 characters long, so the 16-byte buffer in obj_text has to be replaced.
    static constexpr struct {
        const char *a;
        unsigned base;
        const char *prefix;
        char comma;
        const char *want;
    } cases[] = {
        {"0", 10, nullptr, 0, "0"},
        {"-31", 16, "0x", 0, "-0x1f"},
        {"-0x40000000", 2, "0b", 0, "-0b1000000000000000000000000000000"},
        {"0x3fffffff", 8, "0o", 0, "0o7777777777"},
        {"1234567", 10, nullptr, ',', "1,234,567"},
        {"-1234567", 16, nullptr, '_', "-12_d687"},
        {"-0x10000000000", 16, "0x", 0, "-0x10000000000"},
        {"1099511627776", 10, nullptr, ',', "1,099,511,627,776"},
        {"0xffffffffffffffff", 8, "0o", 0, "0o1777777777777777777777"},
        {"-0xffffffffffffffff", 2, nullptr, '_',
         "-1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111_1111"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(obj_text(int_obj(c.a), c.base, c.prefix, c.comma), c.want) << c.a;
    }
    // The print slot: decimal for every kind.
    ov_obj_t big = int_obj("0x10000000000000000000000000");
    // The decimal text is the same for str and repr. The print slot does not take base, prefix or
    // separator, so those belong to the formatter alone.
    EXPECT_EQ(repr(big, PRINT_STR), "1267650600228229401496703205376");
    EXPECT_EQ(repr(big, PRINT_REPR), "1267650600228229401496703205376");
    EXPECT_EQ(repr(small(-1073741824)), "-1073741824");
    EXPECT_EQ(repr(ov_obj_new_int(INT32_MIN)), "-2147483648");
    // A caller's buffer that suffices is used as it is.
    char buf[64];
    // Both p and size are passed by address because the formatter may exchange them. The 31 digits
    // and the terminator fit 64 bytes, so p must still point at buf afterwards.
    char *p = buf;
    size_t size = sizeof(buf);
    size_t len;
    char *s = ov_obj_int_formatted(&p, &size, &len, big, 10, nullptr, 'a', 0);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(std::string(s, len), "1267650600228229401496703205376");
}

TEST_F(int_obj_test, to_bytes) {
    // Spare bytes go at the high end and repeat the sign: -0x1234 is ...edcc in two's complement,
    // so six little-endian bytes read cc ed ff ff ff ff. Length 0 is accepted for the value 0.
    // Small ints and objects take different routes, so both occur in each byte order.
    static constexpr struct {
        const char *value;
        ov_int_t length;
        bool little, is_signed;
        const char *want;
    } cases[] = {
        {"5", 2, true, false, "0500"},
        {"-1", 2, false, true, "ffff"},
        {"0x1234", 5, false, false, "0000001234"},
        {"0x3fffffff", 6, false, false, "00003fffffff"},  // a small int fills its low 4 bytes
        {"-0x1234", 6, true, true, "ccedffffffff"},
        {"0x7fffffff", 4, false, false, "7fffffff"},
        {"0", 0, false, false, ""},
        {"0x400000000000000000", 9, true, false, "000000000000000040"},
        {"-0x8000000000000000", 8, false, true, "8000000000000000"},
        {"0xffffffffffffffff", 8, false, false, "ffffffffffffffff"},
        {"0xffffffffffffffff", 10, true, false, "ffffffffffffffff0000"},
        {"-0x100000000", 5, false, true, "ff00000000"},
    };
    for (const auto &c : cases) {
        // The length and the byte order are positional and signed is a keyword, so this goes
        // through the argument parsing of the method as well as the conversion.
        ov_obj_t r = call_method(int_obj(c.value), OV_QSTR_to_bytes, {small(c.length), q(c.little ? OV_QSTR_little : OV_QSTR_big)},
                                 {{OV_QSTR_signed, ov_obj_new_bool(c.is_signed)}});
        ASSERT_TRUE(ov_obj_is_exact_type(r, &ov_type_bytes)) << c.value;
        EXPECT_EQ(bytes_hex(r), c.want) << c.value;
    }
    // Without arguments the result is one unsigned byte: 65 is 0x41.
    EXPECT_EQ(bytes_hex(call_method(small(65), OV_QSTR_to_bytes, {})), "41");
    // Anything but "little" counts as big-endian.
    EXPECT_EQ(bytes_hex(call_method(small(1), OV_QSTR_to_bytes, {small(2), q(OV_QSTR_int)})), "0001");

    // Each value sits just outside its length: one signed byte holds -128 to 127, so 128 and -129
    // fail. The last row has room to spare, but a negative value does not fit an unsigned result
    // of any length.
    static constexpr struct {
        const char *value;
        ov_int_t length;
        bool is_signed;
    } overflows[] = {
        {"256", 1, false},
        {"-1", 1, false},
        {"128", 1, true},
        {"-129", 1, true},
        {"0x100000000", 4, false},
        {"-0x100000000", 4, true},
        {"0x80000000", 4, true},
        {"-0x8000000000000001", 8, true},
        {"0x10000000000000000", 8, false},
        {"-0x10000000000000000", 20, false},
    };
    for (const auto &c : overflows) {
        // The message names the requested length, so it is built for each row from the same number
        // that is passed to the method.
        std::string msg = "value must fit in " + std::to_string(c.length) + " byte(s)";
        expect_raise(&ov_type_OverflowError, msg.c_str(), [&] {
            call_method(int_obj(c.value), OV_QSTR_to_bytes, {small(c.length), q(OV_QSTR_big)},
                        {{OV_QSTR_signed, ov_obj_new_bool(c.is_signed)}});
        });
    }
    // A negative length raises a ValueError without text. The exception object is fetched so that
    // its type and its empty message can be checked separately.
    ov_obj_t exc = raised([] { call_method(small(1), OV_QSTR_to_bytes, {small(-1)}); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_ValueError);
    EXPECT_EQ(repr(exc, PRINT_STR), "");
}

TEST_F(int_obj_test, from_bytes) {
    // The same two bytes, 01 00, give 1 as little-endian and 256 in the next line, where the
    // default order is big-endian.
    EXPECT_EQ(call_from_bytes({bytes_obj(std::string("\x01\x00", 2)), q(OV_QSTR_little)}), small(1));
    EXPECT_EQ(call_from_bytes({bytes_obj(std::string("\x01\x00", 2))}), small(256));
    EXPECT_EQ(call_from_bytes({bytes_obj("")}), small(0));
    EXPECT_EQ(call_from_bytes({bytes_obj("\x3f\xff\xff\xff")}), small(0x3fffffff));
    // One more than the four-byte value before it, 2**30 no longer fits a small int and arrives as
    // an object. Reading a fixed number of bytes does not decide the form; the value does.
    ov_obj_t r = call_from_bytes({bytes_obj(std::string("\x40\x00\x00\x00", 4))});
    EXPECT_EQ(obj_text(r), "0x40000000");
    // In little-endian order the last byte is the top one: 0x40 in the ninth place is 2**6 * 2**64
    // = 2**70.
    r = call_from_bytes({bytes_obj(std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x40", 9)), q(OV_QSTR_little)});
    EXPECT_EQ(obj_text(r), "0x400000000000000000");
    // Passing signed=False is the same as leaving it out, so ten ff bytes give 2**80 - 1 and not
    // -1.
    r = call_from_bytes({bytes_obj("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff")}, {{OV_QSTR_signed, ov_const_false}});
    EXPECT_EQ(obj_text(r), "0xffffffffffffffffffff");
    // Round trip of 2**70 through nine little-endian bytes.
    ov_obj_t b = call_method(int_obj("0x400000000000000000"), OV_QSTR_to_bytes, {small(9), q(OV_QSTR_little)});
    EXPECT_EQ(obj_text(call_from_bytes({b, q(OV_QSTR_little)})), "0x400000000000000000");

    ov_obj_t middle = ov_obj_new_str("middle", 6);
    // An unknown byte order is an error here, while to_bytes above treats it as big-endian. The
    // two methods do not share this rule.
    expect_raise(&ov_type_ValueError, "Invalid byteorder", [&] { call_from_bytes({bytes_obj("\x01"), middle}); });
    // Signed input is refused with an error instead of being read as unsigned, so a caller cannot
    // mistake the result.
    expect_raise(&ov_type_NotImplementedError, "signed=True",
                 [&] { call_from_bytes({bytes_obj("\x01")}, {{OV_QSTR_signed, ov_const_true}}); });
    expect_raise(&ov_type_TypeError, "object with buffer protocol required",
                 [&] { call_from_bytes({small(1)}); });
}

TEST_F(int_obj_test, bit_length) {
    // Counts the bits of the magnitude, so -0x8000 needs 16 although it would fit a signed 16-bit
    // word. -0x40000000 is a small int and 0x40000000 an object, yet both must report 31. 2**100
    // needs 101 bits, one more than its exponent.
    static constexpr struct {
        const char *a;
        ov_int_t want;
    } cases[] = {
        {"0", 0}, {"1", 1}, {"-1", 1}, {"255", 8}, {"-0x40000000", 31}, {"0x40000000", 31},
        {"0x10000000000000000000000000", 101}, {"-0x8000", 16}, {"0x10000", 17},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call_method(int_obj(c.a), OV_QSTR_bit_length, {}), small(c.want)) << c.a;
    }
}

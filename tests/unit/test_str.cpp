// Unit tests of str and bytes internals: which results are interned strings,
// the stored hashes and data shared between str and bytes, the character
// walk of indexing, the byte search, hex conversion and the method windows
// of the shared table. Behaviour seen from Python is tested by the programs
// in tests/python/str.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// Checks str and bytes from the inside, comparing object identity, record fields, hashes and table
// entries as well as text. The short helpers build small ints, interned strings and separate heap
// objects from C literals, call looks a method up and runs it, and text and rec read results back.
// Inputs are often heap copies of a text that is already interned, so that getting the interned
// object proves that it was looked up and not passed through. The fixture runs an interpreter
// around each test, which the allocating helpers need.
std::string str_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
ov_obj_t q(qstr s) { return ov_obj_new_qstr(s); }
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
// A heap str whatever the text, never the interned one.
ov_obj_t heap_str(const char *s) { return ov_obj_new_str_copy(&ov_type_str, u8(s), strlen(s)); }
// The length comes from strlen, so a zero byte would end the data early; contents with zeros need
// ov_obj_new_bytes and an explicit length.
ov_obj_t bytes_obj(const char *s) { return ov_obj_new_bytes(u8(s), strlen(s)); }

// Fetches the data by pointer and length, which works for interned and heap strings alike and
// keeps zero bytes.
std::string text(ov_obj_t o) {
    size_t len;
    const uint8_t *d = ov_obj_str_get_data(o, &len);
    return std::string(reinterpret_cast<const char *>(d), len);
}

// Nothing is checked here, so the object must be a real string record. An interned string made by
// q has to be read through text or ov_obj_str_get_data instead.
const ov_obj_str_t *rec(ov_obj_t o) { return ov_obj_to_ptr<const ov_obj_str_t>(o); }

// self.name(*args) through the runtime's method protocol.
ov_obj_t call(ov_obj_t self, qstr name, std::initializer_list<ov_obj_t> args = {}) {
    // The lookup fills the first two slots with the method and self, and the arguments follow from
    // slot 2. Eight slots therefore leave room for six arguments.
    ov_obj_t block[8];
    ov_load_method(self, name, block);
    size_t n = 0;
    for (ov_obj_t a : args) {
        block[2 + n++] = a;
    }
    // The count covers the arguments only; self is already in the block and is not included.
    return ov_call_method_n_kw(n, 0, block);
}

// Meant for comparing two moments: an equal figure before and after shows that the steps between
// kept no new heap memory.
size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

class str : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- interning ----------------------------------------------------------------

TEST_F(str, results_with_interned_text_are_the_interned_string) {
    // Comparing two ov_obj_t values compares the objects themselves, not their text, so this
    // passes only if the interned string was returned.
    EXPECT_EQ(ov_obj_new_str("append", 6), q(OV_QSTR_append));
    ov_obj_t fresh = ov_obj_new_str("not a name yet", 14);
    ASSERT_TRUE(ov_obj_is_exact_type(fresh, &ov_type_str));
    // Making text does not intern it; via_qstr does, and then it is found.
    EXPECT_NE(ov_obj_new_str("not a name yet", 14), fresh);
    ov_obj_t interned = ov_obj_new_str_via_qstr("not a name yet", 14);
    ASSERT_TRUE(ov_obj_is_qstr(interned));
    // The same call that made a new object above now finds the interned one, because the text has
    // been interned in between.
    EXPECT_EQ(ov_obj_new_str("not a name yet", 14), interned);
    // The object made before interning stays a separate record but still equals the interned
    // string.
    EXPECT_TRUE(ov_obj_str_equal(fresh, interned));

    // Concatenation, slicing and case mapping find the interned text too.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, heap_str("ap"), heap_str("pend")), q(OV_QSTR_append));
    // Start 1 and stop -1 cut one character from each end of xappendx and leave append.
    EXPECT_EQ(ov_obj_str_slice(heap_str("xappendx"), i(1), i(-1), ov_const_none), q(OV_QSTR_append));
    EXPECT_EQ(call(heap_str("APPEND"), OV_QSTR_lower), q(OV_QSTR_append));
    EXPECT_EQ(call(heap_str(" append "), OV_QSTR_strip), q(OV_QSTR_append));
    // For a text that is not interned the result is an ordinary heap str.
    ov_obj_t joined = ov_obj_str_binary_op(OV_BINARY_OP_ADD, heap_str("xy"), heap_str("zw"));
    EXPECT_TRUE(ov_obj_is_exact_type(joined, &ov_type_str));
    EXPECT_EQ(text(joined), "xyzw");

    // Empty results are the two constants.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_MULTIPLY, heap_str("ab"), i(0)), q(OV_QSTR_));
    // A negative repeat count acts like zero and gives the empty constant.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_MULTIPLY, bytes_obj("ab"), i(-2)), ov_const_empty_bytes);
    EXPECT_EQ(ov_obj_str_slice(bytes_obj("ab"), i(2), ov_const_none, ov_const_none), ov_const_empty_bytes);
    EXPECT_EQ(ov_obj_new_bytes_of_zeros(0), ov_const_empty_bytes);
    // Stripping removes both bytes, so this empty result comes from a method and not from an
    // operator.
    EXPECT_EQ(call(bytes_obj("xx"), OV_QSTR_strip, {bytes_obj("x")}), ov_const_empty_bytes);
}

TEST_F(str, concatenation_with_an_empty_side_returns_an_operand) {
    ov_obj_t a = heap_str("some text");
    // This empty string is a heap object and not the interned empty one, so the concatenation has
    // to notice the zero length rather than the identity.
    ov_obj_t empty = heap_str("");
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, q(OV_QSTR_), a), a);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, a, empty), a);
    ov_obj_t b = bytes_obj("xy");
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, ov_const_empty_bytes, b), b);
    // A right operand of another type (any buffer) is copied, never returned.
    ov_obj_t sum = ov_obj_str_binary_op(OV_BINARY_OP_ADD, ov_const_empty_bytes, heap_str("t"));
    EXPECT_TRUE(ov_obj_is_exact_type(sum, &ov_type_bytes));
    EXPECT_EQ(text(sum), "t");
    // The mix works in one direction only: bytes accept a str on the right, but a str does not
    // accept bytes. The null result means that the operation is not supported.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, heap_str("t"), b), OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_ADD, b, i(1)), OV_OBJ_NULL);
}

TEST_F(str, single_characters_are_interned_and_repeats_allocate_nothing) {
    // Eight times e-acute, which is 16 bytes but 8 characters.
    ov_obj_t s = heap_str("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
    // This first access may have to intern the character. The heap figure is taken after it, so
    // that only the repeats are measured.
    ov_obj_t first = ov_obj_subscr(s, i(0), OV_OBJ_SENTINEL);
    ASSERT_TRUE(ov_obj_is_qstr(first));
    EXPECT_EQ(text(first), "\xc3\xa9");
    size_t used = heap_used();
    // The iterator is given storage on the stack; taking it from the heap would upset the
    // comparison at the end.
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_getiter(s, &iter_buf);
    size_t n = 0;
    for (ov_obj_t c; (c = ov_iternext(it)) != OV_OBJ_STOP_ITERATION; ++n) {
        EXPECT_EQ(c, first);
    }
    EXPECT_EQ(n, 8u);
    // Index -1 lands on the last of the eight characters and must find the same interned string.
    EXPECT_EQ(ov_obj_subscr(s, i(-1), OV_OBJ_SENTINEL), first);
    EXPECT_EQ(heap_used(), used);
}

TEST_F(str, a_text_buffer_is_adopted_or_given_up_for_the_interned_string) {
    vstr_t v;
    // Room for 4 bytes is too little for the text, so the buffer has to grow and may move. Its
    // address is therefore read only after the text has been added.
    vstr_init(&v, 4);
    vstr_add_str(&v, "a longer text than four");
    const char *buf = v.buf;
    ov_obj_t s = ov_obj_new_str_type_from_vstr(&ov_type_str, &v);
    ASSERT_TRUE(ov_obj_is_exact_type(s, &ov_type_str));
    EXPECT_EQ(reinterpret_cast<const char *>(rec(s)->data), buf);  // adopted, not copied
    // The zero byte behind the text lies outside len, but it has to be there in an adopted buffer
    // as well.
    EXPECT_EQ(rec(s)->data[rec(s)->len], 0);
    EXPECT_EQ(rec(s)->hash, qstr_compute_hash(u8("a longer text than four"), 23));
    // The buffer now belongs to the string object. The emptied vstr no longer refers to it and can
    // be initialised again, as is done next.
    EXPECT_EQ(v.buf, nullptr);
    EXPECT_EQ(v.len, 0u);

    vstr_init(&v, 8);
    vstr_add_str(&v, "append");
    EXPECT_EQ(ov_obj_new_str_from_vstr(&v), q(OV_QSTR_append));
    // The buffer is given up here as well, although the result does not use it.
    EXPECT_EQ(v.buf, nullptr);

    vstr_init(&v, 8);
    EXPECT_EQ(ov_obj_new_bytes_from_vstr(&v), ov_const_empty_bytes);

    // A buffer on the stack is copied.
    VSTR_FIXED(fixed, 16);
    vstr_add_str(&fixed, "on the stack");
    ov_obj_t b = ov_obj_new_bytes_from_vstr(&fixed);
    // The array ends with this function while the object may live on, so pointing at the array
    // would leave the object with dead data.
    EXPECT_NE(reinterpret_cast<const char *>(rec(b)->data), fixed_buf);
    EXPECT_EQ(text(b), "on the stack");

    // Only the str-from-vstr form checks the text.
    vstr_init(&v, 4);
    // The byte 0xff does not occur in valid UTF-8 at any position.
    vstr_add_byte(&v, 0xff);
    expect_raise(&ov_type_UnicodeError, "", [&] { ov_obj_new_str_from_vstr(&v); });
    vstr_init(&v, 4);
    vstr_add_str(&v, "ok");
    EXPECT_EQ(text(ov_obj_new_str_from_utf8_vstr(&v)), "ok");
}

TEST_F(str, qstr_of_a_text_value) {
    ov_obj_t s = heap_str("some new name");
    // Asking for the qstr interns the text when it is new, so a second object with the same text
    // gives the same number below.
    qstr n = ov_obj_str_get_qstr(s);
    EXPECT_EQ(std::string(qstr_str(n)), "some new name");
    EXPECT_EQ(ov_obj_str_get_qstr(heap_str("some new name")), n);
    EXPECT_EQ(ov_obj_str_get_qstr(q(OV_QSTR_len)), qstr(OV_QSTR_len));
    expect_raise(&ov_type_TypeError, "can't convert 'bytes' object to str implicitly",
                 [] { ov_obj_str_get_qstr(bytes_obj("x")); });
    // This form takes bytes as well as str, where ov_obj_str_get_qstr has just refused them.
    EXPECT_EQ(ov_obj_str_intern_checked(bytes_obj("append")), q(OV_QSTR_append));
    // The message names the opposite type as the target: bytes for a str and, as seen above, str
    // for bytes.
    expect_raise(&ov_type_TypeError, "can't convert 'str' object to bytes implicitly",
                 [] { ov_obj_str_raise_implicit_conversion(q(OV_QSTR_len)); });
    expect_raise(&ov_type_TypeError, "can't convert 'int' object to str implicitly",
                 [] { ov_obj_str_intern_checked(i(1)); });
}

// ---- hashes and shared data -----------------------------------------------------

TEST_F(str, stored_hashes) {
    ov_obj_t s = heap_str("hash me");
    size_t h = qstr_compute_hash(u8("hash me"), 7);
    // The hash is already in the record when the object has been made from text, before anything
    // asks for it.
    EXPECT_EQ(rec(s)->hash, h);
    EXPECT_EQ(ov_obj_str_get_hash(s), h);
    // Equal text hashes alike whether interned or not.
    EXPECT_EQ(ov_obj_str_get_hash(heap_str("append")), ov_obj_str_get_hash(q(OV_QSTR_append)));

    // A record outside the heap keeps hash 0 and is hashed on every request.
    static ov_obj_str_t outside = {{&ov_type_bytes}, 0, 3, u8("abc")};
    EXPECT_EQ(ov_obj_str_get_hash(ov_obj_from_ptr(&outside)), qstr_compute_hash(u8("abc"), 3));
    // The call above returned the right hash but must not have written it into this record.
    EXPECT_EQ(outside.hash, 0u);
    // A heap record made without data gets its hash when first asked.
    ov_obj_t blank = ov_obj_new_str_copy(&ov_type_bytes, nullptr, 2);
    // Two bytes are reserved without contents to copy, and a stored 0 means that the hash is not
    // known yet.
    EXPECT_EQ(rec(blank)->hash, 0u);
    EXPECT_EQ(ov_obj_str_get_hash(blank), qstr_compute_hash(u8("\0\0"), 2));
    // Unlike the record outside the heap, this one keeps the computed hash for later requests.
    EXPECT_EQ(rec(blank)->hash, qstr_compute_hash(u8("\0\0"), 2));
}

TEST_F(str, equality_trusts_known_hashes) {
    ov_obj_t a = bytes_obj("same");
    ov_obj_t b = bytes_obj("same");
    EXPECT_TRUE(ov_obj_str_equal(a, b));
    // Differing known hashes decide without looking at the bytes ...
    ov_obj_to_ptr<ov_obj_str_t>(b)->hash = rec(a)->hash % 255 + 1;
    // The replacement hash is never 0 and never the old value: 7 would give 8, and 255 would give
    // 1. It thus counts as known and different, and two objects with the same bytes compare
    // unequal.
    EXPECT_FALSE(ov_obj_str_equal(a, b));
    // ... an unknown one makes the bytes count.
    ov_obj_to_ptr<ov_obj_str_t>(b)->hash = 0;
    EXPECT_TRUE(ov_obj_str_equal(a, b));
    EXPECT_FALSE(ov_obj_str_equal(a, bytes_obj("sane")));
    // A heap string and an interned one compare by text here, although they are different kinds of
    // object.
    EXPECT_TRUE(ov_obj_str_equal(heap_str("append"), q(OV_QSTR_append)));
    EXPECT_FALSE(ov_obj_str_equal(q(OV_QSTR_append), q(OV_QSTR_len)));
}

TEST_F(str, conversions_between_str_and_bytes_share_the_data) {
    ov_obj_t s = heap_str("shared text");
    ov_obj_t b = call(s, OV_QSTR_encode);
    ASSERT_TRUE(ov_obj_is_exact_type(b, &ov_type_bytes));
    // The same pointer shows that encoding made a new record but did not copy the text. Since both
    // records use one block, its bytes must not be changed through either of them.
    EXPECT_EQ(rec(b)->data, rec(s)->data);
    // The bytes are the same, so the hash stays valid and is carried over.
    EXPECT_EQ(rec(b)->hash, rec(s)->hash);
    ov_obj_t back = call(b, OV_QSTR_decode);
    ASSERT_TRUE(ov_obj_is_exact_type(back, &ov_type_str));
    EXPECT_EQ(rec(back)->data, rec(s)->data);

    // From an interned string the bytes point at the pool's text.
    ov_obj_t args[2] = {q(OV_QSTR_append), q(OV_QSTR_utf_hyphen_8)};
    // Calls the type itself with a text and an encoding name, as bytes(text, encoding) does in
    // Python.
    ov_obj_t from_q = ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_bytes), 2, 0, args);
    size_t len;
    EXPECT_EQ(rec(from_q)->data, qstr_data(OV_QSTR_append, &len));
    EXPECT_EQ(rec(from_q)->hash, qstr_hash(OV_QSTR_append));
    // Decoding interned text gives the interned string back.
    EXPECT_EQ(call(bytes_obj("append"), OV_QSTR_decode), q(OV_QSTR_append));
    // Invalid text is refused when made into a str, and checked again after
    // a byte-wise strip that could cut a character.
    expect_raise(&ov_type_UnicodeError, "", [] { call(bytes_obj("\xc3"), OV_QSTR_decode); });
    // The two characters are c3 a9 and c3 a8. Stripping works on bytes, so the common c3 is
    // removed and a lone a9 remains, which is not valid text.
    expect_raise(&ov_type_UnicodeError, "", [] { call(heap_str("\xc3\xa9"), OV_QSTR_strip, {heap_str("\xc3\xa8")}); });
}

// ---- indexing by character --------------------------------------------------------

TEST_F(str, index_walks_characters_from_either_end) {
    // a (1 byte), e-acute (2), a CJK character (3), an emoji (4), z (1).
    const char *t = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z";
    const uint8_t *data = u8(t);
    // The characters start at bytes 0, 1, 3, 6 and 10, and the text ends at byte 11. The offsets
    // in the table are these numbers.
    const size_t len = strlen(t);
    static constexpr struct {
        ov_int_t index;
        // Only a single-item access can fail. A slice bound is clamped instead: 5 and 9 go to the
        // end at 11, while -6 and -100 go to 0.
        bool is_slice;
        int offset;  // -1: IndexError
    } cases[] = {
        {0, false, 0},   {1, false, 1},   {2, false, 3},   {3, false, 6},     {4, false, 10},  {5, false, -1},
        {-1, false, 10}, {-2, false, 6},  {-4, false, 1},  {-5, false, 0},    {-6, false, -1}, {5, true, 11},
        {9, true, 11},   {-6, true, 0},   {-100, true, 0}, {2, true, 3},      {-2, true, 6},   {0, true, 0},
    };
    for (const auto &c : cases) {
        const uint8_t *p = nullptr;
        // Catches the exception as an object, so valid and failing indexes can share one table.
        ov_obj_t exc = raised([&] { p = str_index_to_ptr(&ov_type_str, data, len, i(c.index), c.is_slice); });
        if (c.offset < 0) {
            ASSERT_NE(exc, OV_OBJ_NULL) << c.index;
            EXPECT_EQ(str_of(exc), "string index out of range");
        } else {
            ASSERT_EQ(exc, OV_OBJ_NULL) << c.index;
            EXPECT_EQ(p - data, c.offset) << c.index << (c.is_slice ? " slice" : "");
        }
    }
    // The empty text has no character, but both slice ends.
    expect_raise(&ov_type_IndexError, "string index out of range",
                 [] { str_index_to_ptr(&ov_type_str, u8(""), 0, i(0), false); });
    // The length of 0 counts here and not the data behind the pointer, so the start is also the
    // end.
    EXPECT_EQ(str_index_to_ptr(&ov_type_str, data, 0, i(-1), true), data);
    expect_raise(&ov_type_TypeError, "string indices must be integers, not str",
                 [&] { str_index_to_ptr(&ov_type_str, data, len, q(OV_QSTR_len), false); });
    // True is accepted as the index 1.
    EXPECT_EQ(str_index_to_ptr(&ov_type_str, data, len, ov_const_true, false), data + 1);

    // bytes index by byte.
    EXPECT_EQ(str_index_to_ptr(&ov_type_bytes, data, len, i(2), false), data + 2);
    EXPECT_EQ(str_index_to_ptr(&ov_type_bytes, data, len, i(-1), false), data + 10);
    // The clamping of slice bounds applies to bytes too: 20 becomes the length, 11.
    EXPECT_EQ(str_index_to_ptr(&ov_type_bytes, data, len, i(20), true), data + 11);
    expect_raise(&ov_type_IndexError, "index out of range",
                 [&] { str_index_to_ptr(&ov_type_bytes, data, len, i(11), false); });

    // Items and search positions follow the same walk.
    ov_obj_t s = heap_str(t);
    EXPECT_EQ(text(ov_obj_subscr(s, i(3), OV_OBJ_SENTINEL)), "\xf0\x9f\x98\x80");
    EXPECT_EQ(text(ov_obj_subscr(s, i(-4), OV_OBJ_SENTINEL)), "\xc3\xa9");
    // An item of bytes is an int, here the first byte of e-acute.
    EXPECT_EQ(ov_obj_subscr(ov_obj_new_bytes(data, len), i(1), OV_OBJ_SENTINEL), i(0xc3));
    EXPECT_EQ(text(ov_obj_str_slice(s, i(1), i(3), ov_const_none)), "\xc3\xa9\xe4\xb8\xad");
    // Positions are reported in characters: z is at byte 10 but is character 4. The same search in
    // bytes gives 10 further down.
    EXPECT_EQ(call(s, OV_QSTR_find, {heap_str("z")}), i(4));
    // The start -2 is the emoji itself, and the answer 3 counts from the beginning of the whole
    // text rather than from that start.
    EXPECT_EQ(call(s, OV_QSTR_find, {heap_str("\xf0\x9f\x98\x80"), i(-2)}), i(3));
    // An empty needle matches before each character and once at the end, which makes 5 + 1 = 6.
    // The range in the next check holds three characters and so gives 4.
    EXPECT_EQ(call(s, OV_QSTR_count, {q(OV_QSTR_)}), i(6));
    EXPECT_EQ(call(s, OV_QSTR_count, {q(OV_QSTR_), i(1), i(-1)}), i(4));
    EXPECT_EQ(call(ov_obj_new_bytes(data, len), OV_QSTR_find, {bytes_obj("z")}), i(10));
}

// ---- byte search ---------------------------------------------------------------------

TEST_F(str, find_subbytes_first_and_last) {
    static constexpr struct {
        const char *hay, *needle;
        // An empty needle is found at whichever end the search begins, so abc gives 0 and 3.
        // Matches may overlap: in aaa the last aa starts at 1.
        int first, last;  // -1: absent
    } cases[] = {
        {"abcabc", "bc", 1, 4}, {"abcabc", "abcabc", 0, 0}, {"abcabc", "abcabcd", -1, -1}, {"abc", "", 0, 3},
        {"", "", 0, 0},         {"", "a", -1, -1},          {"aaa", "aa", 0, 1},           {"abc", "x", -1, -1},
    };
    for (const auto &c : cases) {
        const uint8_t *hay = u8(c.hay);
        size_t hlen = strlen(c.hay), nlen = strlen(c.needle);
        const uint8_t *f = find_subbytes(hay, hlen, u8(c.needle), nlen, 1);
        // The last argument is the direction: 1 finds the first match and -1 the last.
        const uint8_t *l = find_subbytes(hay, hlen, u8(c.needle), nlen, -1);
        EXPECT_EQ(f == nullptr ? -1 : int(f - hay), c.first) << c.hay << " / " << c.needle;
        EXPECT_EQ(l == nullptr ? -1 : int(l - hay), c.last) << c.hay << " / " << c.needle;
    }
}

// ---- printing helpers -------------------------------------------------------------------

TEST_F(str, quoted_and_json_forms) {
    capture_t c;
    // As str, the valid two-byte character is printed as it stands and 7f is escaped. The
    // apostrophe in the text makes the printer choose double quotes.
    ov_str_print_quoted(&c.print, u8("\xc3\xa9'\x7f"), 4, false);
    EXPECT_EQ(c.text, "\"\xc3\xa9'\\x7f\"");
    // The capture collects all output, so it has to be emptied before the next form is printed.
    c.text.clear();
    // As bytes, the values above 7f are escaped one by one. With both kinds of quote present the
    // outer quotes are single and the inner single quote gets a backslash.
    ov_str_print_quoted(&c.print, u8("\xc3\xa9'\""), 4, true);
    EXPECT_EQ(c.text, "'\\xc3\\xa9\\'\"'");
    c.text.clear();
    // JSON output escapes the quote, the backslash and control characters such as 1f, but leaves
    // 7f and the two-byte character unchanged.
    ov_str_print_json(&c.print, u8("a\"\\\t\x1f\x7f\xc3\xa9"), 8);
    EXPECT_EQ(c.text, "\"a\\\"\\\\\\t\\u001f\x7f\xc3\xa9\"");
}

// ---- hex --------------------------------------------------------------------------------

TEST_F(str, hex_and_fromhex) {
    ov_obj_t data = bytes_obj("\x01\xab\xff");
    // Of this two-character separator a single colon appears between the byte pairs.
    ov_obj_t args[2] = {data, heap_str("::")};
    ov_obj_t as_str = ov_obj_bytes_hex(2, args, &ov_type_str);
    EXPECT_TRUE(ov_obj_is_str(as_str));
    EXPECT_EQ(text(as_str), "01:ab:ff");
    // With a count of 1 the separator in args is not looked at.
    ov_obj_t as_bytes = ov_obj_bytes_hex(1, args, &ov_type_bytes);
    EXPECT_TRUE(ov_obj_is_exact_type(as_bytes, &ov_type_bytes));
    EXPECT_EQ(text(as_bytes), "01abff");
    ov_obj_t empty[1] = {ov_const_empty_bytes};
    EXPECT_EQ(ov_obj_bytes_hex(1, empty, &ov_type_str), q(OV_QSTR_));
    EXPECT_EQ(ov_obj_bytes_hex(1, empty, &ov_type_bytes), ov_const_empty_bytes);

    ov_obj_t bytes_type = ov_obj_from_ptr(&ov_type_bytes);
    // Blanks and tabs between the pairs are skipped, and digits of either case are taken.
    EXPECT_EQ(text(ov_obj_bytes_fromhex(bytes_type, heap_str(" 01 ab\tFF "))), "\x01\xab\xff");
    EXPECT_EQ(ov_obj_bytes_fromhex(bytes_type, heap_str("  ")), ov_const_empty_bytes);
    EXPECT_EQ(text(ov_obj_bytes_fromhex(bytes_type, bytes_obj("4a"))), "J");
    // The whitespace in 0 1 splits a pair and is refused there, and abc leaves one digit without a
    // partner.
    for (const char *bad : {"0", "0g", "g0", "0 1", "abc"}) {
        expect_raise(&ov_type_ValueError, "non-hex digit", [&] { ov_obj_bytes_fromhex(bytes_type, heap_str(bad)); });
    }
}

// ---- the method table -----------------------------------------------------------------------

TEST_F(str, method_windows_of_the_shared_table) {
    // The lengths fit together: the 2 entries of array and the 29 of bytes make the 31 of
    // bytearray. Adding or moving a method in the table shifts these figures.
    static constexpr struct {
        const ov_obj_dict_t *dict;
        size_t len;
        qstr first, last;
    } windows[] = {
        {&ov_obj_array_locals_dict, 2, OV_QSTR_append, OV_QSTR_extend},
        {&ov_obj_bytearray_locals_dict, 31, OV_QSTR_append, OV_QSTR_islower},
        {&ov_obj_bytes_locals_dict, 29, OV_QSTR_hex, OV_QSTR_islower},
        {&ov_obj_str_locals_dict, 27, OV_QSTR_find, OV_QSTR_encode},
    };
    for (const auto &w : windows) {
        const ov_map_t &m = w.dict->map;
        // The checks below use the expected length as an index, so a wrong length has to stop the
        // test here.
        ASSERT_EQ(m.used, w.len);
        EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
        EXPECT_EQ(m.table[0].key, q(w.first));
        EXPECT_EQ(m.table[w.len - 1].key, q(w.last));
    }
    // Through a pointer the compiler cannot follow: the records are declared
    // as bare headers, larger than that once their slots follow.
    const ov_obj_type_t *volatile str_type = &ov_type_str;
    const ov_obj_type_t *volatile bytes_type = &ov_type_bytes;
    EXPECT_EQ(ov_type_get_locals_dict(str_type), &ov_obj_str_locals_dict);
    EXPECT_EQ(ov_type_get_locals_dict(bytes_type), &ov_obj_bytes_locals_dict);
    // str and bytes share the function objects of the common methods.
    ov_map_t *str_map = const_cast<ov_map_t *>(&ov_obj_str_locals_dict.map);
    ov_map_t *bytes_map = const_cast<ov_map_t *>(&ov_obj_bytes_locals_dict.map);
    EXPECT_EQ(ov_map_lookup(str_map, q(OV_QSTR_split), OV_MAP_LOOKUP)->value,
              ov_map_lookup(bytes_map, q(OV_QSTR_split), OV_MAP_LOOKUP)->value);
    // Each type must miss a method that lies outside its own window: hex for str, and encode for
    // bytes.
    EXPECT_EQ(ov_map_lookup(str_map, q(OV_QSTR_hex), OV_MAP_LOOKUP), nullptr);
    EXPECT_EQ(ov_map_lookup(bytes_map, q(OV_QSTR_encode), OV_MAP_LOOKUP), nullptr);
}

// ---- operators ------------------------------------------------------------------------------

TEST_F(str, containment_and_comparison_operands) {
    // For a str an operand of the wrong type raises at once, while bytes below return null for an
    // int.
    expect_raise(&ov_type_TypeError, "can't convert 'int' object to str implicitly",
                 [] { ov_obj_str_binary_op(OV_BINARY_OP_CONTAINS, heap_str("abc"), i(1)); });
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_CONTAINS, heap_str("abc"), q(OV_QSTR_)), ov_const_true);
    // bytes read any buffer on the right; anything else is not supported.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_CONTAINS, bytes_obj("abc"), heap_str("bc")), ov_const_true);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_CONTAINS, bytes_obj("abc"), i(98)), OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_LESS, bytes_obj("ab"), bytes_obj("b")), ov_const_true);
    // Bytes compare as unsigned values. Read as signed chars, ff would be -1 and come before 7f.
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_MORE_EQUAL, bytes_obj("\xff"), bytes_obj("\x7f")), ov_const_true);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_LESS, heap_str("a"), bytes_obj("b")), OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_str_binary_op(OV_BINARY_OP_SUBTRACT, heap_str("a"), heap_str("b")), OV_OBJ_NULL);
    // Generic equality never makes str and bytes equal.
    EXPECT_FALSE(ov_obj_equal(q(OV_QSTR_len), bytes_obj("len")));
    EXPECT_FALSE(ov_obj_equal(bytes_obj("len"), q(OV_QSTR_len)));
    // The length would be 3 times 0x30000000, which is 0x90000000 and more than a signed 32-bit
    // number holds.
    expect_raise(&ov_type_OverflowError, "small int overflow",
                 [] { ov_obj_str_binary_op(OV_BINARY_OP_MULTIPLY, heap_str("abc"), i(0x30000000)); });
}

}  // namespace

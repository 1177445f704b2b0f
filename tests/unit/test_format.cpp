// Unit tests of the formatters' native contracts: the automatic field
// counter of the format helper, the result types, and that every str result
// of the byte-oriented paths (precision cuts, the 'c' type) is valid UTF-8.
// Behaviour seen from Python is tested by the programs in tests/python/format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

std::string text(ov_obj_t o) {
    size_t len;
    const uint8_t *d = ov_obj_str_get_data(o, &len);
    return std::string(reinterpret_cast<const char *>(d), len);
}

const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
ov_obj_t heap_str(const char *s) { return ov_obj_new_str_copy(&ov_type_str, u8(s), strlen(s)); }
ov_obj_t bytes_obj(const char *s) { return ov_obj_new_bytes(u8(s), strlen(s)); }
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }

// The helper over the whole template args[0], returning the text and the
// final field counter.
std::string helper(std::initializer_list<ov_obj_t> args, int *arg_i) {
    const ov_obj_t *a = args.begin();
    size_t len;
    const char *t = reinterpret_cast<const char *>(ov_obj_str_get_data(a[0], &len));
    *arg_i = 0;
    vstr_t v = ov_obj_str_format_helper(t, t + len, arg_i, args.size(), a, nullptr);
    std::string s(v.buf, v.len);
    vstr_clear(&v);
    return s;
}

class format : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

TEST_F(format, helper_counts_automatic_fields_and_marks_manual_numbering) {
    int arg_i;
    EXPECT_EQ(helper({heap_str("{}{}"), i(1), i(2), i(3)}, &arg_i), "12");
    EXPECT_EQ(arg_i, 2);
    // A nested field of a spec takes the argument after its field's own.
    EXPECT_EQ(helper({heap_str("{:{}}|{}"), i(7), i(3), i(9)}, &arg_i), "  7|9");
    EXPECT_EQ(arg_i, 3);
    EXPECT_EQ(helper({heap_str("{1}{0}"), i(1), i(2)}, &arg_i), "21");
    EXPECT_EQ(arg_i, -1);
    EXPECT_EQ(helper({heap_str("no fields {{}}"), i(1)}, &arg_i), "no fields {}");
    EXPECT_EQ(arg_i, 0);

    // Without keywords (null map) a named field is a KeyError with the name.
    ov_obj_t exc = raised([] {
        int n;
        helper({heap_str("{name}")}, &n);
    });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_KeyError);
    ov_obj_exception_t *e = ov_obj_to_ptr<ov_obj_exception_t>(exc);
    ASSERT_EQ(e->args->len, 1u);
    EXPECT_EQ(text(e->args->items[0]), "name");
}

TEST_F(format, results_have_the_template_type) {
    ov_obj_t args[] = {bytes_obj("{}:{:>3}"), i(1), bytes_obj("ab")};
    ov_obj_t r = ov_obj_str_format(3, args, nullptr);
    ASSERT_TRUE(ov_obj_is_exact_type(r, &ov_type_bytes));
    EXPECT_EQ(text(r), "1: ab");

    ov_obj_t tuple_items[] = {i(255), heap_str("x")};
    r = ov_obj_str_modulo_format(bytes_obj("%x%s"), ov_obj_new_tuple(2, tuple_items));
    ASSERT_TRUE(ov_obj_is_exact_type(r, &ov_type_bytes));
    EXPECT_EQ(text(r), "ffx");
    r = ov_obj_str_modulo_format(heap_str("%s"), bytes_obj("x"));
    EXPECT_TRUE(ov_obj_is_str(r));
    EXPECT_EQ(text(r), "b'x'");

    // A result whose text is interned is the interned string itself.
    ov_obj_t fmt_args[] = {heap_str("{}end"), heap_str("app")};
    EXPECT_EQ(ov_obj_str_format(2, fmt_args, nullptr), ov_obj_new_qstr(OV_QSTR_append));
    EXPECT_EQ(ov_obj_str_modulo_format(heap_str("ap%s"), heap_str("pend")), ov_obj_new_qstr(OV_QSTR_append));
}

TEST_F(format, str_results_stay_valid_utf8) {
    // "\xc3\xa9" is one two-byte character; cuts back off to its start.
    static constexpr struct {
        const char *tmpl;
        const char *arg;  // null: the int below
        ov_int_t n;
        const char *expect;
    } cases[] = {
        {"{:.1}", "\xc3\xa9" "a", 0, ""},
        {"{:.2}", "\xc3\xa9" "a", 0, "\xc3\xa9"},
        {"{:.2}", "a\xc3\xa9", 0, "a"},
        {"{:.3}", "a\xe2\x82\xac", 0, "a"},
        {"{:.4}", "a\xe2\x82\xac", 0, "a\xe2\x82\xac"},
        {"{!r:.2}", "\xc3\xa9", 0, "'"},
        {"{:c}", nullptr, 0xe9, "\xc3\xa9"},
        {"{:c}", nullptr, 0x263a, ":"},
        {"{:c}", nullptr, -1, "\xc3\xbf"},
        {"{:3c}|", nullptr, 0x80, " \xc2\x80|"},
    };
    for (const auto &c : cases) {
        ov_obj_t arg = c.arg != nullptr ? heap_str(c.arg) : i(c.n);
        ov_obj_t args[] = {heap_str(c.tmpl), arg};
        ov_obj_t r = ov_obj_str_format(2, args, nullptr);
        std::string got = text(r);
        EXPECT_EQ(got, c.expect) << c.tmpl;
        EXPECT_TRUE(utf8_check(u8(got.data()), got.size())) << c.tmpl;
    }

    static constexpr struct {
        const char *tmpl;
        const char *arg;
        ov_int_t n;
        const char *expect;
    } pcases[] = {
        {"%.1s", "\xc3\xa9", 0, ""},
        {"%.3s", "\xc3\xa9\xc3\xa9", 0, "\xc3\xa9"},
        {"%.2r", "\xc3\xa9", 0, "'"},
        {"%c", nullptr, 0xe9, "\xc3\xa9"},
        {"%c", nullptr, 0x1ff, "\xc3\xbf"},
    };
    for (const auto &c : pcases) {
        ov_obj_t arg = c.arg != nullptr ? heap_str(c.arg) : i(c.n);
        std::string got = text(ov_obj_str_modulo_format(heap_str(c.tmpl), arg));
        EXPECT_EQ(got, c.expect) << c.tmpl;
        EXPECT_TRUE(utf8_check(u8(got.data()), got.size())) << c.tmpl;
    }

    // bytes results are raw: a cut or a 'c' byte is not adjusted.
    ov_obj_t args[] = {bytes_obj("{:.1}|{:c}"), bytes_obj("\xc3\xa9"), i(0xe9)};
    EXPECT_EQ(text(ov_obj_str_format(3, args, nullptr)), "\xc3|\xe9");
    EXPECT_EQ(text(ov_obj_str_modulo_format(bytes_obj("%c"), i(0x1e9))), "\xe9");
}

TEST_F(format, nested_specs_are_stack_checked) {
    std::string t;
    for (int k = 0; k < 500; ++k) {
        t += "{0:";
    }
    t += std::string(500, '}');
    ov_obj_t args[] = {heap_str(t.c_str()), heap_str("")};
    // Some depth is fine; a limit near the current depth stops the recursion.
    EXPECT_EQ(text(ov_obj_str_format(2, args, nullptr)), "");
    ov_stack_set_limit(ov_stack_usage() + 16 * 1024);
    ov_obj_t exc = raised([&] { ov_obj_str_format(2, args, nullptr); });
    ov_stack_set_limit(1024 * 1024);
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_RuntimeError);
}

}  // namespace

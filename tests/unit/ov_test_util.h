// tests/unit/ov_test_util.h: what many unit tests need to look at results:
// text of a printed object, the exception a piece of code raises, and a check
// that it raises a given type with a given message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"

// A print sink that collects the text.
struct capture_t {
    ov_print_t print;
    std::string text;
    capture_t() : print{this, &capture_t::strn} {}
    static void strn(void *data, const char *str, size_t len) { static_cast<capture_t *>(data)->text.append(str, len); }
};

inline std::string repr(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

// The exception f raises, or null when it returns.
template <class F>
ov_obj_t raised(F &&f) {
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try([&] { f(); }, [&](void *e) { exc = ov_obj_from_ptr(e); });
    return exc;
}

// f raises exactly `type`, whose str() is `msg`.
template <class F>
void expect_raise(const ov_obj_type_t *type, const std::string &msg, F &&f) {
    ov_obj_t exc = raised(f);
    ASSERT_NE(exc, OV_OBJ_NULL) << "nothing raised, expected: " << msg;
    EXPECT_EQ(ov_obj_get_type(exc), type) << repr(exc, PRINT_EXC);
    EXPECT_EQ(repr(exc, PRINT_STR), msg);
}

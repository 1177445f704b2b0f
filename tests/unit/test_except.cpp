// Unit tests of exceptions: the hierarchy, construction and printing, message
// formatting and its degraded forms without memory, matching, attributes and
// tracebacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// Reads an exception's text through a vstr sink, as native callers do.
std::string print_to_string(ov_obj_t o, ov_print_kind_t kind) {
    // The sink starts with room for 16 bytes and grows as text arrives. The text is copied into a
    // std::string by length before vstr_clear releases the buffer, so the result outlives the vstr
    // and keeps embedded NUL bytes.
    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 16, &print);
    ov_obj_print_helper(&print, o, kind);
    std::string text(vstr_str(&v), vstr_len(&v));
    vstr_clear(&v);
    return text;
}

std::string str_of(ov_obj_t o) { return print_to_string(o, PRINT_STR); }
std::string repr_of(ov_obj_t o) { return print_to_string(o, PRINT_REPR); }

// Small integers are encoded in the ov_obj_t value itself, which is why the tests can compare
// objects such as i(5) with plain EXPECT_EQ and why making one needs no heap.
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
ov_obj_t str_obj(const char *s) { return ov_obj_new_str(s, strlen(s)); }
ov_obj_t type_obj(const ov_obj_type_t *t) { return ov_obj_from_ptr(t); }
// Counts the constructor arguments in the native record. A message built by the formatting
// constructors counts as one argument, and a missing message as none.
size_t n_args(ov_obj_t exc) { return ov_obj_exception_get_native(exc)->args->len; }

// Goes through the runtime's lookup, not straight to the attr slot, so a name that is not found
// raises AttributeError. Callers that expect this wrap the call in raised().
ov_obj_t load_attr(ov_obj_t o, qstr attr) {
    ov_obj_t dest[2];
    ov_load_method(o, attr, dest);
    return dest[0];
}

// Stores through the attr slot; true when the slot accepted the store.
bool store_attr(ov_obj_t o, qstr attr, ov_obj_t value) {
    // The sentinel in dest[0] marks the request as a store, with the new value in dest[1]; a null
    // value there asks for deletion. The slot reports success by clearing dest[0]. Calling the
    // slot directly lets a refusal come back as false, while a value of the wrong type still
    // raises out of this helper.
    ov_obj_t dest[2] = {OV_OBJ_SENTINEL, value};
    ov_obj_exception_attr(o, attr, dest);
    return dest[0] == OV_OBJ_NULL;
}

// Every test runs between its own start and stop of the VM, so changes to the emergency records do
// not leak into the next test. One test stops the VM itself, so ov_test_vm_stop() must tolerate a
// second call from TearDown.
class except : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- the hierarchy ------------------------------------------------------------

TEST_F(except, hierarchy_matches_the_list) {
    // Every type of the list, with the name of its base as the list says.
    struct entry {
        const ov_obj_type_t *type;
        const char *name;
        const char *base;
    };
// Turns one line of the list into a pointer and two strings: X(ZeroDivisionError, ArithmeticError)
// would give {&ov_type_ZeroDivisionError, "ZeroDivisionError", "ArithmeticError"}. The table
// therefore follows the list by itself.
#define X(name, base) {&ov_type_##name, #name, #base},
    static const entry entries[] = {OV_EXCEPTION_LIST(X)};
#undef X
    // Pins the length of the list, so adding or removing an exception type has to change this
    // number too.
    EXPECT_EQ(std::size(entries), 33u);
    for (const entry &e : entries) {
        EXPECT_STREQ(qstr_str(e.type->name), e.name);
        // The types differ in name and parent but share the constructor, printer and attribute
        // slot, so behaviour that is special to one type has to be decided inside those shared
        // functions.
        EXPECT_EQ(ov_type_get_make_new(e.type), ov_obj_exception_make_new) << e.name;
        EXPECT_EQ(ov_type_get_print(e.type), ov_obj_exception_print) << e.name;
        EXPECT_EQ(ov_type_get_attr(e.type), ov_obj_exception_attr) << e.name;
        EXPECT_EQ(e.type->flags, OV_TYPE_FLAG_NONE) << e.name;
        const ov_obj_type_t *parent = static_cast<const ov_obj_type_t *>(ov_type_get_parent(e.type));
        EXPECT_EQ(ov_type_has_parent(e.type), parent != nullptr) << e.name;
        // A type without a parent has the word nullptr as its base in the list, and the macro
        // turns that into the string "nullptr". The null parent is mapped to the same text so that
        // the root can be compared like the others.
        EXPECT_STREQ(parent != nullptr ? qstr_str(parent->name) : "nullptr", e.base);
        EXPECT_TRUE(ov_obj_is_exception_type(type_obj(e.type))) << e.name;
        // The match function takes a class as well as an instance, so the type object is passed
        // here without constructing an exception.
        EXPECT_TRUE(ov_obj_exception_match(type_obj(e.type), &ov_type_BaseException)) << e.name;
    }
}

TEST_F(except, matching) {
    // Matching climbs the parent chain: ZeroDivisionError, ArithmeticError, Exception,
    // BaseException. LookupError lies on another branch and OverflowError is not an ancestor, so
    // both fail.
    ov_obj_t zde = ov_obj_new_exception(&ov_type_ZeroDivisionError);
    EXPECT_TRUE(ov_obj_exception_match(zde, &ov_type_ZeroDivisionError));
    EXPECT_TRUE(ov_obj_exception_match(zde, &ov_type_ArithmeticError));
    EXPECT_TRUE(ov_obj_exception_match(zde, &ov_type_Exception));
    EXPECT_TRUE(ov_obj_exception_match(zde, &ov_type_BaseException));
    EXPECT_FALSE(ov_obj_exception_match(zde, &ov_type_LookupError));
    EXPECT_FALSE(ov_obj_exception_match(zde, &ov_type_OverflowError));
    EXPECT_TRUE(ov_obj_exception_match(type_obj(&ov_type_BrokenPipeError), &ov_type_OSError));
    // KeyboardInterrupt descends from BaseException but not from Exception, so a handler for
    // Exception lets it pass.
    EXPECT_FALSE(ov_obj_exception_match(type_obj(&ov_type_KeyboardInterrupt), &ov_type_Exception));

    // The two predicates split classes from instances: an exception class is not an instance, an
    // instance is not a type, and ordinary types or values are neither.
    EXPECT_TRUE(ov_obj_is_exception_instance(zde));
    EXPECT_FALSE(ov_obj_is_exception_instance(type_obj(&ov_type_ZeroDivisionError)));
    EXPECT_FALSE(ov_obj_is_exception_instance(i(1)));
    EXPECT_FALSE(ov_obj_is_exception_type(type_obj(&ov_type_int)));
    EXPECT_FALSE(ov_obj_is_exception_type(zde));
    EXPECT_FALSE(ov_obj_is_exception_type(ov_const_none));
}

// ---- construction and printing ------------------------------------------------

TEST_F(except, construction_and_printing) {
    ov_obj_t ve = type_obj(&ov_type_ValueError);
    ov_obj_t none = ov_call_function_0(ve);
    ov_obj_t one = ov_call_function_1(ve, str_obj("bad"));
    ov_obj_t two = ov_call_function_2(ve, str_obj("a"), i(1));
    // The str form depends on the argument count: nothing for none, the argument itself for one,
    // and the whole tuple for two. The repr form is the class name followed by the args tuple,
    // hence the trailing comma in "('bad',)". PRINT_EXC puts the class name and ": " first, even
    // when no text follows.
    const struct {
        ov_obj_t exc;
        const char *str, *repr, *exc_kind;
    } cases[] = {
        {none, "", "ValueError()", "ValueError: "},
        {one, "bad", "ValueError('bad',)", "ValueError: bad"},
        {two, "('a', 1)", "ValueError('a', 1)", "ValueError: ('a', 1)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_of(c.exc), c.str);
        EXPECT_EQ(repr_of(c.exc), c.repr);
        EXPECT_EQ(print_to_string(c.exc, PRINT_EXC), c.exc_kind);
    }
    // An exception without arguments points at the shared constant tuple, and one without
    // traceback at the shared constant record. Both are compared by address, since code elsewhere
    // can recognise the empty state that way.
    EXPECT_EQ(ov_obj_exception_get_native(none)->args, reinterpret_cast<const ov_obj_tuple_t *>(&ov_const_empty_tuple_obj));
    EXPECT_EQ(ov_obj_exception_get_native(one)->traceback, &ov_const_empty_traceback_obj);
    EXPECT_NE(one, two);

    // The subclass modifier: the class name was printed by the instance.
    EXPECT_EQ(print_to_string(one, ov_print_kind_t(PRINT_EXC | PRINT_EXC_SUBCLASS)), ": bad");
    // In the repr form the modifier drops the class name and leaves the args tuple. In the str
    // form, checked next, there was no class name to drop, so the output does not change.
    EXPECT_EQ(print_to_string(one, ov_print_kind_t(PRINT_REPR | PRINT_EXC_SUBCLASS)), "('bad',)");
    EXPECT_EQ(print_to_string(two, ov_print_kind_t(PRINT_STR | PRINT_EXC_SUBCLASS)), "('a', 1)");
    // PRINT_RAW is neither str nor exception style, so it falls through to the args tuple, here
    // without the class name.
    EXPECT_EQ(print_to_string(one, PRINT_RAW), "('bad',)");

    // Keyword arguments follow the positional ones as name and value pairs, so this array with
    // counts 0 and 1 means value=1.
    ov_obj_t kw[2] = {ov_obj_new_qstr(OV_QSTR_value), i(1)};
    // raised() hands back the exception that the lambda threw, or OV_OBJ_NULL when nothing was
    // raised. The ASSERT that follows keeps the later checks from touching a null object.
    ov_obj_t exc = raised([&] { ov_call_function_n_kw(ve, 0, 1, kw); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_TypeError);
    EXPECT_EQ(str_of(exc), "function doesn't take keyword arguments");
}

TEST_F(except, formatted_messages) {
    // The text is formatted at construction and stored as one str argument, so str() of the
    // exception prints it bare and not as a tuple.
    ov_obj_t e = ov_obj_new_exception_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("can't convert %s to int"), "str");
    EXPECT_EQ(ov_obj_get_type(e), &ov_type_TypeError);
    ASSERT_EQ(n_args(e), 1u);
    ov_obj_t msg = ov_obj_exception_get_native(e)->args->items[0];
    EXPECT_TRUE(ov_obj_is_exact_type(msg, &ov_type_str));
    EXPECT_EQ(str_of(e), "can't convert str to int");
    // The message is 24 bytes long, and its hash must equal the one computed for the same bytes as
    // a qstr. Otherwise it would not behave like an equal string in comparisons and dict lookups.
    EXPECT_EQ(ov_obj_str_get_hash(msg), qstr_compute_hash(reinterpret_cast<const uint8_t *>("can't convert str to int"), 24));

    EXPECT_EQ(str_of(ov_obj_new_exception_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("division by zero"))),
              "division by zero");
    // A message taken as it is: no directive is interpreted.
    EXPECT_EQ(str_of(ov_obj_new_exception_msg(&ov_type_TypeError, OV_ERROR_TEXT("can't convert %s to int"))),
              "can't convert %s to int");
    // A null message means no argument at all, not a None or an empty string.
    EXPECT_EQ(n_args(ov_obj_new_exception_msg(&ov_type_TypeError, nullptr)), 0u);

    // Text much longer than the stored message grows the buffer as it goes.
    std::string longer(600, 'x');
    // Distinct first and last characters make a cut or shifted copy show up, which 600 equal
    // characters would hide less clearly.
    longer[0] = 'A';
    longer[599] = 'Z';
    ov_obj_t big = ov_obj_new_exception_msg_varg(&ov_type_ValueError, OV_ERROR_TEXT("%s"), longer.c_str());
    EXPECT_EQ(str_of(big), longer);
    size_t len;
    // The length excludes the terminator, so the text occupies indexes 0 to 599 and the NUL sits
    // at index 600.
    const uint8_t *data = ov_obj_str_get_data(ov_obj_exception_get_native(big)->args->items[0], &len);
    EXPECT_EQ(len, 600u);
    EXPECT_EQ(data[600], 0) << "the text is NUL-terminated";

    // Covers two directives in one format, with a nine digit number and a negative one, so the
    // arguments must be consumed in order and the sign kept.
    ov_obj_t many = ov_obj_new_exception_msg_varg(
        &ov_type_ValueError, OV_ERROR_TEXT("requested length %d but object has length %d"), 123456789, -1);
    EXPECT_EQ(str_of(many), "requested length 123456789 but object has length -1");
}

TEST_F(except, degraded_construction_when_the_heap_is_locked) {
    // While the lock is held, allocation on the heap fails. The calls up to gc_unlock() therefore
    // pass only type pointers, constant text and a small integer. The checks wait until after the
    // unlock because str_of() needs a growing buffer of its own.
    gc_lock();
    ov_obj_t e = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("division by zero"));
    ov_obj_t caught = raised([] { ov_raise_ZeroDivisionError(); });
    ov_obj_t made = ov_call_function_1(type_obj(&ov_type_KeyError), i(5));
    gc_unlock();

    // Each one reused the emergency record, so only the last stays intact.
    EXPECT_EQ(ov_obj_to_ptr(e), &OV_STATE_VM(ov_emergency_exception_obj));
    // Equal handles prove that the same record was handed out three times: first as ValueError,
    // then as ZeroDivisionError, finally as KeyError. A caller holding an emergency exception must
    // expect its contents to change with the next one.
    EXPECT_EQ(caught, e);
    EXPECT_EQ(made, e);
    EXPECT_EQ(ov_obj_get_type(made), &ov_type_KeyError);
    // The argument 5 was given but is lost, because the tuple to hold it could not be allocated.
    // The type survives, and str() falls back to the empty text.
    EXPECT_EQ(n_args(made), 0u);
    EXPECT_EQ(str_of(made), "");
    EXPECT_EQ(print_to_string(made, PRINT_EXC), "KeyError: ");

    // Nothing was allocated, and the heap still works afterwards.
    ov_obj_t fresh = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("division by zero"));
    // With memory available again, construction goes back to a separate record and keeps its
    // message.
    EXPECT_NE(ov_obj_to_ptr(fresh), &OV_STATE_VM(ov_emergency_exception_obj));
    EXPECT_EQ(str_of(fresh), "division by zero");
}

TEST_F(except, construction_without_any_heap) {
    ov_test_vm_stop();
    // The rest of the test means something only if no heap exists at all, as opposed to a locked
    // one, so this is asserted first.
    ASSERT_FALSE(gc_alloc_possible());
    ov_obj_t e = ov_obj_new_exception_msg_varg(&ov_type_RuntimeError, OV_ERROR_TEXT("can't convert %s to int"), "x");
    ov_obj_t a = ov_obj_new_exception_arg1(&ov_type_IndexError, i(1));
    // Adding an entry without a heap must neither fail nor raise. The entry is dropped, and the
    // traceback read back below has length 0.
    ov_obj_exception_add_traceback(a, OV_QSTR_main, 1, 0);
    EXPECT_EQ(ov_obj_get_type(a), &ov_type_IndexError);
    // Both constructions fell back to the record in the VM state, which needs no heap. The second
    // overwrote the first, so e now also reads as an IndexError.
    EXPECT_EQ(ov_obj_to_ptr(e), ov_obj_to_ptr(a));
    EXPECT_EQ(n_args(a), 0u);
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(a, &n, &values);
    EXPECT_EQ(n, 0u);
}

TEST_F(except, emergency_records_are_reinitialised) {
    // These records live in the VM state and are used repeatedly, so anything left from one use
    // would appear in the next report.
    ov_obj_exception_t *kbd = &OV_STATE_VM(ov_kbd_exception);
    EXPECT_EQ(kbd->base.type, &ov_type_KeyboardInterrupt);
    EXPECT_EQ(print_to_string(ov_obj_from_ptr(kbd), PRINT_EXC), "KeyboardInterrupt: ");
    EXPECT_EQ(OV_STATE_VM(ov_reload_exception).base.type, &ov_type_ReloadException);
    // Dirties the traceback and the flag so that the checks after ov_init_emergency_exceptions()
    // show a real reset and not just the initial state.
    ov_obj_exception_add_traceback(ov_obj_from_ptr(kbd), OV_QSTR_main, 3, 0);
    kbd->suppress_context = true;
    ov_init_emergency_exceptions();
    EXPECT_EQ(kbd->traceback, &ov_const_empty_traceback_obj);
    EXPECT_FALSE(kbd->suppress_context);
    EXPECT_EQ(n_args(ov_obj_from_ptr(kbd)), 0u);
}

// ---- attributes ---------------------------------------------------------------

TEST_F(except, attributes) {
    // The value attribute is the first constructor argument, and None when there is none.
    // ov_obj_exception_get_value() gives native code the same object without an attribute lookup.
    ov_obj_t si5 = ov_call_function_1(type_obj(&ov_type_StopIteration), i(5));
    EXPECT_EQ(load_attr(si5, OV_QSTR_value), i(5));
    EXPECT_EQ(load_attr(ov_obj_new_exception(&ov_type_StopIteration), OV_QSTR_value), ov_const_none);
    EXPECT_EQ(ov_obj_exception_get_value(si5), i(5));
    EXPECT_EQ(repr_of(load_attr(si5, OV_QSTR_args)), "(5,)");

    // The positions matter: index 0 is errno, 1 strerror, 2 filename and 4 filename2. The 0 at
    // index 3 is a filler that none of these attributes may return. TimeoutError is used to show
    // that the names also work on a subclass of OSError.
    ov_obj_t os_args[5] = {i(2), str_obj("x"), str_obj("f"), i(0), str_obj("g")};
    ov_obj_t os5 = ov_obj_new_exception_args(&ov_type_TimeoutError, 5, os_args);
    EXPECT_EQ(load_attr(os5, OV_QSTR_errno), i(2));
    EXPECT_EQ(str_of(load_attr(os5, OV_QSTR_strerror)), "x");
    EXPECT_EQ(str_of(load_attr(os5, OV_QSTR_filename)), "f");
    EXPECT_EQ(str_of(load_attr(os5, OV_QSTR_filename2)), "g");
    ov_obj_t os0 = ov_obj_new_exception(&ov_type_OSError);
    // On an OSError an absent argument reads as None and does not raise, so handlers can look at
    // errno without checking the argument count first.
    EXPECT_EQ(load_attr(os0, OV_QSTR_errno), ov_const_none);
    EXPECT_EQ(load_attr(os0, OV_QSTR_filename), ov_const_none);

    // Attributes of one family are not found on the others.
    ov_obj_t ve = ov_obj_new_exception(&ov_type_ValueError);
    ov_obj_t exc = raised([&] { load_attr(ve, OV_QSTR_errno); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(str_of(exc), "'ValueError' object has no attribute 'errno'");
    exc = raised([&] { load_attr(ve, OV_QSTR_value); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_AttributeError);

    // An untouched exception reads None for cause, context and traceback. The shared empty
    // traceback record is thus presented as None, not as a traceback object.
    EXPECT_EQ(load_attr(ve, OV_QSTR___cause__), ov_const_none);
    EXPECT_EQ(load_attr(ve, OV_QSTR___context__), ov_const_none);
    EXPECT_EQ(load_attr(ve, OV_QSTR___traceback__), ov_const_none);
    EXPECT_EQ(load_attr(ve, OV_QSTR___suppress_context__), ov_const_false);

    ov_obj_t ke = ov_obj_new_exception_arg1(&ov_type_KeyError, str_obj("k"));
    // Storing a cause also turns __suppress_context__ on, as the load two lines below confirms.
    // This is what makes an explicit cause win over an automatic context in reports.
    EXPECT_TRUE(store_attr(ve, OV_QSTR___cause__, ke));
    EXPECT_EQ(load_attr(ve, OV_QSTR___cause__), ke);
    EXPECT_EQ(load_attr(ve, OV_QSTR___suppress_context__), ov_const_true);
    EXPECT_TRUE(store_attr(ve, OV_QSTR___cause__, ov_const_none));
    EXPECT_EQ(load_attr(ve, OV_QSTR___cause__), ov_const_none);
    EXPECT_TRUE(store_attr(ve, OV_QSTR___context__, ke));
    EXPECT_EQ(load_attr(ve, OV_QSTR___context__), ke);
    // The flag takes any of the tested truth values: the integer 0 is converted and reads back as
    // False, not as 0.
    EXPECT_TRUE(store_attr(ve, OV_QSTR___suppress_context__, i(0)));
    EXPECT_EQ(load_attr(ve, OV_QSTR___suppress_context__), ov_const_false);
    // The slot refuses args by leaving the request unanswered, which differs from the type errors
    // further down: a refusal returns false here, a bad value raises.
    EXPECT_FALSE(store_attr(ve, OV_QSTR_args, ov_const_empty_tuple));
    EXPECT_FALSE(store_attr(ve, OV_QSTR___cause__, OV_OBJ_NULL));  // deleting is refused

    ov_obj_exception_add_traceback(ve, OV_QSTR_main, 1, 0);
    ov_obj_t tb = load_attr(ve, OV_QSTR___traceback__);
    ASSERT_NE(tb, ov_const_none);
    // rfind with position 0 can match only at the start, so this is a prefix test. The address
    // after it varies between runs and is left out.
    EXPECT_EQ(print_to_string(tb, PRINT_REPR).rfind("<traceback object at 0x", 0), 0u);
    // Storing None detaches the traceback from the exception while tb still refers to the record.
    // Storing tb again must bring back that same object, which the last comparison checks by
    // identity.
    EXPECT_TRUE(store_attr(ve, OV_QSTR___traceback__, ov_const_none));
    EXPECT_EQ(load_attr(ve, OV_QSTR___traceback__), ov_const_none);
    EXPECT_TRUE(store_attr(ve, OV_QSTR___traceback__, tb));
    EXPECT_EQ(load_attr(ve, OV_QSTR___traceback__), tb);

    // A value of the wrong type raises from within the slot, and the message names the expected
    // type and the type that was given.
    exc = raised([&] { store_attr(ve, OV_QSTR___traceback__, i(3)); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(str_of(exc), "__traceback__ must be of type traceback or None, not int");
    exc = raised([&] { store_attr(ve, OV_QSTR___context__, i(3)); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(str_of(exc), "__context__ must be of type BaseException or None, not int");
}

// ---- tracebacks ---------------------------------------------------------------

TEST_F(except, traceback_growth_and_clearing) {
    ov_obj_t e = ov_obj_new_exception(&ov_type_ValueError);
    for (size_t line = 1; line <= 5; ++line) {
        ov_obj_exception_add_traceback(e, OV_QSTR_main, line, line % 2 ? qstr(OV_QSTR_read) : 0);
    }
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(e, &n, &values);
    // The length counts words and not entries: 5 entries of 3 words give 15.
    ASSERT_EQ(n, 15u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(values[3 * k], size_t(OV_QSTR_main));
        // Entries stay in the order they were added. For k = 2 the line number is at index 7 and
        // must be 3.
        EXPECT_EQ(values[3 * k + 1], k + 1);
        EXPECT_EQ(values[3 * k + 2], (k + 1) % 2 ? qstr(OV_QSTR_read) : 0);
    }

    // Writes the native field directly, which bypasses the attribute slot and its side effect on
    // the flag; the flag is therefore set by hand in the next statement.
    ov_obj_exception_get_native(e)->cause = ov_obj_exception_get_native(ov_obj_new_exception(&ov_type_KeyError));
    ov_obj_exception_get_native(e)->suppress_context = true;
    // Clearing covers more than the traceback: the cause and the suppress flag must go too, or an
    // exception raised afresh would still report its old chain.
    ov_obj_exception_clear_traceback(e);
    const ov_obj_exception_t *native = ov_obj_exception_get_native(e);
    EXPECT_EQ(native->traceback, &ov_const_empty_traceback_obj);
    EXPECT_EQ(native->cause, nullptr);
    EXPECT_FALSE(native->suppress_context);
    ov_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
}

TEST_F(except, traceback_entries_are_dropped_when_the_heap_is_locked) {
    // The exception is created before the lock, so it is an ordinary heap record and only the
    // storage for its traceback is unavailable.
    ov_obj_t e = ov_obj_new_exception(&ov_type_ValueError);
    gc_lock();
    ov_obj_exception_add_traceback(e, OV_QSTR_main, 1, 0);
    gc_unlock();
    // The emergency traceback record stands in, without entries.
    EXPECT_EQ(ov_obj_exception_get_native(e)->traceback, &OV_STATE_VM(ov_emergency_traceback_obj));
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    // Once memory is back, entries are kept again.
    ov_obj_exception_add_traceback(e, OV_QSTR_main, 2, 0);
    ov_obj_exception_get_traceback(e, &n, &values);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 2u);
}

// Same capture as print_to_string(), but through the report printer, which adds traceback and
// chain. The limit follows the sign rules set out in the table of printing_with_traceback; 0 asks
// for the full report.
std::string print_with_traceback(ov_obj_t exc, ov_int_t limit) {
    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 16, &print);
    ov_obj_print_exception_with_limit(&print, exc, limit);
    std::string text(vstr_str(&v), vstr_len(&v));
    vstr_clear(&v);
    return text;
}

TEST_F(except, printing_with_traceback) {
    ov_obj_t e = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("division by zero"));
    // Without entries the traceback header is left out as well, and the report is the exception
    // line alone.
    EXPECT_EQ(print_with_traceback(e, 0), "ValueError: division by zero\n");

    // Raised in f (line 3), called from the module (line 5), called from
    // a block without name (line 9): innermost entries come first.
    qstr f = qstr_from_str("f");
    // Entries are added in the order unwinding meets them, from the raising frame outwards. The
    // printer has to reverse them to put the most recent call last.
    ov_obj_exception_add_traceback(e, OV_QSTR_main, 3, f);
    ov_obj_exception_add_traceback(e, OV_QSTR_main, 5, OV_QSTR__lt_module_gt_);
    ov_obj_exception_add_traceback(e, OV_QSTR_main, 9, 0);
    // Line endings are part of the expected text and are not uniform: the header and entries with
    // a block name end in CR LF, while an entry without one and the exception line end in LF
    // alone.
    const char *header = "Traceback (most recent call last):\r\n";
    const char *l9 = "  File \"main\", line 9\n";
    const char *l5 = "  File \"main\", line 5, in <module>\r\n";
    const char *l3 = "  File \"main\", line 3, in f\r\n";
    const char *last = "ValueError: division by zero\n";
    const struct {
        ov_int_t limit;
        std::string text;
    } cases[] = {
        {0, std::string(header) + l9 + l5 + l3 + last},
        {1, std::string(header) + l9 + last},
        {2, std::string(header) + l9 + l5 + last},
        {3, std::string(header) + l9 + l5 + l3 + last},
        {7, std::string(header) + l9 + l5 + l3 + last},
        {-1, std::string(header) + l3 + last},
        {-2, std::string(header) + l3 + l5 + last},
        {-5, std::string(header) + l3 + l5 + l9 + last},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(print_with_traceback(e, c.limit), c.text) << "limit " << c.limit;
    }

    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 16, &print);
    ov_obj_print_exception(&print, e);
    // The plain printer must equal the report with limit 0, the first row of the table.
    EXPECT_EQ(std::string(vstr_str(&v), vstr_len(&v)), cases[0].text);
    vstr_clear(&v);

    // Anything else prints as the exception line alone.
    EXPECT_EQ(print_with_traceback(ov_obj_new_small_int(4), 0), "4\n");
}

TEST_F(except, printing_chained_exceptions) {
    ov_obj_t ke = ov_obj_new_exception_arg1(&ov_type_KeyError, str_obj("k"));
    ov_obj_t ve = ov_obj_new_exception(&ov_type_ValueError);
    ASSERT_TRUE(store_attr(ve, OV_QSTR___cause__, ke));
    // The cause comes before the exception it led to, so the one that ended the program stands
    // last. The line for ValueError keeps its colon and space although it has no message.
    EXPECT_EQ(print_with_traceback(ve, 0),
              "KeyError: k\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "ValueError: \n");

    ov_obj_t te = ov_obj_new_exception_arg1(&ov_type_TypeError, i(1));
    ASSERT_TRUE(store_attr(te, OV_QSTR___context__, ve));
    // The context is printed with its own chain; a context behind
    // __suppress_context__ is skipped in favour of the cause.
    EXPECT_EQ(print_with_traceback(te, 0),
              "KeyError: k\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "ValueError: \n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "TypeError: 1\n");
    // The flag is set here without a cause, so the context is hidden and nothing takes its place;
    // only the TypeError line remains.
    ASSERT_TRUE(store_attr(te, OV_QSTR___suppress_context__, ov_const_true));
    EXPECT_EQ(print_with_traceback(te, 0), "TypeError: 1\n");

    // A loop in the chain ends at the exception already being printed.
    ASSERT_TRUE(store_attr(ke, OV_QSTR___context__, ve));
    // Printing starts at ve and follows its cause to ke, then the context of ke back to ve. That
    // one is already marked, so its line is printed without descending again, and the recursion
    // unwinds through ke to ve. This is why ValueError appears both first and last.
    EXPECT_EQ(print_with_traceback(ve, 0),
              "ValueError: \n"
              "\nDuring handling of the above exception, another exception occurred:\n\n"
              "KeyError: k\n"
              "\nThe above exception was the direct cause of the following exception:\n\n"
              "ValueError: \n");
    // The marks must be gone after printing, or the next report would take these exceptions for a
    // loop and cut their chains short.
    EXPECT_FALSE(ov_obj_exception_get_native(ke)->marked);
    EXPECT_FALSE(ov_obj_exception_get_native(ve)->marked);

    // A class given after `from` is kept but not printed.
    ov_obj_t re = ov_obj_new_exception(&ov_type_RuntimeError);
    // Storing a class is accepted, but a class has no arguments or traceback to report, so the
    // printer passes over it.
    ASSERT_TRUE(store_attr(re, OV_QSTR___cause__, type_obj(&ov_type_KeyError)));
    EXPECT_EQ(print_with_traceback(re, 0), "RuntimeError: \n");
    // A context that is set (even to a class) is chosen over the cause.
    ASSERT_TRUE(store_attr(re, OV_QSTR___cause__, ke));
    // Storing the cause just before switched suppression on, so it is switched off again to make
    // the context eligible.
    ASSERT_TRUE(store_attr(re, OV_QSTR___suppress_context__, ov_const_false));
    ASSERT_TRUE(store_attr(re, OV_QSTR___context__, type_obj(&ov_type_IndexError)));
    // The context is chosen first and then skipped for being a class. The printer does not fall
    // back to the cause, so KeyError is missing although ke is a printable instance.
    EXPECT_EQ(print_with_traceback(re, 0), "RuntimeError: \n");
}

// ---- OSError and the errno table --------------------------------------------

TEST_F(except, os_error_names_known_error_numbers) {
    const ov_obj_t two[2] = {i(2), str_obj("x")};
    const ov_obj_t three[3] = {i(2), str_obj("x"), str_obj("f")};
    const ov_obj_t unknown_pair[2] = {i(9999), str_obj("x")};
    const ov_obj_t text_first[1] = {str_obj("2")};
    // The numbered form needs a known error number as first argument and at most one more after
    // it. Three arguments, the unknown number 9999 and the text "2" each fall back to the ordinary
    // printing of args.
    const struct {
        const ov_obj_type_t *type;
        size_t n;
        const ov_obj_t *args;
        const char *str;
    } cases[] = {
        {&ov_type_OSError, 2, two, "[Errno 2] No such file/directory: x"},
        {&ov_type_OSError, 3, three, "(2, 'x', 'f')"},
        {&ov_type_OSError, 2, unknown_pair, "(9999, 'x')"},
        {&ov_type_OSError, 1, text_first, "2"},
        // Only OSError itself uses the numbered form.
        {&ov_type_TimeoutError, 2, two, "(2, 'x')"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_of(ov_obj_new_exception_args(c.type, c.n, c.args)), c.str);
    }
    ov_obj_t os2 = ov_obj_new_exception_arg1(&ov_type_OSError, i(2));
    // With the number alone the text ends after the table's name; the colon and detail appear only
    // when a second argument is given.
    EXPECT_EQ(str_of(os2), "[Errno 2] No such file/directory");
    EXPECT_EQ(print_to_string(os2, PRINT_EXC), "OSError: [Errno 2] No such file/directory");
    // The repr shows the stored arguments as they are, so the error number is not replaced by its
    // name.
    EXPECT_EQ(repr_of(os2), "OSError(2,)");
    EXPECT_EQ(str_of(ov_obj_new_exception_arg1(&ov_type_OSError, i(9999))), "9999");

    // A lone number's strerror is the table's text, or None when unknown.
    EXPECT_EQ(str_of(load_attr(os2, OV_QSTR_strerror)), "No such file/directory");
    // The table lookup for strerror also serves subclasses, unlike the numbered str form, which
    // TimeoutError does not use.
    EXPECT_EQ(str_of(load_attr(ov_obj_new_exception_arg1(&ov_type_TimeoutError, i(2)), OV_QSTR_strerror)),
              "No such file/directory");
    EXPECT_EQ(load_attr(ov_obj_new_exception_arg1(&ov_type_OSError, i(9999)), OV_QSTR_strerror), ov_const_none);
    EXPECT_EQ(load_attr(ov_obj_new_exception(&ov_type_OSError), OV_QSTR_strerror), ov_const_none);
    // An explicit second argument takes precedence over the table, so strerror is "x" although
    // number 2 is known.
    EXPECT_EQ(str_of(load_attr(ov_obj_new_exception_args(&ov_type_OSError, 2, two), OV_QSTR_strerror)), "x");
}

TEST_F(except, native_instances_and_reinitialised_records) {
    // A class and a plain integer must both be rejected, so native code can test an object before
    // it reads it as an exception record.
    EXPECT_TRUE(ov_obj_is_native_exception_instance(ov_obj_new_exception(&ov_type_KeyError)));
    EXPECT_FALSE(ov_obj_is_native_exception_instance(type_obj(&ov_type_KeyError)));
    EXPECT_FALSE(ov_obj_is_native_exception_instance(i(1)));

    ov_obj_exception_t *rec = &OV_STATE_VM(ov_reload_exception);
    ov_obj_t reload = ov_obj_from_ptr(rec);
    // Fills the traceback, cause and both flags with leftovers before the reset. The mark matters
    // as well: if it stayed set, the printer would take the record for one already being printed.
    ov_obj_exception_add_traceback(reload, OV_QSTR_main, 4, 0);
    rec->cause = ov_obj_exception_get_native(ov_obj_new_exception(&ov_type_ValueError));
    rec->suppress_context = true;
    rec->marked = true;
    // Resets the record in place and may give it another type, so the handle taken earlier stays
    // valid and now reads as SystemExit.
    ov_obj_exception_initialize0(rec, &ov_type_SystemExit);
    EXPECT_EQ(ov_obj_get_type(reload), &ov_type_SystemExit);
    EXPECT_EQ(rec->traceback, &ov_const_empty_traceback_obj);
    EXPECT_EQ(rec->cause, nullptr);
    EXPECT_FALSE(rec->suppress_context);
    EXPECT_FALSE(rec->marked);
    // The single line confirms that neither a traceback header nor the old cause is left to print.
    EXPECT_EQ(print_with_traceback(reload, 0), "SystemExit: \n");
}

// ---- an uncaught exception from a program ----------------------------------------

void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

// Runs source as a program named "code.py" and returns what the console would
// show for the exception that ends it ("" when it ends normally). The text
// goes outside the heap, as on the console, since the heap may be full.
std::string run_and_report(const char *src) {
    std::string text;
    // A print sink is a data pointer paired with a callback, so the address of text comes back as
    // the first argument of append_to_string.
    const ov_print_t print = {&text, append_to_string};
    // The fixture does not run ov_init: give the program a fresh namespace.
    ov_obj_dict_init(&OV_STATE_VM(dict_main), 1);
    ov_obj_t exc = raised([&] {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("code.py"), src, strlen(src), 0);
        // The same dict serves as globals and locals, as for module level code. Parsing happens
        // within the lambda too, so a syntax error is caught and reported like a runtime one.
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
    });
    // Printing happens after the program has been unwound, so objects held only by its frames no
    // longer stand in the way of the report.
    if (exc != OV_OBJ_NULL) {
        ov_obj_print_exception(&print, exc);
    }
    return text;
}

TEST_F(except, uncaught_exception_report_of_a_program) {
    const struct {
        const char *src;
        const char *report;
    } cases[] = {
        {"x = 1\n"
         "def f():\n"
         "    raise ValueError('bad')\n"
         "x = 2\n"
         "f()\n",
         "Traceback (most recent call last):\r\n"
         "  File \"code.py\", line 5, in <module>\r\n"
         "  File \"code.py\", line 3, in f\r\n"
         "ValueError: bad\n"},
        {"try:\n"
         "    {}['k']\n"
         "except KeyError:\n"
         "    raise TypeError(1 // 1)\n",
         "Traceback (most recent call last):\r\n"
         "  File \"code.py\", line 2, in <module>\r\n"
         "KeyError: k\n"
         "\nDuring handling of the above exception, another exception occurred:\n\n"
         "Traceback (most recent call last):\r\n"
         "  File \"code.py\", line 4, in <module>\r\n"
         "TypeError: 1\n"},
        {"def g(e):\n"
         "    raise RuntimeError('outer') from e\n"
         "g(OSError(2))\n",
         "OSError: [Errno 2] No such file/directory\n"
         "\nThe above exception was the direct cause of the following exception:\n\n"
         "Traceback (most recent call last):\r\n"
         "  File \"code.py\", line 3, in <module>\r\n"
         "  File \"code.py\", line 2, in g\r\n"
         "RuntimeError: outer\n"},
        // A syntax error's entry has no block name.
        {"x = (\n", "Traceback (most recent call last):\r\n"
                    "  File \"code.py\", line 2\n"
                    "SyntaxError: invalid syntax\n"},
        {"x = 1\n", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run_and_report(c.src), c.report) << c.src;
    }
}

// The endless loop fills the heap until an append fails, so both the exception and its traceback
// are built while memory is short.
TEST_F(except, uncaught_memory_error_of_a_program) {
    // The exception may have to make do without traceback entries and with a
    // shortened message, but it keeps its type and the report is whole.
    std::string report = run_and_report(
        "def f():\n"
        "    x = []\n"
        "    while True:\n"
        "        x.append([1, 2, 3, 4])\n"
        "f()\n");
    ASSERT_FALSE(report.empty());
    // The search starts before the final newline so that it finds the one ending the previous
    // line. For "a\nb\n", of size 4, it starts at index 2, finds index 1, and the last line is
    // "b\n". A report of one line has no such newline and is taken whole.
    size_t last = report.rfind('\n', report.size() - 2);
    std::string last_line = report.substr(last == std::string::npos ? 0 : last + 1);
    // Only the prefix is compared, since the text after it depends on how much memory was left for
    // the message.
    EXPECT_EQ(last_line.rfind("MemoryError: ", 0), 0u) << report;
    EXPECT_EQ(report.back(), '\n');
    const std::string header = "Traceback (most recent call last):\r\n";
    const std::string in_module = "  File \"code.py\", line 5, in <module>\r\n";
    const std::string in_f = "  File \"code.py\", line 4, in f\r\n";
    // An entry is dropped while the heap is full; once f's frame (and the
    // list) is gone, the module's entry finds room again.
    std::string before = report.substr(0, report.size() - last_line.size());
    // Either entry may be missing independently, which gives four valid forms. The header must
    // vanish together with the last entry, so a header with nothing under it fails.
    EXPECT_TRUE(before.empty() || before == header + in_f || before == header + in_module ||
                before == header + in_module + in_f)
        << report;
    // With the list gone the heap serves the next program.
    EXPECT_EQ(run_and_report("y = [1] * 1000\n"), "");
}

}  // namespace

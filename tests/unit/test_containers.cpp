// Unit tests of the containers: list growth and shrinking, list methods and
// sort, sequence comparison and repetition, slicing over resolved bounds,
// tuples, dicts (plain, ordered, read-only) with their views, and sets and
// frozensets with their operators.
//
// Methods are called the way Python code calls them: looked up on the object
// and called with the runtime's method-call protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace {

// Collects printer output in a string. The runtime's printer calls strn with the data pointer set
// here to `this`, so the object must stay at one address while printing; json() keeps it as a
// local for that reason. The separators carry no spaces, which is why the expected JSON texts read
// "[1,[2]]" and not "[1, [2]]".
struct json_capture_t {
    ov_print_ext_t ext;
    std::string text;
    json_capture_t() : ext{{this, &json_capture_t::strn}, ",", ":"} {}
    // Static because the printer stores a plain function pointer; the object comes back through
    // `data`. The text arrives with a length, so it is appended by length and not up to a
    // terminator. Output may come in several pieces, hence append.
    static void strn(void *data, const char *str, size_t len) {
        static_cast<json_capture_t *>(data)->text.append(str, len);
    }
};

std::string json(ov_obj_t o) {
    json_capture_t j;
    ov_obj_print_helper(&j.ext.base, o, PRINT_JSON);
    return j.text;
}

// Tests compare results directly with I(n), as in EXPECT_EQ(call(l, OV_QSTR_pop), I(3)). That
// works because equal small ints are equal object words, so no call to the runtime's equality is
// needed.
ov_obj_t I(ov_int_t v) { return ov_obj_new_small_int(v); }
ov_obj_t Q(qstr s) { return ov_obj_new_qstr(s); }
// The length comes from strlen, so the text ends at the first NUL byte.
ov_obj_t str_obj(const char *s) { return ov_obj_new_str(s, strlen(s)); }
ov_obj_t tuple(std::initializer_list<ov_obj_t> items) { return ov_obj_new_tuple(items.size(), items.begin()); }
ov_obj_t list(std::initializer_list<ov_obj_t> items) { return ov_obj_new_list(items.size(), items.begin()); }
// The number of items also sizes the table. With set({I(3), I(1), I(2)}) there are three slots, 3
// lands in slot 0 (3 % 3) and iteration gives 3, 1, 2. Tests that don't check this order go
// through contents() instead.
ov_obj_t set(std::initializer_list<ov_obj_t> items) { return ov_obj_new_set(items.size(), items.begin()); }
ov_obj_t type_obj(const ov_obj_type_t *t) { return ov_obj_from_ptr(t); }
// Built as Python would do it, by calling the type with one iterable. The address of the local `s`
// serves as an argument array of length one.
ov_obj_t frozenset(std::initializer_list<ov_obj_t> items) {
    ov_obj_t s = set(items);
    return ov_call_function_n_kw(type_obj(&ov_type_frozenset), 1, 0, &s);
}
// Creates an empty dict by calling the type, then stores the pairs from left to right, so an
// ordered dict keeps the order of the list and a repeated key takes the last value.
ov_obj_t pairs_dict(const ov_obj_type_t *type, std::initializer_list<ov_obj_t> kv) {
    ov_obj_t d = ov_call_function_n_kw(type_obj(type), 0, 0, nullptr);
    // kv is flat: key, value, key, value. It must hold an even number of items, because the loop
    // steps by two and ends when p is exactly at the end.
    for (const ov_obj_t *p = kv.begin(); p != kv.end(); p += 2) {
        ov_obj_dict_store(d, p[0], p[1]);
    }
    return d;
}
ov_obj_t dict(std::initializer_list<ov_obj_t> kv) { return pairs_dict(&ov_type_dict, kv); }
ov_obj_t odict(std::initializer_list<ov_obj_t> kv) { return pairs_dict(&ov_type_ordereddict, kv); }

// One keyword argument for call(), which flattens it into two neighbouring slots, name first and
// then value.
struct kw_t {
    qstr name;
    ov_obj_t value;
};

// self.name(*args, **kws), looked up and called as Python does.
ov_obj_t call(ov_obj_t self, qstr name, std::initializer_list<ov_obj_t> args = {},
              std::initializer_list<kw_t> kws = {}) {
    // Two slots for the loaded method, then room for 8 positional arguments and 4 keyword pairs,
    // 18 in total. A test that needs more arguments has to enlarge this array first.
    ov_obj_t buf[2 + 8 + 2 * 4];
    // ov_load_method fills slots 0 and 1, so the arguments start at index 2.
    size_t n = 2;
    ov_load_method(self, name, buf);
    for (ov_obj_t a : args) {
        buf[n++] = a;
    }
    // Keyword pairs must follow the positional arguments. Each pair takes two slots but counts as
    // one in kws.size(): with one positional and one keyword argument, slots 2 to 4 are used and
    // the counts passed are 1 and 1.
    for (const kw_t &k : kws) {
        buf[n++] = Q(k.name);
        buf[n++] = k.value;
    }
    // The positional count leaves out what ov_load_method put in the first two slots. The
    // runtime's own argument messages may count self as well, which is why pop with two arguments
    // reports "got 3" further down.
    return ov_call_method_n_kw(args.size(), kws.size(), buf);
}

// Calls a type as a constructor with positional arguments. Tests that need keywords call
// ov_call_function_n_kw themselves, since the keyword count here is fixed at 0.
ov_obj_t make(const ov_obj_type_t *type, std::initializer_list<ov_obj_t> args = {}) {
    return ov_call_function_n_kw(type_obj(type), args.size(), 0, args.begin());
}

ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) { return ov_binary_op(op, a, b); }

// The number of slots reserved, as opposed to `len`, the number in use. `l` must be a list,
// because its object is read as one directly.
size_t list_alloc(ov_obj_t l) { return ov_obj_to_ptr<ov_obj_list_t>(l)->alloc; }

// The items an iterator yields, printed as a list.
std::string iterated(ov_obj_t o) {
    // Collecting into a real list lets repr print items of different types, such as the pairs of a
    // dict's items view.
    ov_obj_t out = list({});
    // The iterator is built inside this buffer, so the buffer has to live until the loop is done.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(o, &buf);
    // The end is signalled by a special return value and not by an exception, so None and other
    // ordinary objects can be yielded without ending the loop.
    for (ov_obj_t x; (x = ov_iternext(it)) != OV_OBJ_STOP_ITERATION;) {
        ov_obj_list_append(out, x);
    }
    return repr(out);
}

// A set's items as small ints in ascending order, printed like the set
// itself: the table order depends on the table size, the contents do not.
std::string contents(ov_obj_t s) {
    // Items must be small ints, since each is unpacked without a check. Sorting the numbers and
    // not their texts puts 9 before 10.
    std::vector<int> v;
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(s, &buf);
    for (ov_obj_t x; (x = ov_iternext(it)) != OV_OBJ_STOP_ITERATION;) {
        v.push_back(ov_obj_small_int_value(x));
    }
    std::sort(v.begin(), v.end());
    std::string body;
    for (int x : v) {
        // An empty body means that this is the first number, so no separator is written. The test
        // is reliable because to_string gives at least one character.
        body += (body.empty() ? "" : ", ") + std::to_string(x);
    }
    body = v.empty() ? "set()" : "{" + body + "}";
    // Mirrors the runtime's spelling in four cases: "set()", "{1, 2}", "frozenset()" and
    // "frozenset({1, 2})". For an empty frozenset the word is made by putting "frozen" in front of
    // "set()"; a filled one is wrapped in parentheses.
    return ov_obj_get_type(s) == &ov_type_frozenset ? (v.empty() ? "frozen" + body : "frozenset(" + body + ")") : body;
}

// Starts a fresh VM before each test and stops it afterwards, so no object created in one test may
// be kept for another. Helpers such as list() and repr() need the running VM and must be called
// from within a test body.
class containers : public testing::Test {
  protected:
    void SetUp() override { ov_test_vm_start(256 * 1024); }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- lists: capacity ------------------------------------------------------------

TEST_F(containers, list_capacity_follows_the_growth_and_shrink_rules) {
    ov_obj_t l = list({});
    EXPECT_EQ(list_alloc(l), 4u);
    // Four slots are the minimum for an empty list, while a larger requested length is taken as it
    // is, without spare room.
    EXPECT_EQ(list_alloc(ov_obj_new_list(9, nullptr)), 9u);
    // The first four appends fill the initial capacity of 4; the fifth finds the list full and
    // doubles it to 8.
    for (int k = 0; k < 5; ++k) {
        ov_obj_list_append(l, I(k));
    }
    EXPECT_EQ(list_alloc(l), 8u);  // doubled once when full

    // extend with an exact list: length + other length + 4, only when needed
    ov_obj_t m = list({I(1), I(2), I(3)});
    // Three items plus one make four, which fits the capacity of 4, so nothing is reallocated.
    call(m, OV_QSTR_extend, {list({I(4)})});
    EXPECT_EQ(list_alloc(m), 4u);
    // Four items plus five need nine slots, more than the four there are, so the new capacity is 4
    // + 5 + 4 = 13.
    call(m, OV_QSTR_extend, {list({I(5), I(6), I(7), I(8), I(9)})});
    EXPECT_EQ(list_alloc(m), 4u + 5u + 4u);
    // extend with anything else appends one by one, doubling
    ov_obj_t n = list({I(1), I(2), I(3), I(4)});
    // The list is full at four, so the 5 doubles the capacity to 8 and the 6 fits. The exact-list
    // rule would have given 4 + 2 + 4 = 10 here.
    call(n, OV_QSTR_extend, {tuple({I(5), I(6)})});
    EXPECT_EQ(list_alloc(n), 8u);
    EXPECT_EQ(repr(n), "[1, 2, 3, 4, 5, 6]");
    // The source grows while it is being read, so its length of 6 has to be fixed beforehand. A
    // loop that checked the live length would keep finding the items it had just appended.
    call(n, OV_QSTR_extend, {n});  // with itself
    EXPECT_EQ(repr(n), "[1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6]");

    // pop halves the capacity once the length drops below half of it
    ov_obj_t p = ov_obj_new_list(16, nullptr);
    // Shortening this way leaves the capacity at 16, which sets up the limit case: the first pop
    // goes from 9 to 8, not below 16 / 2, and the second goes to 7, which halves the capacity to
    // 8.
    ov_obj_list_set_len(p, 9);
    call(p, OV_QSTR_pop);
    EXPECT_EQ(list_alloc(p), 16u);  // length 8 is not below 8
    call(p, OV_QSTR_pop);
    EXPECT_EQ(list_alloc(p), 8u);
    call(p, OV_QSTR_clear);
    EXPECT_EQ(list_alloc(p), 4u);
    EXPECT_EQ(repr(p), "[]");

    // Clearing goes straight back to the minimum of 4, whatever the capacity was, and does not
    // halve step by step.
    ov_obj_t big = ov_obj_new_list(20, nullptr);
    call(big, OV_QSTR_clear);
    EXPECT_EQ(list_alloc(big), 4u);
}

// A length greater than the present one is ignored without an error, so the function can't be used
// to grow a list. Here 5 leaves the three items as they are, and 1 drops two of them.
TEST_F(containers, list_set_len_shortens_only) {
    ov_obj_t l = list({I(1), I(2), I(3)});
    ov_obj_list_set_len(l, 5);
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    ov_obj_list_set_len(l, 1);
    EXPECT_EQ(repr(l), "[1]");
    // the dropped entries are cleared for the collector
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_list_t>(l)->items[1], OV_OBJ_NULL);
}

// ---- lists: methods ----------------------------------------------------------------

TEST_F(containers, list_insert_clamps_the_index) {
    ov_obj_t l = list({I(1), I(2)});
    // Traced from [1, 2]: -100 is clamped to 0 and gives [0, 1, 2]; 100 is clamped to the end and
    // gives [0, 1, 2, 9]; -1 becomes 4 - 1 = 3, so 8 goes in front of the 9; and 1 puts the 5
    // after the 0.
    call(l, OV_QSTR_insert, {I(-100), I(0)});
    call(l, OV_QSTR_insert, {I(100), I(9)});
    call(l, OV_QSTR_insert, {I(-1), I(8)});
    call(l, OV_QSTR_insert, {I(1), I(5)});
    EXPECT_EQ(repr(l), "[0, 5, 1, 2, 8, 9]");
    // The second insert fills the capacity of 4, and the third, which makes the fifth item,
    // doubles it to 8.
    EXPECT_EQ(list_alloc(l), 8u);
}

TEST_F(containers, list_pop_remove_index_count) {
    ov_obj_t l = list({I(1), I(2), I(1), I(3)});
    EXPECT_EQ(call(l, OV_QSTR_pop), I(3));
    EXPECT_EQ(call(l, OV_QSTR_pop, {I(0)}), I(1));
    EXPECT_EQ(repr(l), "[2, 1]");
    // The list has two items by now, so index 2 is the first one out of range.
    expect_raise(&ov_type_IndexError, "index out of range", [&] { call(l, OV_QSTR_pop, {I(2)}); });
    // The two empty-list messages belong to different entry points. The Python-level pop checks
    // its index first and finds it out of range, while ov_obj_list_pop called directly reports the
    // empty list.
    expect_raise(&ov_type_IndexError, "index out of range", [&] { call(list({}), OV_QSTR_pop); });
    expect_raise(&ov_type_IndexError, "pop from empty list", [&] { ov_obj_list_pop(list({}), 0); });
    // Self is counted: two arguments passed by the caller make three.
    expect_raise(&ov_type_TypeError, "function expected at most 2 arguments, got 3",
                 [&] { call(l, OV_QSTR_pop, {I(0), I(1)}); });

    ov_obj_t m = list({I(1), I(2), I(1), I(3), I(1)});
    EXPECT_EQ(call(m, OV_QSTR_count, {I(1)}), I(3));
    EXPECT_EQ(call(m, OV_QSTR_count, {I(7)}), I(0));
    // The arguments are value, start and stop over [1, 2, 1, 3, 1]. Start -1 becomes 5 - 1 = 4 and
    // finds the last 1; start -100 is clamped to 0 and stop 100 to 5. The search for 1 between 1
    // and 2 fails because stop is exclusive and index 1 holds a 2.
    const struct {
        std::initializer_list<ov_obj_t> args;
        ov_int_t found;  // -1: ValueError
    } index_cases[] = {
        {{I(1)}, 0},        {{I(1), I(1)}, 2},        {{I(1), I(-1)}, 4},     {{I(1), I(1), I(2)}, -1},
        {{I(3), I(-100)}, 3}, {{I(3), I(0), I(100)}, 3}, {{I(3), I(4)}, -1},     {{I(9)}, -1},
    };
    for (const auto &c : index_cases) {
        if (c.found < 0) {
            expect_raise(&ov_type_ValueError, "object not in sequence", [&] { call(m, OV_QSTR_index, c.args); });
        } else {
            EXPECT_EQ(call(m, OV_QSTR_index, c.args), I(c.found));
        }
    }
    // Removes the first equal item and leaves the other two 1s in place.
    call(m, OV_QSTR_remove, {I(1)});
    EXPECT_EQ(repr(m), "[2, 1, 3, 1]");
    expect_raise(&ov_type_ValueError, "object not in sequence", [&] { call(m, OV_QSTR_remove, {I(7)}); });
}

TEST_F(containers, list_reverse_and_copy) {
    ov_obj_t l = list({I(1), I(2), I(3), I(4)});
    call(l, OV_QSTR_reverse);
    EXPECT_EQ(repr(l), "[4, 3, 2, 1]");
    // With an odd length the middle item has no partner to swap with and must stay where it is.
    ov_obj_t odd = list({I(1), I(2), I(3)});
    call(odd, OV_QSTR_reverse);
    EXPECT_EQ(repr(odd), "[3, 2, 1]");
    ov_obj_t c = call(l, OV_QSTR_copy);
    // This compares object identity, not contents. The append that follows then shows that the two
    // lists share no storage.
    EXPECT_NE(c, l);
    ov_obj_list_append(c, I(0));
    EXPECT_EQ(repr(l), "[4, 3, 2, 1]");
    EXPECT_EQ(repr(c), "[4, 3, 2, 1, 0]");
}

// ---- lists: sort -------------------------------------------------------------------

int key_calls;
// Gives 97 different keys for 3000 items, so about 31 items share each key. Those ties make
// stability visible: without a key, equal ints can't be told apart. The counter is global because
// the runtime calls this as a plain function with no context, and the test resets it before each
// sort.
ov_obj_t mod_97(ov_obj_t x) {
    ++key_calls;
    return I(ov_obj_small_int_value(x) % 97);
}
// Wraps the C++ function in a one-argument function object that can be passed as the `key`
// argument.
OV_DEFINE_CONST_FUN_OBJ_1(mod_97_obj, mod_97);

TEST_F(containers, sort_is_stable_over_thousands_of_items_by_key_and_reverse) {
    constexpr size_t n = 3000;
    std::vector<int> values(n);
    // A fixed seed gives the same input on every run, so a failure can be repeated. The unsigned
    // 32-bit product wraps around by definition, and the low 16 bits are dropped because they
    // repeat with short periods. The values lie between 0 and 9999.
    uint32_t seed = 12345;
    for (int &v : values) {
        seed = seed * 1103515245u + 12345u;
        v = int((seed >> 16) % 10000);
    }

    for (bool with_key : {false, true}) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "key " << with_key << " reverse " << reverse);
            // The list is created at its full length without items, and each slot is then written
            // directly. The loop must fill all n slots before the list is sorted.
            ov_obj_t l = ov_obj_new_list(n, nullptr);
            ov_obj_t *items = ov_obj_to_ptr<ov_obj_list_t>(l)->items;
            for (size_t k = 0; k < n; ++k) {
                items[k] = I(values[k]);
            }
            key_calls = 0;
            if (with_key) {
                // Both options are passed by keyword because sort refuses positional arguments, as
                // the next test checks.
                call(l, OV_QSTR_sort, {}, {{OV_QSTR_key, ov_obj_from_ptr(&mod_97_obj)}, {OV_QSTR_reverse, ov_obj_new_bool(reverse)}});
            } else {
                call(l, OV_QSTR_sort, {}, {{OV_QSTR_reverse, ov_obj_new_bool(reverse)}});
            }
            // Read again from the list, so that the check doesn't depend on the sort having left
            // the storage where it was.
            items = ov_obj_to_ptr<ov_obj_list_t>(l)->items;
            // An ASSERT and not an EXPECT, because the loop below reads n items and must not run
            // on a shorter list.
            ASSERT_EQ(ov_obj_to_ptr<ov_obj_list_t>(l)->len, n);
            std::vector<int> got(n);
            for (size_t k = 0; k < n; ++k) {
                got[k] = ov_obj_small_int_value(items[k]);
            }
            // Stable: the result is exactly that of a stable sort of the input,
            // equal keys keeping their input order also when reversed.
            std::vector<int> expected = values;
            // Descending order swaps the operands and keeps the comparison strict. Items with
            // equal keys, such as 194 and 97 (both 0 modulo 97), then compare false both ways and
            // stay in input order. Sorting upwards and reversing the result would swap them.
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                int ka = with_key ? a % 97 : a;
                int kb = with_key ? b % 97 : b;
                return reverse ? kb < ka : ka < kb;
            });
            EXPECT_EQ(got, expected);
            // Computing each key once would take 3000 calls. More than 6000 can be reached only by
            // calling the key function again for items already seen.
            if (with_key) {
                // keys are recomputed at every comparison, not cached per item
                EXPECT_GT(key_calls, int(2 * n));
            } else {
                EXPECT_EQ(key_calls, 0);
            }
        }
    }
}

TEST_F(containers, sort_small_cases_and_errors) {
    // Covers the lengths 0, 1 and 2, where a sort has little or nothing to split, together with
    // equal items and input that is fully in the opposite order.
    const struct {
        std::initializer_list<ov_obj_t> in;
        bool reverse;
        const char *out;
    } cases[] = {
        {{}, false, "[]"},
        {{I(1)}, false, "[1]"},
        {{I(2), I(1)}, false, "[1, 2]"},
        {{I(3), I(1), I(2)}, true, "[3, 2, 1]"},
        {{I(1), I(1), I(1)}, false, "[1, 1, 1]"},
        {{I(5), I(4), I(3), I(2), I(1)}, false, "[1, 2, 3, 4, 5]"},
        {{I(1), I(2), I(3), I(4), I(5)}, true, "[5, 4, 3, 2, 1]"},
    };
    for (const auto &c : cases) {
        ov_obj_t l = ov_obj_new_list(c.in.size(), c.in.begin());
        call(l, OV_QSTR_sort, {}, {{OV_QSTR_reverse, ov_obj_new_bool(c.reverse)}});
        EXPECT_EQ(repr(l), c.out);
    }
    ov_obj_t l = list({I(2), I(1)});
    // None as key means no key function, the same as leaving it out.
    call(l, OV_QSTR_sort, {}, {{OV_QSTR_key, ov_const_none}});
    EXPECT_EQ(repr(l), "[1, 2]");
    expect_raise(&ov_type_TypeError, "extra positional arguments given", [&] { call(l, OV_QSTR_sort, {I(1)}); });
    // the second item is compared with the first, as CPython does
    expect_raise(&ov_type_TypeError, "unsupported types for __lt__: 'str', 'int'",
                 [&] { call(list({I(1), str_obj("a")}), OV_QSTR_sort); });
}

// ---- lists: operators and indexing ----------------------------------------------

TEST_F(containers, list_operators) {
    ov_obj_t a = list({I(1), I(2)});
    // The sum is a new list, so `a` still has two items afterwards. Unlike +=, which takes a tuple
    // a few lines below, + needs a list on the right.
    ov_obj_t sum = binop(OV_BINARY_OP_ADD, a, list({I(3)}));
    EXPECT_EQ(repr(sum), "[1, 2, 3]");
    EXPECT_EQ(repr(a), "[1, 2]");
    expect_raise(&ov_type_TypeError, "unsupported types for __add__: 'list', 'tuple'",
                 [&] { binop(OV_BINARY_OP_ADD, a, tuple({I(3)})); });
    // += extends in place with any iterable
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_ADD, a, tuple({I(3), I(4)})), a);
    EXPECT_EQ(repr(a), "[1, 2, 3, 4]");

    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, list({I(1), I(2)}), I(3))), "[1, 2, 1, 2, 1, 2]");
    // A negative count acts as 0 and gives an empty list without an error.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, list({I(1)}), I(-2))), "[]");
    ov_obj_t b = list({I(7)});
    ov_obj_t times2 = binop(OV_BINARY_OP_INPLACE_MULTIPLY, b, I(2));
    EXPECT_EQ(repr(times2), "[7, 7]");
    // Three items times the largest small int give a length that no small int can hold. The
    // expected result is an OverflowError, not a list with a wrapped-round length.
    expect_raise(&ov_type_OverflowError, "small int overflow",
                 [&] { binop(OV_BINARY_OP_MULTIPLY, list({I(1), I(2), I(3)}), I(OV_SMALL_INT_MAX)); });
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_LEN, a), I(4));
    EXPECT_FALSE(ov_obj_is_true(list({})));
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'list'",
                 [&] { ov_unary_op(OV_UNARY_OP_HASH, a); });
}

TEST_F(containers, sequence_comparison) {
    const ov_binary_op_t LT = OV_BINARY_OP_LESS, GT = OV_BINARY_OP_MORE, LE = OV_BINARY_OP_LESS_EQUAL,
                         GE = OV_BINARY_OP_MORE_EQUAL, EQ = OV_BINARY_OP_EQUAL;
    ov_obj_t l12 = list({I(1), I(2)});
    ov_obj_t l123 = list({I(1), I(2), I(3)});
    ov_obj_t l13 = list({I(1), I(3)});
    ov_obj_t t12 = tuple({I(1), I(2)});
    // The first differing position decides, and length counts only when one sequence is a prefix
    // of the other. So [1, 3] is greater than [1, 2, 3] although it is shorter, while [1, 2] is
    // less than [1, 2, 3]. A list and a tuple with the same items are unequal, and == says so
    // without raising.
    const struct {
        ov_binary_op_t op;
        ov_obj_t a, b;
        bool result;
    } cases[] = {
        {LT, l12, l123, true},  {GT, l123, l12, true},   {LE, l12, l12, true},  {GE, l12, l123, false},
        {LT, l13, l123, false}, {GT, l13, l123, true},   {EQ, l12, l123, false}, {EQ, l12, list({I(1), I(2)}), true},
        {LT, list({}), l12, true}, {EQ, list({}), list({}), true},
        {EQ, l12, t12, false},  {EQ, t12, l12, false},   {EQ, t12, tuple({I(1), I(2)}), true},
        {LT, t12, tuple({I(1), I(2), I(0)}), true}, {GE, tuple({I(2)}), t12, true},
        {LE, ov_const_empty_tuple, ov_const_empty_tuple, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(binop(c.op, c.a, c.b), ov_obj_new_bool(c.result)) << repr(c.a) << " op " << int(c.op) << " " << repr(c.b);
    }
    EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, l12, t12), ov_const_true);
    // Equality between a list and a tuple has an answer, but order does not, so the same operands
    // raise here.
    expect_raise(&ov_type_TypeError, "unsupported types for __lt__: 'list', 'tuple'", [&] { binop(LT, l12, t12); });
    // The first unequal pair decides with the operator itself.
    expect_raise(&ov_type_TypeError, "unsupported types for __lt__: 'int', 'str'",
                 [&] { binop(LT, list({I(1)}), list({str_obj("a")})); });

    // The byte version follows the same rules on raw arrays: "ab" is less than "abc" as its
    // prefix, and "ac" is greater than "abc" because 'c' beats 'b' at index 1. With both lengths 0
    // the arrays are equal, whatever they hold.
    const uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, ac[] = {'a', 'c'};
    EXPECT_TRUE(ov_seq_cmp_bytes(LT, ab, 2, abc, 3));
    EXPECT_FALSE(ov_seq_cmp_bytes(EQ, ab, 2, abc, 3));
    EXPECT_TRUE(ov_seq_cmp_bytes(GT, ac, 2, abc, 3));
    EXPECT_TRUE(ov_seq_cmp_bytes(GE, ab, 2, ab, 2));
    EXPECT_TRUE(ov_seq_cmp_bytes(EQ, ab, 0, ac, 0));
    EXPECT_FALSE(ov_seq_cmp_bytes(LE, ac, 2, ab, 2));
}

TEST_F(containers, subscription_by_integer) {
    ov_obj_t l = list({I(1), I(2), I(3)});
    // The last argument picks the operation: OV_OBJ_SENTINEL loads, OV_OBJ_NULL deletes and any
    // other object is stored. Index -1 becomes 3 - 1 = 2.
    EXPECT_EQ(ov_obj_subscr(l, I(-1), OV_OBJ_SENTINEL), I(3));
    // A bool serves as an index, with True counting as 1.
    EXPECT_EQ(ov_obj_subscr(l, ov_const_true, OV_OBJ_SENTINEL), I(2));
    expect_raise(&ov_type_IndexError, "index out of range", [&] { ov_obj_subscr(l, I(3), OV_OBJ_SENTINEL); });
    expect_raise(&ov_type_TypeError, "list indices must be integers, not str",
                 [&] { ov_obj_subscr(l, str_obj("a"), OV_OBJ_SENTINEL); });
    // Index -3 becomes 0, giving [9, 2, 3]; the deletion at 1 then leaves [9, 3].
    ov_obj_list_store(l, I(-3), I(9));
    ov_obj_subscr(l, I(1), OV_OBJ_NULL);  // del l[1]
    EXPECT_EQ(repr(l), "[9, 3]");
    // Index 2 equals the length. A store replaces an existing item and does not append.
    expect_raise(&ov_type_IndexError, "index out of range", [&] { ov_obj_list_store(l, I(2), I(0)); });

    ov_obj_t t = tuple({I(1), I(2)});
    EXPECT_EQ(ov_obj_subscr(t, I(-2), OV_OBJ_SENTINEL), I(1));
    expect_raise(&ov_type_TypeError, "tuple indices must be integers, not list",
                 [&] { ov_obj_subscr(t, list({}), OV_OBJ_SENTINEL); });
    expect_raise(&ov_type_TypeError, "'tuple' object doesn't support item assignment",
                 [&] { ov_obj_subscr(t, I(0), I(5)); });
    expect_raise(&ov_type_TypeError, "'tuple' object doesn't support item deletion",
                 [&] { ov_obj_subscr(t, I(0), OV_OBJ_NULL); });
}

TEST_F(containers, slices_over_resolved_bounds) {
    ov_obj_t l = list({I(0), I(1), I(2), I(3), I(4), I(5)});
    // The bounds are taken as already resolved, so a negative value has no "from the end" meaning
    // here. In the call with 5, -1, -1 the stop of -1 is the position before index 0, which is how
    // the slice can include the first item.
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 1, 4, 1)), "[1, 2, 3]");
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 4, 1, 1)), "[]");
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 0, 6, 2)), "[0, 2, 4]");
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 1, 6, 3)), "[1, 4]");
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 5, -1, -1)), "[5, 4, 3, 2, 1, 0]");  // l[::-1]
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 4, 0, -2)), "[4, 2]");
    // The step leads away from the stop, so nothing is selected and the result is empty.
    EXPECT_EQ(repr(ov_obj_list_slice_load(l, 0, 3, -1)), "[]");

    // assignment grows to exactly the new length, and moves the tail
    ov_obj_t m = list({I(0), I(1), I(2), I(3)});
    // One item is replaced by three: 4 - 1 + 3 = 6 items. The capacity becomes 6 as well, without
    // the spare slots that append and extend add.
    ov_obj_list_slice_store(m, 1, 2, 1, list({I(7), I(8), I(9)}));
    EXPECT_EQ(repr(m), "[0, 7, 8, 9, 2, 3]");
    EXPECT_EQ(list_alloc(m), 6u);
    // Removes the four items at 1 to 4 and puts in one, so 6 - 4 + 1 = 3 remain. The vacated slots
    // are set to OV_OBJ_NULL, as the check on items[3] shows.
    ov_obj_list_slice_store(m, 1, 5, 1, tuple({I(5)}));
    EXPECT_EQ(repr(m), "[0, 5, 3]");
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_list_t>(m)->items[3], OV_OBJ_NULL);
    ov_obj_list_slice_store(m, 3, 3, 1, list({I(6)}));  // at the end
    // Source and target are the same list, so its items must be secured before the tail is moved;
    // reading them during the move would pick up shifted entries.
    ov_obj_list_slice_store(m, 0, 0, 1, m);             // from itself
    EXPECT_EQ(repr(m), "[0, 5, 3, 6, 0, 5, 3, 6]");
    // Index 7 is exclusive: the items 3, 6, 0, 5 and 3 go, and the last 6 moves down to index 2.
    ov_obj_list_slice_store(m, 2, 7, 1, OV_OBJ_NULL);  // del m[2:7]
    EXPECT_EQ(repr(m), "[0, 5, 6]");
    ov_obj_list_slice_store(m, 2, 1, 1, list({I(1)}));  // stop before start inserts
    EXPECT_EQ(repr(m), "[0, 5, 1, 6]");
    expect_raise(&ov_type_NotImplementedError, "", [&] { ov_obj_list_slice_store(m, 0, 4, 2, list({I(1), I(2)})); });
    expect_raise(&ov_type_NotImplementedError, "", [&] { ov_obj_list_slice_store(m, 0, 4, 2, OV_OBJ_NULL); });
    expect_raise(&ov_type_TypeError, "object 'str' isn't a tuple or list",
                 [&] { ov_obj_list_slice_store(m, 1, 2, 1, str_obj("ab")); });
    // The three refused stores left the list as it was, so the arguments are checked before
    // anything is moved.
    EXPECT_EQ(repr(m), "[0, 5, 1, 6]");

    ov_obj_t t = tuple({I(0), I(1), I(2)});
    EXPECT_EQ(repr(ov_obj_tuple_slice_load(t, 1, 3, 1)), "(1, 2)");
    // An empty result is the shared empty tuple itself, so comparing identity is enough.
    EXPECT_EQ(ov_obj_tuple_slice_load(t, 2, 1, 1), ov_const_empty_tuple);
    expect_raise(&ov_type_NotImplementedError, "only slices with step=1 (aka None) are supported",
                 [&] { ov_obj_tuple_slice_load(t, 0, 3, 2); });

    // The count is the distance divided by the step, rounded up: 0 to 6 by 4 visits 0 and 4, so 2,
    // and 5 down to -1 by -2 visits 5, 3 and 1, so 3. A step that points away from the stop gives
    // 0.
    const struct {
        ov_int_t start, stop, step;
        size_t len;
    } len_cases[] = {{0, 6, 1, 6}, {4, 1, 1, 0}, {0, 6, 4, 2}, {5, -1, -1, 6}, {5, -1, -2, 3}, {1, 3, -1, 0}};
    for (const auto &c : len_cases) {
        EXPECT_EQ(ov_seq_slice_len(c.start, c.stop, c.step), c.len) << c.start << ":" << c.stop << ":" << c.step;
    }
}

TEST_F(containers, subscription_by_slice_objects) {
    const ov_obj_t N = ov_const_none;
    const auto sl = [](ov_obj_t a, ov_obj_t b, ov_obj_t c) { return ov_obj_new_slice(a, b, c); };
    ov_obj_t l = list({I(0), I(1), I(2), I(3), I(4)});
    // Here the bounds are Python-level and still have to be resolved against the length of 5.
    // Start -2 becomes 3, and -100 and 100 are clamped to 0 and 5. What None stands for depends on
    // the sign of the step: with step -1 the slice starts at the last item and runs through the
    // first.
    const struct {
        ov_obj_t start, stop, step;
        const char *list_result;
    } loads[] = {
        {N, N, N, "[0, 1, 2, 3, 4]"}, {I(1), I(3), N, "[1, 2]"},     {I(-2), N, N, "[3, 4]"},
        {N, N, I(2), "[0, 2, 4]"},    {N, N, I(-1), "[4, 3, 2, 1, 0]"}, {I(3), I(1), N, "[]"},
        {I(-100), I(100), N, "[0, 1, 2, 3, 4]"}, {I(3), N, I(-2), "[3, 1]"},
    };
    for (const auto &c : loads) {
        EXPECT_EQ(repr(ov_obj_subscr(l, sl(c.start, c.stop, c.step), OV_OBJ_SENTINEL)), c.list_result);
    }
    ov_obj_subscr(l, sl(I(1), I(3), N), list({I(7)}));  // l[1:3] = [7]
    EXPECT_EQ(repr(l), "[0, 7, 3, 4]");
    ov_obj_subscr(l, sl(I(3), I(1), N), tuple({I(8), I(9)}));  // l[3:1] = (8, 9) inserts at 3
    EXPECT_EQ(repr(l), "[0, 7, 3, 8, 9, 4]");
    // Without a start the deletion begins at 0, so the 0 and the 7 go.
    ov_obj_subscr(l, sl(N, I(2), N), OV_OBJ_NULL);  // del l[:2]
    EXPECT_EQ(repr(l), "[3, 8, 9, 4]");
    expect_raise(&ov_type_NotImplementedError, "", [&] { ov_obj_subscr(l, sl(N, N, I(2)), list({I(1), I(2)})); });
    expect_raise(&ov_type_NotImplementedError, "", [&] { ov_obj_subscr(l, sl(N, N, I(-1)), OV_OBJ_NULL); });
    expect_raise(&ov_type_TypeError, "object 'str' isn't a tuple or list",
                 [&] { ov_obj_subscr(l, sl(I(1), I(2), N), str_obj("ab")); });
    EXPECT_EQ(repr(l), "[3, 8, 9, 4]");

    ov_obj_t t = tuple({I(0), I(1), I(2)});
    EXPECT_EQ(repr(ov_obj_subscr(t, sl(I(1), N, N), OV_OBJ_SENTINEL)), "(1, 2)");
    EXPECT_EQ(repr(ov_obj_subscr(t, sl(N, N, I(1)), OV_OBJ_SENTINEL)), "(0, 1, 2)");
    EXPECT_EQ(ov_obj_subscr(t, sl(I(2), I(0), N), OV_OBJ_SENTINEL), ov_const_empty_tuple);
    expect_raise(&ov_type_NotImplementedError, "only slices with step=1 (aka None) are supported",
                 [&] { ov_obj_subscr(t, sl(N, N, I(2)), OV_OBJ_SENTINEL); });
    // The type refuses the store even though the slice covers the whole tuple.
    expect_raise(&ov_type_TypeError, "'tuple' object doesn't support item assignment",
                 [&] { ov_obj_subscr(t, sl(N, N, N), tuple({})); });
}

// ---- construction through the types ----------------------------------------------

TEST_F(containers, constructors_take_at_most_one_iterable) {
    ov_obj_t src = list({I(1), I(2), I(3), I(4), I(5), I(6)});
    EXPECT_EQ(repr(make(&ov_type_list)), "[]");
    ov_obj_t l = make(&ov_type_list, {src});
    // A list is mutable, so the constructor has to return a new one. A tuple can be shared, and
    // the check with `t` below expects the same object back.
    EXPECT_NE(l, src);
    EXPECT_EQ(repr(l), "[1, 2, 3, 4, 5, 6]");
    EXPECT_EQ(repr(make(&ov_type_list, {set({I(3)})})), "[3]");
    EXPECT_EQ(make(&ov_type_tuple), ov_const_empty_tuple);
    ov_obj_t t = tuple({I(1)});
    EXPECT_EQ(make(&ov_type_tuple, {t}), t);  // an exact tuple is returned itself
    // more than four items from an iterator: the temporary array doubles
    EXPECT_EQ(repr(make(&ov_type_tuple, {call(dict({I(1), I(0), I(2), I(0), I(3), I(0), I(4), I(0), I(5), I(0)}), OV_QSTR_keys)})),
              "(1, 2, 3, 4, 5)");
    EXPECT_EQ(make(&ov_type_tuple, {list({})}), ov_const_empty_tuple);
    EXPECT_EQ(contents(make(&ov_type_set, {list({I(1), I(1), I(2)})})), "{1, 2}");
    EXPECT_EQ(repr(make(&ov_type_frozenset)), "frozenset()");

    // The four types share the same argument checks, so one loop covers them; the trace names the
    // type that failed.
    for (const ov_obj_type_t *type : {&ov_type_list, &ov_type_tuple, &ov_type_set, &ov_type_frozenset}) {
        SCOPED_TRACE(qstr_str(type->name));
        expect_raise(&ov_type_TypeError, "function expected at most 1 arguments, got 2",
                     [&] { make(type, {src, src}); });
        // One keyword argument takes two array entries, name and value, while the call below
        // counts it as 0 positional and 1 keyword.
        ov_obj_t kw[2] = {Q(OV_QSTR_key), I(1)};
        expect_raise(&ov_type_TypeError, "function doesn't take keyword arguments",
                     [&] { ov_call_function_n_kw(type_obj(type), 0, 1, kw); });
        expect_raise(&ov_type_TypeError, "'int' object isn't iterable", [&] { make(type, {I(1)}); });
    }
}

// ---- tuples ---------------------------------------------------------------------

TEST_F(containers, tuple_printing_hashing_and_operators) {
    EXPECT_EQ(repr(tuple({I(1)})), "(1,)");
    EXPECT_EQ(repr(tuple({I(1), I(2)})), "(1, 2)");
    // JSON has no tuples, so they are written as arrays, at each level of nesting.
    EXPECT_EQ(json(tuple({I(1), tuple({I(2)})})), "[1,[2]]");
    // A length of 0 returns the shared constant and makes no new object. The identity checks on
    // empty results in this test depend on that.
    EXPECT_EQ(ov_obj_new_tuple(0, nullptr), ov_const_empty_tuple);

    ov_obj_t a = tuple({I(1), str_obj("x")});
    ov_obj_t b = tuple({I(1), Q(OV_QSTR_key)});
    // Two tuples built separately from equal items must hash alike, or one could not find the
    // other as a dict key. The hash therefore comes from the items and not from the address.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, a), ov_unary_op(OV_UNARY_OP_HASH, tuple({I(1), str_obj("x")})));
    EXPECT_NE(ov_unary_op(OV_UNARY_OP_HASH, a), ov_unary_op(OV_UNARY_OP_HASH, b));
    EXPECT_TRUE(ov_obj_is_small_int(ov_unary_op(OV_UNARY_OP_HASH, ov_const_empty_tuple)));
    // Hashing a tuple hashes its items, so the error names the list inside and not the tuple.
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'list'",
                 [&] { ov_unary_op(OV_UNARY_OP_HASH, tuple({list({})})); });

    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, a, b)), "(1, 'x', 1, 'key')");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_INPLACE_ADD, a, ov_const_empty_tuple)), "(1, 'x')");
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, ov_const_empty_tuple, ov_const_empty_tuple), ov_const_empty_tuple);
    expect_raise(&ov_type_TypeError, "unsupported types for __add__: 'tuple', 'list'",
                 [&] { binop(OV_BINARY_OP_ADD, a, list({})); });
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, tuple({I(1), I(2)}), I(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_INPLACE_MULTIPLY, tuple({I(1)}), I(3))), "(1, 1, 1)");
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, a, I(0)), ov_const_empty_tuple);
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, a, I(-5)), ov_const_empty_tuple);

    ov_obj_t t = tuple({I(1), I(2), I(1)});
    EXPECT_EQ(call(t, OV_QSTR_count, {I(1)}), I(2));
    // Starting at 1 skips the match at index 0 and finds the one at 2. In the next line the range
    // 0 to 1 excludes the 2 at index 1.
    EXPECT_EQ(call(t, OV_QSTR_index, {I(1), I(1)}), I(2));
    expect_raise(&ov_type_ValueError, "object not in sequence", [&] { call(t, OV_QSTR_index, {I(2), I(0), I(1)}); });
    EXPECT_EQ(iterated(t), "[1, 2, 1]");
    EXPECT_TRUE(ov_obj_is_tuple_compatible(t));
    EXPECT_FALSE(ov_obj_is_tuple_compatible(list({})));

    size_t len;
    ov_obj_t *items;
    // Gives the length and a pointer to the items through the two output arguments.
    ov_obj_tuple_get(t, &len, &items);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(items[1], I(2));
    // Gives up the tuple, so `t` and the `items` pointer must not be used after this line.
    ov_obj_tuple_del(t);
    ov_obj_tuple_del(ov_const_empty_tuple);  // the constant is left alone
}

// ---- dicts --------------------------------------------------------------------------

TEST_F(containers, dict_order_deletion_and_printing) {
    ov_obj_t d = odict({I(3), I(30), I(1), I(10), I(2), I(20)});
    EXPECT_EQ(repr(d), "OrderedDict({3: 30, 1: 10, 2: 20})");
    EXPECT_EQ(json(d), "{\"3\":30,\"1\":10,\"2\":20}");
    // Deleting a key and storing it again moves it to the end. Overwriting the value of a key that
    // is present would have kept its place.
    ov_obj_dict_delete(d, I(1));
    ov_obj_dict_store(d, I(1), I(11));
    EXPECT_EQ(repr(d), "OrderedDict({3: 30, 2: 20, 1: 11})");
    EXPECT_EQ(iterated(d), "[3, 2, 1]");
    EXPECT_EQ(repr(call(d, OV_QSTR_popitem)), "(1, 11)");  // the newest entry
    EXPECT_EQ(repr(d), "OrderedDict({3: 30, 2: 20})");
    EXPECT_EQ(repr(odict({})), "OrderedDict({})");

    // small ints hash to themselves: a plain dict iterates in slot order
    ov_obj_t h = ov_obj_new_dict(8);
    for (int k : {5, 1, 3}) {
        ov_obj_dict_store(h, I(k), I(k * 10));
    }
    EXPECT_EQ(repr(h), "{1: 10, 3: 30, 5: 50}");
    EXPECT_EQ(repr(call(h, OV_QSTR_popitem)), "(1, 10)");  // the first filled slot
    // popitem leaves a tombstone and not an empty slot, although slot 2 is free. A lookup that
    // probes through slot 1 must go on past it, since an empty slot would end the search.
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_dict_t>(h)->map.table[1].key, OV_OBJ_SENTINEL);
    // Three entries minus one: the tombstone doesn't count towards the length.
    EXPECT_EQ(ov_obj_dict_len(h), 2u);
    ov_obj_dict_delete(h, I(5));
    // The KeyError carries the key. For a missing key ov_obj_dict_get raises in the same way,
    // while ov_obj_dict_get_maybe returns OV_OBJ_NULL and leaves the decision to the caller.
    expect_raise(&ov_type_KeyError, "5", [&] { ov_obj_dict_delete(h, I(5)); });
    expect_raise(&ov_type_KeyError, "5", [&] { ov_obj_dict_get(h, I(5)); });
    EXPECT_EQ(ov_obj_dict_get_maybe(h, I(5)), OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_dict_get(h, I(3)), I(30));
    EXPECT_EQ(repr(h), "{3: 30}");
    expect_raise(&ov_type_KeyError, "pop from empty dict", [&] { call(dict({}), OV_QSTR_popitem); });
    expect_raise(&ov_type_KeyError, "pop from empty dict", [&] { call(odict({}), OV_QSTR_popitem); });
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'dict'",
                 [&] { ov_unary_op(OV_UNARY_OP_HASH, h); });
}

TEST_F(containers, dict_get_setdefault_pop) {
    ov_obj_t d = dict({I(1), I(10)});
    EXPECT_EQ(call(d, OV_QSTR_get, {I(1)}), I(10));
    EXPECT_EQ(call(d, OV_QSTR_get, {I(2)}), ov_const_none);
    EXPECT_EQ(call(d, OV_QSTR_get, {I(2), I(7)}), I(7));
    // Key 1 is present, so its value 10 is returned and the 5 is ignored. For the missing key 2
    // the default None is both stored and returned, which is why the printed dict contains it.
    EXPECT_EQ(call(d, OV_QSTR_setdefault, {I(1), I(5)}), I(10));
    EXPECT_EQ(call(d, OV_QSTR_setdefault, {I(2)}), ov_const_none);
    EXPECT_EQ(call(d, OV_QSTR_setdefault, {I(3), I(30)}), I(30));
    EXPECT_EQ(repr(d), "{1: 10, 2: None, 3: 30}");
    EXPECT_EQ(call(d, OV_QSTR_pop, {I(3)}), I(30));
    EXPECT_EQ(call(d, OV_QSTR_pop, {I(3), I(0)}), I(0));
    expect_raise(&ov_type_KeyError, "3", [&] { call(d, OV_QSTR_pop, {I(3)}); });
    EXPECT_EQ(repr(d), "{1: 10, 2: None}");

    // pop from an ordered dict keeps the order and lets go of the value
    ov_obj_t o = odict({I(1), I(10), I(2), I(20), I(3), I(30)});
    // An ordered table keeps its entries packed. Removing the first of three moves the other two
    // down to slots 0 and 1, and slot 2 must be emptied, or it would keep a reference to the value
    // 30.
    EXPECT_EQ(call(o, OV_QSTR_pop, {I(1)}), I(10));
    const ov_map_t *map = &ov_obj_to_ptr<ov_obj_dict_t>(o)->map;
    EXPECT_EQ(map->table[2].key, OV_OBJ_NULL);
    EXPECT_EQ(map->table[2].value, OV_OBJ_NULL);
    EXPECT_EQ(repr(o), "OrderedDict({2: 20, 3: 30})");

    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'list'",
                 [&] { ov_obj_dict_store(d, list({}), I(1)); });
}

TEST_F(containers, dict_update_and_constructor) {
    ov_obj_t d = dict({I(1), I(1)});
    // The positional mapping overwrites key 1 and adds key 2, and the keyword adds the string key
    // 'key'.
    call(d, OV_QSTR_update, {odict({I(2), I(2), I(1), I(9)})}, {{OV_QSTR_key, I(3)}});
    EXPECT_EQ(ov_obj_dict_get(d, I(1)), I(9));
    EXPECT_EQ(ov_obj_dict_get(d, I(2)), I(2));
    EXPECT_EQ(ov_obj_dict_get(d, Q(OV_QSTR_key)), I(3));
    call(d, OV_QSTR_update, {d});  // with itself: nothing changes
    EXPECT_EQ(ov_obj_dict_len(d), 3u);

    // A pair may be a tuple or a list, as long as it has exactly two items.
    ov_obj_t pairs = list({tuple({I(4), I(40)}), list({I(5), I(50)})});
    call(d, OV_QSTR_update, {pairs});
    EXPECT_EQ(ov_obj_dict_get(d, I(5)), I(50));
    // Lengths of 3, 1 and 0: too many items, too few and none at all raise the same error.
    for (ov_obj_t bad : {tuple({I(1), I(2), I(3)}), tuple({I(1)}), list({})}) {
        expect_raise(&ov_type_ValueError, "dict update sequence has wrong length",
                     [&] { make(&ov_type_dict, {list({bad})}); });
    }
    // The outer list can be iterated, but its item 1 can't be unpacked as a pair, so the error
    // names 'int'.
    expect_raise(&ov_type_TypeError, "'int' object isn't iterable", [&] { make(&ov_type_dict, {list({I(1)})}); });
    expect_raise(&ov_type_TypeError, "function expected at most 2 arguments, got 3",
                 [&] { make(&ov_type_dict, {pairs, pairs}); });
    expect_raise(&ov_type_TypeError, "function expected at most 2 arguments, got 3",
                 [&] { call(d, OV_QSTR_update, {pairs, pairs}); });

    // One positional argument followed by one keyword pair. The positional pairs are stored before
    // the keyword, which fixes the order in the printed result.
    ov_obj_t args[3] = {pairs, Q(OV_QSTR_key), I(7)};
    ov_obj_t o = ov_call_function_n_kw(type_obj(&ov_type_ordereddict), 1, 1, args);
    EXPECT_EQ(repr(o), "OrderedDict({4: 40, 5: 50, 'key': 7})");
    EXPECT_TRUE(ov_obj_to_ptr<ov_obj_dict_t>(o)->map.is_ordered);
    EXPECT_TRUE(ov_obj_is_dict_or_ordereddict(o));
    EXPECT_TRUE(ov_obj_is_dict_or_ordereddict(d));
    EXPECT_FALSE(ov_obj_is_dict_or_ordereddict(pairs));
    EXPECT_FALSE(ov_obj_is_dict_or_ordereddict(I(1)));
}

TEST_F(containers, dict_fromkeys) {
    // Called directly as a C++ function, so the type has to be passed as the first argument. The
    // iterable comes second and an optional value third; without a value each key gets None. The
    // repeated 3 is stored once, though it still counts towards the table size of 3.
    ov_obj_t a2[2] = {type_obj(&ov_type_dict), list({I(3), I(1), I(3)})};
    ov_obj_t d = ov_obj_dict_fromkeys(2, a2);
    EXPECT_EQ(ov_obj_get_type(d), &ov_type_dict);
    EXPECT_EQ(repr(d), "{3: None, 1: None}");  // sized 3 by the list: 3 lands in slot 0
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_dict_t>(d)->map.alloc, 3u);
    ov_obj_t a3[3] = {type_obj(&ov_type_ordereddict), tuple({I(5), I(2)}), I(0)};
    ov_obj_t o = ov_obj_dict_fromkeys(3, a3);
    EXPECT_EQ(repr(o), "OrderedDict({5: 0, 2: 0})");
    EXPECT_TRUE(ov_obj_to_ptr<ov_obj_dict_t>(o)->map.is_ordered);
    // an iterable without a length starts from an empty table
    ov_obj_t it_args[2] = {type_obj(&ov_type_dict), ov_getiter(list({I(1)}), nullptr)};
    EXPECT_EQ(repr(ov_obj_dict_fromkeys(2, it_args)), "{1: None}");
    ov_obj_t bad[2] = {type_obj(&ov_type_dict), I(1)};
    expect_raise(&ov_type_TypeError, "'int' object isn't iterable", [&] { ov_obj_dict_fromkeys(2, bad); });
}

TEST_F(containers, dict_copy_keeps_table_type_and_order) {
    ov_obj_t d = ov_obj_new_dict(6);
    for (int k : {4, 1, 2}) {
        ov_obj_dict_store(d, I(k), I(k));
    }
    ov_obj_dict_delete(d, I(1));  // slot 2 is filled: slot 1 becomes a tombstone
    ov_obj_t c = call(d, OV_QSTR_copy);
    const ov_map_t *a = &ov_obj_to_ptr<ov_obj_dict_t>(d)->map;
    const ov_map_t *b = &ov_obj_to_ptr<ov_obj_dict_t>(c)->map;
    // An ASSERT, because the memcmp below reads a->alloc entries from both tables.
    ASSERT_EQ(b->alloc, a->alloc);
    EXPECT_EQ(b->used, a->used);
    EXPECT_NE(b->table, a->table);
    // The copy matches slot for slot, tombstone included. No key is hashed again, and the copy
    // iterates in the same order as its source.
    EXPECT_EQ(std::memcmp(a->table, b->table, a->alloc * sizeof(ov_map_elem_t)), 0);
    EXPECT_EQ(b->table[1].key, OV_OBJ_SENTINEL);
    ov_obj_dict_store(c, I(9), I(9));
    EXPECT_EQ(ov_obj_dict_len(d), 2u);

    ov_obj_t o = odict({I(2), I(0), I(1), I(0)});
    ov_obj_t oc = ov_obj_dict_copy(o);
    EXPECT_EQ(ov_obj_get_type(oc), &ov_type_ordereddict);
    EXPECT_EQ(repr(oc), "OrderedDict({2: 0, 1: 0})");
}

TEST_F(containers, dict_move_to_end) {
    ov_obj_t o = odict({I(1), I(0), I(2), I(0), I(3), I(0)});
    // Starting from 1, 2, 3: moving 1 to the end gives 2, 3, 1; moving 3 with last=False gives 3,
    // 2, 1; and moving 1 to the front by a positional False gives 1, 3, 2.
    call(o, OV_QSTR_move_to_end, {I(1)});
    EXPECT_EQ(iterated(o), "[2, 3, 1]");
    call(o, OV_QSTR_move_to_end, {I(3)}, {{OV_QSTR_last, ov_const_false}});
    EXPECT_EQ(iterated(o), "[3, 2, 1]");
    call(o, OV_QSTR_move_to_end, {I(1), ov_const_false});
    EXPECT_EQ(iterated(o), "[1, 3, 2]");
    call(o, OV_QSTR_move_to_end, {}, {{OV_QSTR_key, I(2)}});  // already last
    EXPECT_EQ(repr(o), "OrderedDict({1: 0, 3: 0, 2: 0})");
    expect_raise(&ov_type_KeyError, "7", [&] { call(o, OV_QSTR_move_to_end, {I(7)}); });
    expect_raise(&ov_type_TypeError, "'key' argument required", [&] { call(o, OV_QSTR_move_to_end); });
    // A plain dict finds the method but is rejected by it, since a table in slot order has no end
    // to move to.
    expect_raise(&ov_type_TypeError, "self must be of type OrderedDict, not dict",
                 [&] { call(dict({I(1), I(0)}), OV_QSTR_move_to_end, {I(1)}); });
}

TEST_F(containers, dict_equality_and_operators) {
    ov_obj_t d12 = dict({I(1), I(10), I(2), I(20)});
    ov_obj_t d21 = dict({I(2), I(20), I(1), I(10)});
    ov_obj_t o12 = odict({I(1), I(10), I(2), I(20)});
    ov_obj_t o21 = odict({I(2), I(20), I(1), I(10)});
    // The same pairs were stored in opposite order, which makes no difference to plain dicts.
    EXPECT_TRUE(ov_obj_equal(d12, d21));
    EXPECT_FALSE(ov_obj_equal(d12, dict({I(1), I(10), I(2), I(21)})));
    EXPECT_FALSE(ov_obj_equal(d12, dict({I(1), I(10), I(3), I(20)})));
    EXPECT_FALSE(ov_obj_equal(d12, dict({I(1), I(10)})));
    EXPECT_TRUE(ov_obj_equal(o12, odict({I(1), I(10), I(2), I(20)})));
    EXPECT_FALSE(ov_obj_equal(o12, o21));          // order matters between ordered dicts
    EXPECT_FALSE(ov_obj_equal(o12, d12));  // the generic rule: different types, different objects
    EXPECT_FALSE(ov_obj_equal(d12, list({})));

    EXPECT_EQ(binop(OV_BINARY_OP_IN, I(2), d12), ov_const_true);
    // 20 is a value in the dict but not a key, and `in` looks at keys.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, I(20), d12), ov_const_false);

    // The result takes the type of the left operand and the right one wins on shared keys. Key 1
    // gets the value 11 but keeps its first place, and key 3 is added at the end.
    ov_obj_t u = binop(OV_BINARY_OP_OR, o12, dict({I(3), I(30), I(1), I(11)}));
    EXPECT_EQ(repr(u), "OrderedDict({1: 11, 2: 20, 3: 30})");
    EXPECT_EQ(repr(o12), "OrderedDict({1: 10, 2: 20})");
    // The in-place form accepts a list of pairs as well as a dict, and returns the same object it
    // changed.
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_OR, o12, list({tuple({I(4), I(40)})})), o12);
    EXPECT_EQ(repr(o12), "OrderedDict({1: 10, 2: 20, 4: 40})");
    expect_raise(&ov_type_TypeError, "unsupported types for __sub__: 'dict', 'dict'",
                 [&] { binop(OV_BINARY_OP_SUBTRACT, d12, d21); });
}

TEST_F(containers, dict_views) {
    ov_obj_t d = odict({I(1), str_obj("a"), I(2), str_obj("b")});
    ov_obj_t keys = call(d, OV_QSTR_keys);
    ov_obj_t values = call(d, OV_QSTR_values);
    ov_obj_t items = call(d, OV_QSTR_items);
    EXPECT_EQ(repr(keys), "dict_keys([1, 2])");
    EXPECT_EQ(repr(values), "dict_values(['a', 'b'])");
    EXPECT_EQ(repr(items), "dict_items([(1, 'a'), (2, 'b')])");
    EXPECT_EQ(repr(call(dict({}), OV_QSTR_items)), "dict_items([])");
    EXPECT_EQ(iterated(items), "[(1, 'a'), (2, 'b')]");
    // views follow the dict
    ov_obj_dict_store(d, I(3), str_obj("c"));
    EXPECT_EQ(ov_obj_len(keys), I(3));
    EXPECT_TRUE(ov_obj_is_true(values));
    EXPECT_EQ(iterated(values), "['a', 'b', 'c']");
    EXPECT_EQ(binop(OV_BINARY_OP_IN, I(3), keys), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, I(9), keys), ov_const_false);
    // values and items fall back to iterating
    EXPECT_EQ(binop(OV_BINARY_OP_IN, str_obj("b"), values), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, tuple({I(1), str_obj("a")}), items), ov_const_true);
    // A values view hashes by identity: its object word shifted left by one with the lowest bit
    // set. A keys view refuses to be hashed, as the next check shows.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, values), ov_obj_from_word((ov_obj_word(values) << 1) | 1));
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'dict_view'",
                 [&] { ov_unary_op(OV_UNARY_OP_HASH, keys); });
    expect_raise(&ov_type_TypeError, "unsupported types for __or__: 'dict_view', 'dict_view'",
                 [&] { binop(OV_BINARY_OP_OR, keys, keys); });
    EXPECT_FALSE(ov_obj_is_true(call(dict({}), OV_QSTR_keys)));
}

// constinit demands initialisation at compile time, so the table needs no running VM and can
// outlive the VM of each test.
constinit const ov_rom_map_elem_t rom_table[] = {
    {OV_ROM_QSTR(OV_QSTR_key), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_value), OV_ROM_INT(2)},
};
constinit const ov_obj_dict_t rom_dict = ov_rom_dict(rom_table);

TEST_F(containers, read_only_dicts_refuse_changes) {
    ov_obj_t d = ov_obj_from_ptr(&rom_dict);
    EXPECT_EQ(repr(d), "{'key': 1, 'value': 2}");
    EXPECT_EQ(ov_obj_dict_get(d, Q(OV_QSTR_value)), I(2));
    EXPECT_EQ(call(d, OV_QSTR_get, {Q(OV_QSTR_key)}), I(1));
    EXPECT_EQ(iterated(call(d, OV_QSTR_items)), "[('key', 1), ('value', 2)]");
    // Each entry tries one way of changing the dict. setdefault with a key that is present and |=
    // with an empty dict would change nothing, yet they must be refused too, so the read-only
    // check can't wait until a write is needed.
    const std::function<void()> changes[] = {
        [&] { ov_obj_subscr(d, Q(OV_QSTR_key), I(5)); },
        [&] { ov_obj_subscr(d, Q(OV_QSTR_key), OV_OBJ_NULL); },
        [&] { call(d, OV_QSTR_clear); },
        [&] { call(d, OV_QSTR_pop, {Q(OV_QSTR_key)}); },
        [&] { call(d, OV_QSTR_popitem); },
        [&] { call(d, OV_QSTR_setdefault, {Q(OV_QSTR_key)}); },
        [&] { call(d, OV_QSTR_update, {}, {{OV_QSTR_key, I(3)}}); },
        [&] { binop(OV_BINARY_OP_INPLACE_OR, d, dict({})); },
    };
    for (const auto &change : changes) {
        expect_raise(&ov_type_TypeError, "", change);
    }
    // None of the refused calls altered the table before raising.
    EXPECT_EQ(repr(d), "{'key': 1, 'value': 2}");
    // a copy can be changed
    ov_obj_t c = ov_obj_dict_copy(d);
    ov_obj_dict_store(c, Q(OV_QSTR_key), I(5));
    EXPECT_EQ(repr(c), "{'key': 5, 'value': 2}");
}

// ---- sets ---------------------------------------------------------------------------

TEST_F(containers, set_element_methods) {
    ov_obj_t s = set({});
    call(s, OV_QSTR_add, {I(1)});
    call(s, OV_QSTR_add, {I(1)});
    call(s, OV_QSTR_add, {I(2)});
    EXPECT_EQ(ov_obj_len(s), I(2));
    // discard ignores a missing item, whereas remove raises KeyError with the item.
    call(s, OV_QSTR_discard, {I(7)});
    call(s, OV_QSTR_remove, {I(1)});
    expect_raise(&ov_type_KeyError, "1", [&] { call(s, OV_QSTR_remove, {I(1)}); });
    EXPECT_EQ(call(s, OV_QSTR___contains__, {I(2)}), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, I(1), s), ov_const_false);
    EXPECT_EQ(call(s, OV_QSTR_pop), I(2));
    expect_raise(&ov_type_KeyError, "pop from empty set", [&] { call(s, OV_QSTR_pop); });
    ov_obj_t t = set({I(1), I(2), I(3)});
    call(t, OV_QSTR_clear);
    // clear gives the table up altogether, so the store that follows has to allocate a new one.
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_set_t>(t)->set.table, nullptr);
    EXPECT_EQ(repr(t), "set()");
    ov_obj_set_store(t, I(4));
    EXPECT_EQ(repr(t), "{4}");

    ov_obj_t c = call(t, OV_QSTR_copy);
    ov_obj_set_store(c, I(5));
    EXPECT_EQ(repr(t), "{4}");
    EXPECT_EQ(ov_obj_to_ptr<ov_obj_set_t>(ov_obj_new_set(3, nullptr))->set.alloc, 3u);
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'list'", [&] { ov_obj_set_store(t, list({})); });
}

TEST_F(containers, set_printing_and_hashing) {
    EXPECT_EQ(repr(set({})), "set()");
    EXPECT_EQ(repr(frozenset({})), "frozenset()");
    EXPECT_EQ(repr(frozenset({I(1)})), "frozenset({1})");
    EXPECT_EQ(repr(set({str_obj("a")})), "{'a'}");

    // The two are built in opposite order. Equal sets must hash alike, so the hash may not depend
    // on the order of the items.
    ov_obj_t f1 = frozenset({I(1), I(2), I(30)});
    ov_obj_t f2 = frozenset({I(30), I(2), I(1)});
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, f1), ov_unary_op(OV_UNARY_OP_HASH, f2));
    EXPECT_NE(ov_unary_op(OV_UNARY_OP_HASH, f1), ov_unary_op(OV_UNARY_OP_HASH, frozenset({I(1), I(2)})));
    expect_raise(&ov_type_TypeError, "unsupported type for __hash__: 'set'",
                 [&] { ov_unary_op(OV_UNARY_OP_HASH, set({})); });
    // frozensets work as set elements and dict keys
    ov_obj_t s = set({f1});
    // f2 is a different object from the stored f1, so finding it takes both an equal hash and an
    // equal comparison.
    EXPECT_EQ(binop(OV_BINARY_OP_IN, f2, s), ov_const_true);
    EXPECT_TRUE(ov_obj_equal(f1, f2));
    EXPECT_TRUE(ov_obj_equal(set({I(1), I(2), I(30)}), f1));
    EXPECT_TRUE(ov_obj_equal(f1, set({I(1), I(2), I(30)})));
    EXPECT_FALSE(ov_obj_equal(set({I(1)}), list({I(1)})));
    // a table of three slots: 3 lands in slot 0
    EXPECT_EQ(iterated(set({I(3), I(1), I(2)})), "[3, 1, 2]");
    EXPECT_EQ(repr(set({I(3), I(1), I(2)})), "{3, 1, 2}");
}

TEST_F(containers, set_algebra_methods) {
    ov_obj_t s = set({I(1), I(2), I(3)});
    EXPECT_EQ(contents(call(s, OV_QSTR_union, {list({I(3), I(4)})})), "{1, 2, 3, 4}");
    EXPECT_EQ(contents(call(s, OV_QSTR_intersection, {list({I(3), I(2), I(9)})})), "{2, 3}");
    EXPECT_EQ(contents(call(s, OV_QSTR_intersection, {s})), "{1, 2, 3}");
    EXPECT_EQ(contents(call(s, OV_QSTR_difference, {list({I(1)}), tuple({I(3)})})), "{2}");
    EXPECT_EQ(contents(call(s, OV_QSTR_difference, {s})), "set()");
    EXPECT_EQ(contents(call(s, OV_QSTR_difference)), "{1, 2, 3}");
    // The 4 occurs twice in the argument but must be toggled once. If each occurrence counted, the
    // second would remove the 4 that the first had added, and the result would be {1, 2}.
    EXPECT_EQ(contents(call(s, OV_QSTR_symmetric_difference, {list({I(3), I(4), I(4)})})), "{1, 2, 4}");
    EXPECT_EQ(contents(s), "{1, 2, 3}");  // none of them changed s

    EXPECT_EQ(call(s, OV_QSTR_issubset, {list({I(1), I(2), I(3), I(4)})}), ov_const_true);
    EXPECT_EQ(call(s, OV_QSTR_issubset, {list({I(1), I(2)})}), ov_const_false);
    EXPECT_EQ(call(s, OV_QSTR_issuperset, {tuple({I(1), I(1)})}), ov_const_true);
    EXPECT_EQ(call(s, OV_QSTR_issuperset, {set({I(4)})}), ov_const_false);
    EXPECT_EQ(call(s, OV_QSTR_isdisjoint, {list({I(4), I(5)})}), ov_const_true);
    EXPECT_EQ(call(s, OV_QSTR_isdisjoint, {list({I(4), I(3)})}), ov_const_false);

    ov_obj_t u = set({I(1)});
    call(u, OV_QSTR_update, {list({I(2)}), tuple({I(3)}), set({I(4)})});
    EXPECT_EQ(contents(u), "{1, 2, 3, 4}");
    // Each argument is subtracted in turn, and the 9, which isn't in the set, is passed over.
    call(u, OV_QSTR_difference_update, {list({I(1), I(9)}), tuple({I(2)})});
    EXPECT_EQ(contents(u), "{3, 4}");
    call(u, OV_QSTR_symmetric_difference_update, {list({I(4), I(5)})});
    EXPECT_EQ(contents(u), "{3, 5}");
    call(u, OV_QSTR_intersection_update, {list({I(5), I(6)})});
    EXPECT_EQ(contents(u), "{5}");
    // The argument is the set itself, so the items to toggle must not be read from the table while
    // it is being emptied. difference_update with itself, below, has the same problem.
    call(u, OV_QSTR_symmetric_difference_update, {u});
    EXPECT_EQ(contents(u), "set()");
    ov_obj_t v = set({I(1), I(2)});
    call(v, OV_QSTR_difference_update, {v});
    EXPECT_EQ(contents(v), "set()");

    // results take the type of self; a frozenset has no mutating methods
    ov_obj_t f = frozenset({I(1), I(2)});
    EXPECT_EQ(contents(call(f, OV_QSTR_union, {list({I(3)})})), "frozenset({1, 2, 3})");
    EXPECT_EQ(contents(call(f, OV_QSTR_intersection, {list({I(2)})})), "frozenset({2})");
    EXPECT_EQ(contents(call(f, OV_QSTR_difference, {list({I(2)})})), "frozenset({1})");
    EXPECT_EQ(contents(call(f, OV_QSTR_symmetric_difference, {list({I(2), I(3)})})), "frozenset({1, 3})");
    EXPECT_EQ(contents(call(f, OV_QSTR_copy)), "frozenset({1, 2})");
    expect_raise(&ov_type_AttributeError, "'frozenset' object has no attribute 'add'",
                 [&] { call(f, OV_QSTR_add, {I(3)}); });
    expect_raise(&ov_type_AttributeError, "'frozenset' object has no attribute 'update'",
                 [&] { call(f, OV_QSTR_update, {list({})}); });
}

TEST_F(containers, set_operators_and_in_place_forms) {
    const auto S = [](std::initializer_list<ov_obj_t> items) { return set(items); };
    // Between sets the comparison operators test for subsets and not for size or order: {3} has
    // fewer items than {1, 2} but isn't contained in it, so <= is False. The strict forms are also
    // False for equal sets.
    const struct {
        ov_binary_op_t op;
        std::initializer_list<ov_obj_t> a, b;
        const char *result;
    } cases[] = {
        {OV_BINARY_OP_OR, {I(1), I(2)}, {I(2), I(3)}, "{1, 2, 3}"},
        {OV_BINARY_OP_XOR, {I(1), I(2)}, {I(2), I(3)}, "{1, 3}"},
        {OV_BINARY_OP_AND, {I(1), I(2)}, {I(2), I(3)}, "{2}"},
        {OV_BINARY_OP_SUBTRACT, {I(1), I(2)}, {I(2), I(3)}, "{1}"},
        {OV_BINARY_OP_LESS, {I(1)}, {I(1), I(2)}, "True"},
        {OV_BINARY_OP_LESS, {I(1), I(2)}, {I(1), I(2)}, "False"},
        {OV_BINARY_OP_LESS_EQUAL, {I(1), I(2)}, {I(1), I(2)}, "True"},
        {OV_BINARY_OP_LESS_EQUAL, {I(3)}, {I(1), I(2)}, "False"},
        {OV_BINARY_OP_MORE, {I(1), I(2)}, {I(2)}, "True"},
        {OV_BINARY_OP_MORE, {I(2)}, {I(2)}, "False"},
        {OV_BINARY_OP_MORE_EQUAL, {I(2)}, {I(2)}, "True"},
        {OV_BINARY_OP_EQUAL, {I(1), I(2)}, {I(2), I(1)}, "True"},
        {OV_BINARY_OP_EQUAL, {I(1), I(2)}, {I(1), I(3)}, "False"},
        {OV_BINARY_OP_EQUAL, {I(1)}, {I(1), I(3)}, "False"},
    };
    for (const auto &c : cases) {
        ov_obj_t a = S(c.a);
        ov_obj_t r = binop(c.op, a, S(c.b));
        // Comparisons return a bool and the other operators a set, so the table can hold the
        // expected text for both kinds.
        EXPECT_EQ(ov_obj_is_bool(r) ? repr(r) : contents(r), c.result) << "op " << int(c.op);
        EXPECT_NE(r, a);
        // Separates the set-building operators from the comparisons. Subtracting 13 from a plain
        // operator gives its in-place form, so this depends on the enum keeping both groups in the
        // same order at that distance; a change to the enum must be carried over here.
        if (c.op >= OV_BINARY_OP_OR) {
            // the in-place form changes an exact set and returns it
            ov_obj_t target = S(c.a);
            EXPECT_EQ(binop(ov_binary_op_t(c.op - 13), target, S(c.b)), target);
            EXPECT_EQ(contents(target), c.result);
            // and gives a frozenset a new frozenset
            ov_obj_t f = frozenset(c.a);
            ov_obj_t fr = binop(ov_binary_op_t(c.op - 13), f, S(c.b));
            EXPECT_NE(fr, f);
            // Wrapping the expected text works because none of these four results is empty. An
            // empty one would have to read "frozenset()".
            EXPECT_EQ(contents(fr), std::string("frozenset(") + c.result + ")");
        }
    }
    // The left operand decides the type of the result, as the opposite pairing in the next check
    // confirms.
    ov_obj_t fu = binop(OV_BINARY_OP_OR, frozenset({I(1)}), set({I(2)}));
    EXPECT_EQ(ov_obj_get_type(fu), &ov_type_frozenset);
    EXPECT_EQ(ov_obj_get_type(binop(OV_BINARY_OP_OR, set({I(2)}), frozenset({I(1)}))), &ov_type_set);

    ov_obj_t s = set({I(1)});
    // Operators need a set on both sides, while the update method, called just below with the same
    // list, takes any iterable.
    expect_raise(&ov_type_TypeError, "unsupported types for __or__: 'set', 'list'",
                 [&] { binop(OV_BINARY_OP_INPLACE_OR, s, list({I(2)})); });
    call(s, OV_QSTR_update, {list({I(2)})});
    EXPECT_EQ(contents(s), "{1, 2}");
    // The right operand is the set being emptied, so the removal can't simply walk its table while
    // changing it.
    binop(OV_BINARY_OP_INPLACE_SUBTRACT, s, s);
    EXPECT_EQ(contents(s), "set()");
    expect_raise(&ov_type_TypeError, "unsupported types for __lt__: 'set', 'list'",
                 [&] { binop(OV_BINARY_OP_LESS, s, list({})); });
}

// ---- iteration ---------------------------------------------------------------------

TEST_F(containers, iterators_use_the_callers_buffer) {
    ov_obj_t l = list({I(1), I(2)});
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(l, &buf);
    // The iterator object lies at the very address of the buffer, so no heap object is needed for
    // it. It also means that the buffer must not go out of scope or be reused while the iterator
    // is running.
    EXPECT_EQ(ov_obj_to_ptr(it), static_cast<void *>(&buf));
    EXPECT_EQ(ov_obj_get_type(it), &ov_type_polymorph_iter);
    EXPECT_EQ(ov_iternext(it), I(1));
    // The iterator compares its position with the current length at each step, so it reaches the
    // 3, which was added after it started.
    ov_obj_list_append(l, I(3));  // seen by the running iterator
    EXPECT_EQ(ov_iternext(it), I(2));
    EXPECT_EQ(ov_iternext(it), I(3));
    EXPECT_EQ(ov_iternext(it), OV_OBJ_STOP_ITERATION);

    // A tuple, a set, a dict and a dict view each fit their iterator into the same kind of buffer.
    // The view is included because it iterates over another object's table.
    for (ov_obj_t o : {tuple({I(1)}), set({I(1)}), dict({I(1), I(0)}), call(dict({I(1), I(0)}), OV_QSTR_values)}) {
        ov_obj_iter_buf_t b;
        EXPECT_EQ(ov_obj_to_ptr(ov_getiter(o, &b)), static_cast<void *>(&b)) << repr(o);
    }
    // without a buffer the iterator lives on the heap
    ov_obj_t heap_it = ov_getiter(set({I(5)}), nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(ov_obj_to_ptr(heap_it)));
    EXPECT_EQ(ov_iternext(heap_it), I(5));
    EXPECT_EQ(ov_iternext(heap_it), OV_OBJ_STOP_ITERATION);
}

}  // namespace

// Unit tests of classes where the native layout matters: the run-time type
// record (slot positions, parent, protocol, flags), the instance record and
// its native part, the zero-argument super() entry the compiler emits, and
// the class tests native code calls. Python-visible behaviour is tested by
// the programs in tests/python/classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_test_env.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/runtime.h"

namespace {

void append_text(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

std::string str_of(ov_obj_t o) {
    std::string s;
    ov_print_t print = {&s, append_text};
    ov_obj_print_helper(&print, o, PRINT_STR);
    return s;
}

template <class F>
ov_obj_t raised(F &&f) {
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try([&] { f(); }, [&](void *e) { exc = ov_obj_from_ptr(e); });
    return exc;
}

template <class F>
void expect_raise(const ov_obj_type_t *type, const std::string &msg, F &&f) {
    ov_obj_t exc = raised(f);
    ASSERT_NE(exc, OV_OBJ_NULL) << "nothing raised, expected: " << msg;
    EXPECT_EQ(ov_obj_get_type(exc), type);
    EXPECT_EQ(str_of(exc), msg);
}

// A native type with a constructor and a protocol record, to derive from.
struct test_proto_t {
    uint16_t name;
};
constinit const test_proto_t test_proto = {OV_QSTR_object};

ov_obj_t native_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)n_args;
    (void)n_kw;
    (void)args;
    return ov_obj_from_ptr(ov_obj_malloc(ov_obj_base_t, type));
}
// (Named `object` only because tests cannot add interned strings.)
constinit const auto test_native_type = ov_make_type(
    OV_QSTR_object, OV_TYPE_FLAG_NONE, {ov_slot_make_new(native_make_new), ov_slot_protocol(&test_proto)});

class Classes : public testing::Test {
   protected:
    void SetUp() override {
        ov_test_vm_start(128 * 1024, 8 * 1024);
        ov_init();
    }
    void TearDown() override { ov_test_vm_stop(); }

    // Runs src in __main__.
    static void exec(const char *src) {
        qstr file = qstr_from_str("<test>");
        ov_parse_tree_t tree = ov_parse(ov_lexer_new_from_str_len(file, src, std::strlen(src), 0), OV_PARSE_FILE_INPUT);
        ov_call_function_0(ov_compile(&tree, file, false));
    }
    // The same where an escaping exception fails the test.
    static void run(const char *src) {
        ov_obj_t exc = raised([&] { exec(src); });
        ASSERT_EQ(exc, OV_OBJ_NULL) << ov_obj_get_type_str(exc) << ": " << str_of(exc);
    }
    static ov_obj_t global(const char *name) {
        ov_map_elem_t *e = ov_map_lookup(&OV_STATE_THREAD(dict_globals)->map, ov_obj_new_qstr(qstr_from_str(name)),
                                         OV_MAP_LOOKUP);
        return e != nullptr ? e->value : OV_OBJ_NULL;
    }
    static const ov_obj_type_t *cls(const char *name) { return ov_obj_to_ptr<const ov_obj_type_t>(global(name)); }
    static ov_obj_t new_class(const char *name, std::initializer_list<ov_obj_t> bases) {
        return ov_obj_new_type(ov_obj_new_qstr(qstr_from_str(name)), ov_obj_new_tuple(bases.size(), bases.begin()),
                               ov_obj_new_dict(0));
    }
};

}  // namespace

// The slot-index bytes are fixed positions: make_new 1 .. locals_dict 10,
// parent 11 with bases, protocol 12 when the first base has one.
TEST_F(Classes, class_record_slot_positions_parent_and_protocol) {
    run("class A:\n    pass\nclass B(A):\n    pass\nclass C(A, B):\n    pass\n");
    ov_obj_t native = ov_obj_from_ptr(&test_native_type);
    const ov_obj_type_t *n = ov_obj_to_ptr<const ov_obj_type_t>(new_class("N", {native}));
    const struct {
        const ov_obj_type_t *t;
        uint8_t parent;
        uint8_t protocol;
    } cases[] = {{cls("A"), 0, 0}, {cls("B"), 11, 0}, {cls("C"), 11, 0}, {n, 11, 12}};
    for (const auto &c : cases) {
        const uint8_t *idx = c.t->slot_index;
        const uint8_t want[OV_SLOT_NUM] = {1, 2, 3, 4, 5, 6, 7, 8, 9, c.protocol, c.parent, 10};
        EXPECT_EQ(std::memcmp(idx, want, OV_SLOT_NUM), 0) << qstr_str(c.t->name);
        EXPECT_EQ(c.t->base.type, &ov_type_type);
        EXPECT_EQ(ov_type_get_make_new(c.t), ov_obj_instance_make_new);
        EXPECT_EQ(ov_type_get_attr(c.t), ov_obj_instance_attr);
        EXPECT_EQ(ov_type_get_iter(c.t).getiter, ov_obj_instance_getiter);
        // Header and index bytes are 5 words, then one word per slot.
        EXPECT_GE(gc_nbytes(c.t), sizeof(ov_obj_type_t) + (10 + (c.parent != 0) + (c.protocol != 0)) * 4);
    }
    EXPECT_EQ(ov_type_get_parent(cls("B")), cls("A"));
    const ov_obj_tuple_t *bases = static_cast<const ov_obj_tuple_t *>(ov_type_get_parent(cls("C")));
    ASSERT_EQ(bases->base.type, &ov_type_tuple);
    EXPECT_EQ(bases->len, 2u);
    EXPECT_EQ(bases->items[1], global("B"));
    EXPECT_EQ(ov_type_get_protocol(n), &test_proto);
    EXPECT_EQ(ov_type_get_locals_dict(cls("A"))->base.type, &ov_type_dict);
}

// 0x021c always; HAS_SPECIAL_ACCESSORS from the body or a base, or later by
// a store (refused once subclassed); IS_SUBCLASSED on a derived-from class.
TEST_F(Classes, class_flags_follow_accessors_and_subclassing) {
    run("class Plain:\n    x = 1\n    def m(self): pass\n"
        "class Prop:\n    p = property(lambda self: 1)\n"
        "class Desc:\n    def __get__(self, o, t): return 1\n"
        "class HasDesc:\n    d = Desc()\n"
        "class Setattr:\n    def __setattr__(self, n, v): pass\n"
        "class FromBase(Prop):\n    pass\n"
        "class Late:\n    pass\n"
        "Late.p = property(lambda self: 2)\n");
    const struct {
        const char *name;
        uint16_t flags;
    } cases[] = {
        {"Plain", 0x021c}, {"Desc", 0x021c},    {"Prop", 0x021f},     {"HasDesc", 0x021e},
        {"Setattr", 0x021e}, {"FromBase", 0x021e}, {"Late", 0x021e},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cls(c.name)->flags, c.flags) << c.name;
    }
    // A plain value can still be stored after subclassing; an accessor cannot.
    run("class Sub(Plain):\n    pass\nPlain.y = 2\n");
    expect_raise(&ov_type_AttributeError, "can't add special method to already-subclassed class",
                 [&] { exec("Plain.q = property(lambda self: 3)\n"); });
    EXPECT_EQ(cls("Plain")->flags, 0x021d);
}

// The native part: the marker until built, then the native object, reached
// by ov_obj_cast_to_native_base; instances without a native base have none.
TEST_F(Classes, instance_native_part_and_casts) {
    run("class L(list):\n    pass\nclass LL(L):\n    pass\nclass P:\n    pass\n");
    const ov_obj_type_t *native_base = &ov_type_int;
    ov_obj_instance_t *plain = ov_obj_new_instance(cls("P"), &native_base);
    EXPECT_EQ(native_base, nullptr);
    EXPECT_EQ(plain->members.used, 0u);
    EXPECT_EQ(plain->members.is_ordered, 0u);
    EXPECT_LT(gc_nbytes(plain), sizeof(ov_obj_instance_t) + 1);

    ov_obj_instance_t *early = ov_obj_new_instance(cls("LL"), &native_base);
    EXPECT_EQ(native_base, &ov_type_list);
    ov_obj_t marker = ov_obj_from_ptr(&ov_native_base_init_wrapper_obj);
    EXPECT_EQ(early->subobj[0], marker);
    EXPECT_EQ(ov_obj_cast_to_native_base(ov_obj_from_ptr(early), &ov_type_list), marker);
    expect_raise(&ov_type_NotImplementedError, "Call super().__init__() before accessing native object.",
                 [&] { ov_obj_assert_native_inited(marker); });

    ov_obj_t items[2] = {ov_obj_new_small_int(1), ov_obj_new_small_int(2)};
    ov_obj_t arg = ov_obj_new_list(2, items);
    ov_obj_t ll = ov_call_function_1(global("LL"), arg);
    ov_obj_t native = ov_obj_to_ptr<ov_obj_instance_t>(ll)->subobj[0];
    EXPECT_TRUE(ov_obj_is_exact_type(native, &ov_type_list));
    EXPECT_NE(native, arg);
    EXPECT_EQ(ov_obj_cast_to_native_base(ll, &ov_type_list), native);
    EXPECT_EQ(ov_obj_cast_to_native_base(ll, &ov_type_dict), OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_cast_to_native_base(arg, &ov_type_list), arg);
    EXPECT_EQ(ov_obj_cast_to_native_base(arg, &ov_type_tuple), OV_OBJ_NULL);
    ov_obj_assert_native_inited(native);  // does not raise

    // Two distinct native types cannot share the one subobj word.
    run("class D(dict):\n    pass\n");
    expect_raise(&ov_type_TypeError, "multiple bases have instance lay-out conflict",
                 [&] { new_class("X", {global("L"), global("D")}); });
}

// LOAD_SUPER_METHOD hands (super, class, self) and gets (method, self): a
// Python method of a base, the marker for a native base's __init__.
TEST_F(Classes, load_super_method_fills_the_method_pair) {
    run("class A:\n    def m(self): return 1\nclass B(A):\n    def m(self): return 2\n"
        "class L(list):\n    pass\nb = B()\nl = L()\n");
    ov_obj_t dest[3] = {OV_OBJ_NULL, global("B"), global("b")};
    ov_load_super_method(qstr_from_str("m"), dest);
    ov_map_elem_t *a_m = ov_map_lookup(&ov_type_get_locals_dict(cls("A"))->map,
                                       ov_obj_new_qstr(qstr_from_str("m")), OV_MAP_LOOKUP);
    EXPECT_EQ(dest[0], a_m->value);
    EXPECT_EQ(dest[1], global("b"));

    ov_obj_t init[3] = {OV_OBJ_NULL, global("L"), global("l")};
    ov_load_super_method(OV_QSTR___init__, init);
    EXPECT_EQ(init[0], ov_obj_from_ptr(&ov_native_base_init_wrapper_obj));
    EXPECT_EQ(init[1], global("l"));

    // A class whose base is object finds object's own methods last.
    run("class O:\n    pass\no = O()\n");
    ov_obj_t obj_init[3] = {OV_OBJ_NULL, global("O"), global("o")};
    ov_load_super_method(OV_QSTR___init__, obj_init);
    EXPECT_EQ(ov_call_method_n_kw(0, 0, obj_init), ov_const_none);

    ov_obj_t missing[3] = {OV_OBJ_NULL, global("B"), global("b")};
    expect_raise(&ov_type_AttributeError, "'super' object has no attribute 'zz'",
                 [&] { ov_load_super_method(qstr_from_str("zz"), missing); });
    ov_obj_t not_a_type[3] = {OV_OBJ_NULL, ov_obj_new_small_int(1), global("b")};
    expect_raise(&ov_type_TypeError, "first argument to super() must be type",
                 [&] { ov_load_super_method(qstr_from_str("m"), not_a_type); });
}

// The class tests and callable() as native code sees them.
TEST_F(Classes, subclass_tests_and_callable) {
    run("class A:\n    pass\nclass B(A):\n    def __call__(self): return 1\nclass C:\n    pass\n"
        "class D(C, B):\n    pass\na = A()\nb = B()\nd = D()\n");
    ov_obj_t object = ov_obj_from_ptr(&ov_type_object);
    ov_obj_t int_ = ov_obj_from_ptr(&ov_type_int);
    ov_obj_t int_a[2] = {int_, global("A")};
    ov_obj_t int_object[2] = {int_, object};
    const struct {
        ov_obj_t c;
        ov_obj_t info;
        bool want;
    } cases[] = {
        {global("B"), global("A"), true},
        {global("A"), global("B"), false},
        {global("D"), global("A"), true},  // through the last of several bases
        {global("D"), global("C"), true},
        {int_, object, true},
        {global("A"), ov_obj_new_tuple(2, int_a), true},
        {global("A"), ov_obj_new_tuple(2, int_object), true},
        {global("A"), ov_const_empty_tuple, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_obj_is_subclass(c.c, c.info), ov_obj_new_bool(c.want)) << str_of(c.c) << " " << str_of(c.info);
    }
    expect_raise(&ov_type_TypeError, "issubclass() arg 2 must be a class or a tuple of classes",
                 [&] { ov_obj_is_subclass(global("A"), ov_obj_new_small_int(1)); });

    EXPECT_FALSE(ov_obj_is_callable(global("a")));
    EXPECT_TRUE(ov_obj_is_callable(global("b")));
    EXPECT_TRUE(ov_obj_is_callable(global("d")));
    EXPECT_TRUE(ov_obj_is_callable(global("A")));
    run("class L(list):\n    pass\nl = L()\n");
    EXPECT_FALSE(ov_obj_is_callable(global("l")));
}

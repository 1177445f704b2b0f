// Unit tests of the runtime operations: the runtime state and names, binary
// operators (small-int fast paths, the generic in-place / plain / reflected
// dispatch, containment, exception matching), calls with * and ** expansion,
// attribute loads and stores with the member rules, iteration, unpacking,
// resumption, the import entry points, argument parsing and validation, and
// the pending-exception handling.
//
// User-like objects are records of small run-time types built here, whose
// slots do just what a test needs; their names are interned per test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "ov_test_util.h"

namespace {

// ---- helpers ------------------------------------------------------------------

ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
// Wraps a name that already has an id; qs below interns the text first, so it needs a running
// interpreter. Equal texts then give the same object word, which is why the tests can compare
// names with plain EXPECT_EQ, where two heap_str objects of the same text would differ.
ov_obj_t q(qstr s) { return ov_obj_new_qstr(s); }
ov_obj_t qs(const char *s) { return q(qstr_from_str(s)); }
// A str object on the heap (not interned), as text built at run time is.
ov_obj_t heap_str(const char *s) {
    // The copying constructor is chosen over qs so that the text stays outside the name table. The
    // ** expansion tests depend on this: a key made here has to be interned by the call code
    // before record_impl can read it as a qstr.
    return ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>(s), strlen(s));
}
// Float results are compared with this by object word, not by numeric closeness. The expected
// values in these tests, such as 3.5, -0.25 or 0.75, are exact in binary, so no rounding can make
// the two words differ; keep to such values when adding cases.
ov_obj_t flt(float f) { return ov_obj_new_float(f); }
// The array behind a braced list ends with the calling expression, so this and list() below fit
// constructors that take over the items by value. An empty list passes a size of 0, used for the
// empty-expansion cases.
ov_obj_t tuple(std::initializer_list<ov_obj_t> items) { return ov_obj_new_tuple(items.size(), items.begin()); }
ov_obj_t list(std::initializer_list<ov_obj_t> items) { return ov_obj_new_list(items.size(), items.begin()); }
ov_obj_t type_obj(const ov_obj_type_t *t) { return ov_obj_from_ptr(t); }
// Reads the exception slot of the thread state without clearing it, so a test can look repeatedly.
// OV_OBJ_NULL means that nothing is waiting to be raised.
ov_obj_t pending() { return OV_STATE_THREAD(ov_pending_exception); }
ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) { return ov_binary_op(op, a, b); }

// Turns a list or tuple into a vector so that == checks length and items in one step. Items are
// compared by object word: small ints, interned names and the same object match, but two separate
// heap objects with equal contents do not.
std::vector<ov_obj_t> items_of(ov_obj_t seq) {
    size_t len;
    ov_obj_t *items;
    ov_obj_get_array(seq, &len, &items);
    return std::vector<ov_obj_t>(items, items + len);
}

// ---- callables ----------------------------------------------------------------

// A callable whose behaviour is a C function over the raw call arguments.
typedef ov_obj_t (*fn_impl_t)(size_t n_args, size_t n_kw, const ov_obj_t *args);
// The type in base decides how the function binds (plain, built-in or Python-like) and impl
// decides what a call does, so the two vary independently. base has to come first, because an
// object pointer is turned straight back into a fn_t pointer.
struct fn_t {
    ov_obj_base_t base;
    fn_impl_t impl;
};

// Shared call slot of the three function types. self is the function object here, not the instance
// a method is bound to; a bound instance arrives as args[0]. The arguments go on unchanged: n_args
// positional words, then n_kw name and value pairs.
ov_obj_t fn_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    return ov_obj_to_ptr<fn_t>(self)->impl(n_args, n_kw, args);
}

// Runs during static initialisation, when no interpreter exists and no new name can be interned.
// It therefore sets a built-in name for the time being and leaves the slots empty; build_types
// fills the slots and SetUp gives the types that appear in error messages their names.
ov_obj_full_type_t make_type(uint16_t flags) {
    ov_obj_full_type_t t{};
    t.base.type = &ov_type_type;
    t.flags = flags;
    t.name = OV_QSTR_object;
    return t;
}

// Picks the slot member from the static type Fn. Callers spell the template argument out, as in
// slot<ov_call_fun_t>(fn_call), so that the match is on the slot's own type. A type that matches
// no branch yields an empty slot, so a new kind of slot needs a branch here.
template <class Fn>
ov_slot_fn_t slot(Fn f) {
    ov_slot_fn_t s{};
    if constexpr (std::is_same_v<Fn, ov_call_fun_t>) {
        s.call = f;
    } else if constexpr (std::is_same_v<Fn, ov_binary_op_fun_t>) {
        s.binary_op = f;
    } else if constexpr (std::is_same_v<Fn, ov_attr_fun_t>) {
        s.attr = f;
    } else if constexpr (std::is_same_v<Fn, ov_obj_dict_ptr_t>) {
        s.locals_dict = f;
    }
    return s;
}

// Plain callables, methods of native types (built-in function kind) and
// Python-like functions (bind self, not built-in).
ov_obj_full_type_t fn_type = make_type(OV_TYPE_FLAG_NONE);
// Both this type and py_fun_type bind self on an instance. The extra BUILTIN_FUN flag makes the
// difference the tests look for: such a member is wrapped in a self check when fetched from its
// native class, and acts as static in a type made by a class statement.
ov_obj_full_type_t builtin_fun_type = make_type(OV_TYPE_FLAG_BINDS_SELF | OV_TYPE_FLAG_BUILTIN_FUN);
ov_obj_full_type_t py_fun_type = make_type(OV_TYPE_FLAG_BINDS_SELF);

// Every call through record_impl is kept here.
struct call_record_t {
    // Positional arguments as the callee got them. For a bound call the instance is the first
    // entry, so f called with self "me" and one argument gives two entries.
    std::vector<ov_obj_t> pos;
    // Keyword names are copied into std::string so that they compare by text, in the order passed.
    // The values stay object words.
    std::vector<std::pair<std::string, ov_obj_t>> kw;
};
// A global, because the C call signature has no place for a test's own context. Entries are in
// call order, and SetUp empties the vector since the object words belong to the interpreter of one
// test.
std::vector<call_record_t> calls;

// Stands behind the recorder, the bound-method functions, and the property getter, setter and
// deleter. A test tells them apart by the function object's address or by which arguments were
// logged.
ov_obj_t record_impl(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    call_record_t r;
    r.pos.assign(args, args + n_args);
    // Pair k sits after the positional words at n_args + 2k and n_args + 2k + 1. With three
    // positional arguments, the second pair (k = 1) is args[5] and args[6].
    for (size_t k = 0; k < n_kw; ++k) {
        // ov_obj_qstr_value expects an interned name. The call code must therefore have interned a
        // heap text taken from a ** mapping before the call gets here.
        r.kw.emplace_back(qstr_str(ov_obj_qstr_value(args[n_args + 2 * k])), args[n_args + 2 * k + 1]);
    }
    calls.push_back(r);
    // The result is the number of calls so far, this one included: 1 for the first, 2 for the
    // second. Tests use it to see that a returned value really came from the recorded function, as
    // with the property getter.
    return i(ov_int_t(calls.size()));
}

// These records have static storage and their addresses serve as the objects, so they need no heap
// and outlive the interpreter of a single test. The three share record_impl and differ in their
// type, which isolates the effect of the binding flags.
fn_t recorder{{&fn_type}, record_impl};
fn_t builtin_method{{&builtin_fun_type}, record_impl};
fn_t py_method{{&py_fun_type}, record_impl};
// Takes the record by reference because its address is the object's identity. Passing by value
// would give the address of a parameter that is gone when the function returns.
ov_obj_t obj_of(const fn_t &f) { return ov_obj_from_ptr(&f); }

// ---- numbers: a record answering a chosen set of binary operators ----------------

struct num_t {
    ov_obj_base_t base;
    // The mask is 64 bits wide and is shifted by the operator's number, so an operator used with
    // it must have a number below 64. A mask of 0 makes a record that supports nothing.
    uint64_t ops;  // bit op: the operator is supported
};

// A supported operator answers (op, lhs, rhs), so the test sees which one ran.
ov_obj_t num_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // The mask consulted belongs to lhs, the object whose slot is being called. In a reflected
    // call that is the operand written on the right, so for 1 + obj the slot gets obj as lhs and 1
    // as rhs.
    if ((ov_obj_to_ptr<num_t>(lhs)->ops >> op) & 1) {
        return tuple({i(op), lhs, rhs});
    }
    // Null says the operator is not supported and raises nothing itself. This lets ov_binary_op go
    // on from the in-place form to the plain one and then to the reflected one before it raises a
    // TypeError.
    return OV_OBJ_NULL;
}
ov_obj_full_type_t num_type = make_type(OV_TYPE_FLAG_NONE);

constexpr uint64_t bit(ov_binary_op_t op) { return uint64_t(1) << op; }

// ---- counters: native iterators without a length --------------------------------

struct counter_t {
    // A half-open range: cur is the next value to give and stop is not given. new_counter(5, 8)
    // yields 5, 6 and 7, and a start equal to stop is empty from the beginning.
    ov_obj_base_t base;
    ov_int_t cur;
    ov_int_t stop;
};

// The end is reported by a marker value, not by a raised exception. cur is left alone once it
// reaches stop, so asking again after the end gives the marker again.
ov_obj_t counter_next(ov_obj_t self) {
    counter_t *c = ov_obj_to_ptr<counter_t>(self);
    return c->cur < c->stop ? i(c->cur++) : OV_OBJ_STOP_ITERATION;
}
// The flag says that the iter slot holds the next function itself. ov_getiter can therefore return
// the counter as its own iterator, and a counter is used up by one pass.
ov_obj_full_type_t counter_type = make_type(OV_TYPE_FLAG_ITER_IS_ITERNEXT);

// The values must fit a small int because counter_next hands them to i(). The counter offers no
// length, so a star call cannot know in advance how many arguments it adds.
ov_obj_t new_counter(ov_int_t start, ov_int_t stop) {
    counter_t *c = ov_obj_malloc(counter_t, &counter_type);
    c->cur = start;
    c->stop = stop;
    return ov_obj_from_ptr(c);
}

// ---- bags: iterable through a getiter slot, with nothing else --------------------

struct bag_t {
    ov_obj_base_t base;
    // Holding a tuple lets the bag borrow the tuple's iterator while hiding its length and
    // containment support, which leaves iteration as the one way to look inside.
    ov_obj_t items;  // a tuple
};

// Counts iterator requests, not items. It shows that a containment test fetched one iterator per
// search; SetUp sets it back to 0.
int bag_getiter_calls;
ov_obj_t bag_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    ++bag_getiter_calls;
    // The caller's buffer is passed straight through, so whether the iterator lives in that buffer
    // or, for a null buffer, on the heap is settled by the tuple's code.
    return ov_obj_tuple_getiter(ov_obj_to_ptr<bag_t>(self)->items, iter_buf);
}
ov_obj_full_type_t bag_type = make_type(OV_TYPE_FLAG_NONE);

ov_obj_t new_bag(std::initializer_list<ov_obj_t> items) {
    bag_t *b = ov_obj_malloc(bag_t, &bag_type);
    b->items = tuple(items);
    return ov_obj_from_ptr(b);
}

// ---- widgets: a native type whose attr slot offers Python-style methods ----------

enum : unsigned {
    W_NEXT = 1,      // __next__: cur, cur + 1, ... below stop, then StopIteration(42)
    W_GETITEM = 2,   // __getitem__(k): 10 * k below stop, then the end_exc error
    // When a widget has both W_GETITEM and W_MAPPING, widget_attr checks W_GETITEM first, so the
    // integer-index version of __getitem__ answers.
    W_MAPPING = 4,   // keys() and __getitem__ of a mapping
    W_SEND = 8,      // send(v) gives 1000 + v
    W_THROW = 16,    // throw(e) gives 2000
    W_CLOSE = 32,    // close() gives 3000
    W_PACKAGE = 64,  // __path__ and __name__ 'pkg'
};

// One record plays iterator, sequence, mapping, generator-like object or package, depending on the
// feature bits. base must stay first, because the slots receive an object pointer and cast it to
// this type.
struct widget_t {
    ov_obj_base_t base;
    unsigned features;
    ov_int_t cur;
    // Bounds both protocols: __next__ ends when cur reaches it, and __getitem__ raises for an
    // index equal to or above it.
    ov_int_t stop;
    // The error __getitem__ raises past the end. Tests swap it to see which errors the fallback
    // iterator takes as a normal end and which ones it lets through.
    const ov_obj_type_t *end_exc;
    // The last value accepted by a store to `value`, null until then. It lets a test see that the
    // attr slot, not a property, took the store.
    ov_obj_t stored;
};

widget_t *as_widget(ov_obj_t o) { return ov_obj_to_ptr<widget_t>(o); }

// cur moves on only when a value is given, so an exhausted widget raises again at the next call.
// The 42 in the StopIteration is there for the tests to find again in stop_iteration_arg.
ov_obj_t next_impl(size_t, size_t, const ov_obj_t *args) {
    widget_t *w = as_widget(args[0]);
    if (w->cur >= w->stop) {
        ov_raise_StopIteration(i(42));
    }
    return i(w->cur++);
}

// args[0] is the widget and args[1] must be a small int. With stop at 3, the indexes 0, 1, 2 give
// 0, 10, 20 and index 3 raises; the factor of ten keeps an item distinct from its index.
ov_obj_t getitem_impl(size_t, size_t, const ov_obj_t *args) {
    widget_t *w = as_widget(args[0]);
    ov_int_t k = ov_obj_small_int_value(args[1]);
    if (k >= w->stop) {
        // With a null message the exception carries no text, which is why the tests that let it
        // through expect an empty string.
        ov_raise_msg(w->end_exc, nullptr);
    }
    return i(10 * k);
}

// keys() of the mapping: an interned and a heap-allocated text.
ov_obj_t keys_impl(size_t, size_t, const ov_obj_t *) { return list({q(OV_QSTR_start), heap_str("stop")}); }
// m[key]: the key's length.
ov_obj_t map_getitem_impl(size_t, size_t, const ov_obj_t *args) {
    // Returning the length ties each value to its key: 'start' gives 5 and 'stop' gives 4. A **
    // expansion that paired a value with the wrong key would show up.
    return i(ov_int_t(ov_obj_str_get_len(args[1])));
}
// The offsets of 1000, 2000 and 3000 here and in the next two functions tell a test which method
// ran, and 1000 + v also shows that the sent value arrived. The sent value must be a small int.
ov_obj_t send_impl(size_t, size_t, const ov_obj_t *args) { return i(1000 + ov_obj_small_int_value(args[1])); }
ov_obj_t throw_impl(size_t, size_t, const ov_obj_t *) { return i(2000); }
ov_obj_t close_impl(size_t, size_t, const ov_obj_t *) { return i(3000); }

// The feature methods use the type without a binding flag. That is enough because widget_attr
// supplies self in the method pair itself and does not rely on the member rules.
fn_t next_fn{{&fn_type}, next_impl};
fn_t getitem_fn{{&fn_type}, getitem_impl};
fn_t keys_fn{{&fn_type}, keys_impl};
fn_t map_getitem_fn{{&fn_type}, map_getitem_impl};
fn_t send_fn{{&fn_type}, send_impl};
fn_t throw_fn{{&fn_type}, throw_impl};
fn_t close_fn{{&fn_type}, close_impl};

// Loads: `value` is answered here, `index` raises AttributeError, `count`
// raises ValueError, the feature methods come as method pairs; anything else
// continues in the locals dict. Stores: `value` is taken; others refused.
void widget_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    widget_t *w = as_widget(self);
    // The marker in dest[0] on entry means a store or delete, with the new value in dest[1] (null
    // for a delete). Without it the call is a load and dest is there to be filled.
    if (dest[0] == OV_OBJ_SENTINEL) {
        if (attr == OV_QSTR_value) {
            w->stored = dest[1];
            // Clearing dest[0] is how the slot reports that it took the store. If the marker
            // stayed, the runtime would treat the store as refused and go on to the property
            // rules.
            dest[0] = OV_OBJ_NULL;
        }
        // For other names the marker is still in place here. That refusal is what lets a store to
        // `step` reach the property's setter, and makes a store to `copy` end in an
        // AttributeError.
        return;
    }
    // Fills a method pair: the function in dest[0] and the instance in dest[1]. A plain value
    // leaves dest[1] null, and the runtime uses that difference to decide whether a call needs
    // self.
    auto method = [&](const fn_t &f) {
        dest[0] = obj_of(f);
        dest[1] = self;
    };
    unsigned f = w->features;
    if (attr == OV_QSTR_value) {
        dest[0] = i(42);
    } else if (attr == OV_QSTR_index) {
        // Raises from inside the load, so that the protected load can be tested with an
        // AttributeError here and with an unrelated error for `count` below.
        ov_raise_msg(&ov_type_AttributeError, nullptr);
    } else if (attr == OV_QSTR_count) {
        ov_raise_msg(&ov_type_ValueError, nullptr);
    } else if (attr == OV_QSTR___next__ && (f & W_NEXT)) {
        // A method whose feature bit is off fails its condition and falls through to the last
        // branch. The name is then looked up in the locals dict, is absent there, and the widget
        // behaves as if it had no such method.
        method(next_fn);
    } else if (attr == OV_QSTR___getitem__ && (f & W_GETITEM)) {
        method(getitem_fn);
    } else if (attr == OV_QSTR___getitem__ && (f & W_MAPPING)) {
        method(map_getitem_fn);
    } else if (attr == OV_QSTR_keys && (f & W_MAPPING)) {
        method(keys_fn);
    } else if (attr == OV_QSTR_send && (f & W_SEND)) {
        method(send_fn);
    } else if (attr == OV_QSTR_throw && (f & W_THROW)) {
        method(throw_fn);
    } else if (attr == OV_QSTR_close && (f & W_CLOSE)) {
        method(close_fn);
    } else if (attr == OV_QSTR___path__ && (f & W_PACKAGE)) {
        // Having a __path__ at all is what marks the widget as a package for ov_import_from; the
        // tests do not look at the value.
        dest[0] = q(OV_QSTR_);
    } else if (attr == OV_QSTR___name__ && (f & W_PACKAGE)) {
        // The package name given here is main, so importing `sort` from such a widget asks the
        // importer for "main.sort".
        dest[0] = q(OV_QSTR_main);
    } else {
        // dest[0] stays null and the marker goes into dest[1], which asks the runtime to continue
        // in the type's locals dict. Setting neither would end the search with the attribute
        // missing, and the members in widget_locals_table would be out of reach.
        dest[1] = OV_OBJ_SENTINEL;
    }
}

// The members of the widget classes.
fn_t getter_fn{{&fn_type}, record_impl};
fn_t setter_fn{{&fn_type}, record_impl};
fn_t deleter_fn{{&fn_type}, record_impl};
// The static and the class member wrap the same recorder, so loading them differs in dest[1]
// alone: null for the static one, the class for the other.
ov_obj_static_class_method_t static_member{{&ov_type_staticmethod}, OV_ROM_PTR(&recorder)};
ov_obj_static_class_method_t class_member{{&ov_type_classmethod}, OV_ROM_PTR(&recorder)};
// The three accessors are in the order getter, setter, deleter. Each is its own function object
// even though all three record their arguments.
ov_obj_property_t full_property{{&ov_type_property},
                                {OV_ROM_PTR(&getter_fn), OV_ROM_PTR(&setter_fn), OV_ROM_PTR(&deleter_fn)}};
// None in a position means that the accessor is absent: reading raises "unreadable attribute", and
// storing or deleting raises "can't set attribute".
ov_obj_property_t bare_property{{&ov_type_property}, {OV_ROM_NONE, OV_ROM_NONE, OV_ROM_NONE}};

// The keys are existing names picked for convenience; their usual Python meaning plays no part.
// Each stands for one kind of member: built-in function, Python-like function, plain value,
// static, class method and two properties. `sort` is left out on purpose of the lookups that need
// a missing name, so do not add it.
ov_rom_map_elem_t widget_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&builtin_method)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&py_method)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_INT(7)},
    {OV_ROM_QSTR(OV_QSTR_start), OV_ROM_PTR(&static_member)},
    {OV_ROM_QSTR(OV_QSTR_stop), OV_ROM_PTR(&class_member)},
    {OV_ROM_QSTR(OV_QSTR_step), OV_ROM_PTR(&full_property)},
    {OV_ROM_QSTR(OV_QSTR_key), OV_ROM_PTR(&bare_property)},
};
// The dict is built over the table above and is shared by the three widget types, so a change to a
// member shows in all of them.
ov_obj_dict_t widget_locals = ov_rom_dict(widget_locals_table);

// A native type that serves properties, one that does not, and a type made
// by a class statement; all share the members above.
ov_obj_full_type_t widget_type = make_type(OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS);
// Without the special-accessors flag, loading a property from an instance finds nothing, even
// though the property is in the same locals dict.
ov_obj_full_type_t plain_widget_type = make_type(OV_TYPE_FLAG_NONE);
// The instance-type flag marks it as coming from a class statement. build_types gives it no attr
// slot, so a load goes directly to the locals dict.
ov_obj_full_type_t user_class_type = make_type(OV_TYPE_FLAG_INSTANCE_TYPE);

// The type argument may be another of the widget types, but its records must have the widget_t
// layout because widget_attr casts them. Tests adjust stop or end_exc through as_widget after
// creation; the defaults give three items and then an IndexError.
ov_obj_t new_widget(unsigned features, const ov_obj_type_t *type = &widget_type) {
    widget_t *w = ov_obj_malloc(widget_t, type);
    w->features = features;
    w->cur = 0;
    w->stop = 3;
    w->end_exc = &ov_type_IndexError;
    w->stored = OV_OBJ_NULL;
    return ov_obj_from_ptr(w);
}

// The types are globals that last for the whole test process while interpreters come and go, so
// their slots are filled the first time and left alone afterwards.
bool types_built;
void build_types() {
    if (types_built) {
        return;
    }
    types_built = true;
    for (ov_obj_full_type_t *t : {&fn_type, &builtin_fun_type, &py_fun_type}) {
        ov_type_set_slot(t, OV_SLOT_call, slot<ov_call_fun_t>(fn_call));
    }
    ov_type_set_slot(&num_type, OV_SLOT_binary_op, slot<ov_binary_op_fun_t>(num_binary_op));
    // The iter slot can hold either a next function or a getiter function, and the variable is
    // reused for both. The ITER_IS_ITERNEXT flag on counter_type, and its absence on bag_type,
    // tells the runtime how to read the slot.
    ov_slot_fn_t it{};
    it.iter.iternext = counter_next;
    ov_type_set_slot(&counter_type, OV_SLOT_iter, it);
    it.iter.getiter = bag_getiter;
    ov_type_set_slot(&bag_type, OV_SLOT_iter, it);
    // user_class_type is missing from this loop but present in the next one: it shares the
    // members, not the attr slot.
    for (ov_obj_full_type_t *t : {&widget_type, &plain_widget_type}) {
        ov_type_set_slot(t, OV_SLOT_attr, slot<ov_attr_fun_t>(widget_attr));
    }
    for (ov_obj_full_type_t *t : {&widget_type, &plain_widget_type, &user_class_type}) {
        ov_type_set_slot(t, OV_SLOT_locals_dict, slot<ov_obj_dict_ptr_t>(&widget_locals));
    }
}

// Gives each test a fresh interpreter around types that persist. The order in SetUp matters: the
// interpreter must be running before names are interned, and the call log and counter are reset
// last, before the test body runs.
class runtime : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start();
        ov_init();
        build_types();
        // Interned names live as long as the test's interpreter.
        num_type.name = uint16_t(qstr_from_str("Num"));
        // The names have to be interned again for each test because ids from the previous
        // interpreter no longer hold. They show up in messages such as "'Counter' object has no
        // attribute 'send'".
        counter_type.name = uint16_t(qstr_from_str("Counter"));
        bag_type.name = uint16_t(qstr_from_str("Bag"));
        widget_type.name = uint16_t(qstr_from_str("Widget"));
        plain_widget_type.name = uint16_t(qstr_from_str("PlainWidget"));
        user_class_type.name = uint16_t(qstr_from_str("UserClass"));
        // Drops object words left by the previous test; they refer to an interpreter that has been
        // stopped.
        calls.clear();
        bag_getiter_calls = 0;
    }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- the runtime state and names ------------------------------------------------

TEST_F(runtime, init_builds_a_fresh_state) {
    // Leave traces of a run, then start again.
    ov_store_global(qstr_from_str("leftover"), i(1));
    // A separate locals dict, an override dict and a pending interrupt are state that a second
    // ov_init has to undo. The checks below look at each of them in turn.
    OV_STATE_THREAD(dict_locals) = ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_new_dict(0));
    OV_STATE_VM(ov_module_builtins_override_dict) = ov_obj_to_ptr<ov_obj_dict_t>(ov_obj_new_dict(0));
    ov_sched_keyboard_interrupt();
    ov_init();

    ov_obj_dict_t *main_dict = &OV_STATE_VM(dict_main);
    EXPECT_EQ(OV_STATE_THREAD(dict_globals), main_dict);
    EXPECT_EQ(OV_STATE_THREAD(dict_locals), main_dict);
    // The text of the whole dict is compared, so this also proves that `leftover` is gone and that
    // __name__ has been set again.
    EXPECT_EQ(repr(ov_obj_from_ptr(main_dict)), "{'__name__': '__main__'}");
    EXPECT_EQ(OV_STATE_VM(ov_loaded_modules_dict).map.used, 0u);
    EXPECT_EQ(repr(OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH]), "['']");
    EXPECT_EQ(repr(ov_obj_from_ptr(&OV_STATE_VM(ov_sys_argv_obj))), "[]");
    EXPECT_EQ(OV_STATE_VM(ov_module_builtins_override_dict), nullptr);
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    // sys.argv is a working list.
    ov_obj_list_append(ov_obj_from_ptr(&OV_STATE_VM(ov_sys_argv_obj)), i(1));
    EXPECT_EQ(repr(ov_obj_from_ptr(&OV_STATE_VM(ov_sys_argv_obj))), "[1]");
}

TEST_F(runtime, name_lookup_order) {
    qstr x = qstr_from_str("x");
    ov_store_global(x, i(1));
    EXPECT_EQ(ov_load_name(x), i(1));
    EXPECT_EQ(ov_load_global(x), i(1));

    // A separate locals dict is searched first by load_name only.
    ov_obj_t locals = ov_obj_new_dict(0);
    // Points the thread state at another dict by hand, which makes the locals differ from the
    // globals as they do inside a class body. The global x = 1 stays where it was.
    OV_STATE_THREAD(dict_locals) = ov_obj_to_ptr<ov_obj_dict_t>(locals);
    ov_store_name(x, i(2));
    EXPECT_EQ(ov_load_name(x), i(2));
    EXPECT_EQ(ov_load_global(x), i(1));
    ov_delete_name(x);
    // With the local x deleted, the global one shows through again, so the delete touched the
    // locals and not the globals.
    EXPECT_EQ(ov_load_name(x), i(1));

    // The override dict stands in for the builtins.
    qstr y = qstr_from_str("y");
    expect_raise(&ov_type_NameError, "name 'y' isn't defined", [&] { ov_load_name(y); });
    ov_obj_t override = ov_obj_new_dict(0);
    ov_obj_dict_store(override, q(y), i(9));
    OV_STATE_VM(ov_module_builtins_override_dict) = ov_obj_to_ptr<ov_obj_dict_t>(override);
    EXPECT_EQ(ov_load_global(y), i(9));
    ov_store_global(y, i(3));  // globals win over builtins
    EXPECT_EQ(ov_load_name(y), i(3));

    // Deleting a missing name raises the dict's error.
    ov_delete_global(y);
    // The first delete removed the global 3. The override dict still holds y = 9, yet the second
    // delete raises, because deletion looks in the globals and does not go on to the builtins.
    ov_obj_t exc = raised([&] { ov_delete_global(y); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_KeyError);
}

TEST_F(runtime, builtins_and_their_override) {
    // The built-in names come last, after the override dict.
    ov_obj_t len_fun = ov_load_name(OV_QSTR_len);
    // Calling the function proves more than finding it: a tuple of two items must give 2.
    EXPECT_EQ(ov_call_function_1(len_fun, tuple({i(1), i(2)})), i(2));
    EXPECT_TRUE(ov_obj_is_callable(ov_load_build_class()));
    ov_obj_t override = ov_obj_new_dict(0);
    ov_obj_dict_store(override, q(OV_QSTR_len), i(9));
    OV_STATE_VM(ov_module_builtins_override_dict) = ov_obj_to_ptr<ov_obj_dict_t>(override);
    // Added after the dict was installed and still found, because the state points at the same
    // dict object. The class builder goes through the override like other built-in names.
    ov_obj_dict_store(override, q(OV_QSTR___build_class__), obj_of(recorder));
    EXPECT_EQ(ov_load_build_class(), obj_of(recorder));
    EXPECT_EQ(ov_load_global(OV_QSTR_len), i(9));
}

TEST_F(runtime, import_all_skips_private_names) {
    ov_obj_t globals = ov_obj_new_dict(0);
    ov_obj_dict_store(globals, qs("visible"), i(1));
    ov_obj_dict_store(globals, qs("_hidden"), i(2));
    ov_obj_dict_store(globals, q(OV_QSTR___name__), qs("mod"));
    ov_obj_module_t module{{&ov_type_object}, ov_obj_to_ptr<ov_obj_dict_t>(globals)};
    ov_import_all(ov_obj_from_ptr(&module));
    // The module's own __name__ 'mod' begins with an underscore and is skipped as well, so the
    // main module keeps '__main__'.
    EXPECT_EQ(repr(ov_obj_from_ptr(&OV_STATE_VM(dict_main))), "{'__name__': '__main__', 'visible': 1}");
}

// ---- small-int operators ---------------------------------------------------------

TEST_F(runtime, floor_division_and_modulo_follow_python_signs) {
    // Hand-checked against Python: q = a // b and r = a % b.
    static const struct {
        // q rounds towards minus infinity and r takes the sign of b. For -7 and 2, q is -4 and r
        // is 1, since -4 * 2 + 1 = -7. The last rows use the ends of the small-int range, where a
        // shortcut in the arithmetic could overflow.
        ov_int_t a, b, q, r;
    } anchors[] = {
        {7, 2, 3, 1},    {-7, 2, -4, 1},  {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, -3, -2, 0},
        {-6, 3, -2, 0},  {0, -5, 0, 0},   {1, -1073741824, -1, -1073741823},
        {-1073741824, 1073741823, -2, 1073741822},
    };
    for (const auto &c : anchors) {
        EXPECT_EQ(binop(OV_BINARY_OP_FLOOR_DIVIDE, i(c.a), i(c.b)), i(c.q)) << c.a << " // " << c.b;
        EXPECT_EQ(binop(OV_BINARY_OP_MODULO, i(c.a), i(c.b)), i(c.r)) << c.a << " % " << c.b;
        EXPECT_EQ(repr(binop(OV_BINARY_OP_DIVMOD, i(c.a), i(c.b))),
                  "(" + std::to_string(c.q) + ", " + std::to_string(c.r) + ")");
    }
    // Every sign combination over a grid: floor(a / b) computed independently,
    // with a == q * b + r and r carrying b's sign.
    const ov_int_t values[] = {-1073741824, -1000001, -13, -7, -3, -2, -1, 0,
                               1,           2,        3,   7,  13, 999999, 1073741823};
    for (ov_int_t a : values) {
        for (ov_int_t b : values) {
            // Two pairs are left out. A zero divisor raises and is covered with the errors; the
            // smallest value divided by -1 is 1073741824, one above the largest small int, so i()
            // could not hold the expected result.
            if (b == 0 || (a == OV_SMALL_INT_MIN && b == -1)) {
                continue;
            }
            long long quo = a / b;
            // C++ division rounds towards zero, so the quotient is one too high when there is a
            // remainder and the signs differ. For -7 / 2 it gives -3, this step makes it -4, and
            // the remainder below becomes -7 + 8 = 1.
            if (a % b != 0 && ((a < 0) != (b < 0))) {
                --quo;
            }
            long long rem = (long long)a - quo * b;
            // The quotient uses the plain operator and the remainder the in-place one, so the grid
            // covers both forms of the small-int path.
            EXPECT_EQ(binop(OV_BINARY_OP_FLOOR_DIVIDE, i(a), i(b)), i(ov_int_t(quo))) << a << " // " << b;
            EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_MODULO, i(a), i(b)), i(ov_int_t(rem))) << a << " %= " << b;
        }
    }
}

TEST_F(runtime, small_int_arithmetic_and_comparisons) {
    static const struct {
        ov_binary_op_t op;
        ov_int_t a, b;
        // Compared by object word, so a correct value that came back as a heap int would fail. The
        // large products stay just inside the range: 46340 * 23170 = 1073697800, below the maximum
        // of 1073741823. Right shifts round down, so -5 >> 1 is -3 and -5 >> 100 stays at -1.
        ov_obj_t want;
    } cases[] = {
        {OV_BINARY_OP_OR, 12, 3, i(15)},
        {OV_BINARY_OP_XOR, -1, 5, i(-6)},
        {OV_BINARY_OP_AND, -4, 7, i(4)},
        {OV_BINARY_OP_ADD, 1073741823, -1073741824, i(-1)},
        {OV_BINARY_OP_INPLACE_SUBTRACT, 5, 8, i(-3)},
        {OV_BINARY_OP_MULTIPLY, -32768, 32767, i(-1073709056)},
        {OV_BINARY_OP_INPLACE_MULTIPLY, 46340, 23170, i(1073697800)},
        {OV_BINARY_OP_LSHIFT, 1, 29, i(536870912)},
        {OV_BINARY_OP_LSHIFT, -1, 30, i(OV_SMALL_INT_MIN)},
        {OV_BINARY_OP_LSHIFT, -3, 2, i(-12)},
        {OV_BINARY_OP_RSHIFT, -5, 100, i(-1)},
        {OV_BINARY_OP_RSHIFT, 5, 100, i(0)},
        {OV_BINARY_OP_RSHIFT, -5, 1, i(-3)},
        {OV_BINARY_OP_INPLACE_RSHIFT, 1073741823, 30, i(0)},
        {OV_BINARY_OP_POWER, 2, 0, i(1)},
        {OV_BINARY_OP_POWER, 0, 0, i(1)},
        {OV_BINARY_OP_POWER, -2, 3, i(-8)},
        {OV_BINARY_OP_POWER, 3, 18, i(387420489)},
        {OV_BINARY_OP_INPLACE_POWER, -1, 1001, i(-1)},
        {OV_BINARY_OP_LESS, -1, 0, ov_const_true},
        {OV_BINARY_OP_MORE, -1, 0, ov_const_false},
        {OV_BINARY_OP_LESS_EQUAL, 4, 4, ov_const_true},
        {OV_BINARY_OP_MORE_EQUAL, 3, 4, ov_const_false},
        {OV_BINARY_OP_EQUAL, 3, 3, ov_const_true},
        {OV_BINARY_OP_NOT_EQUAL, 3, 3, ov_const_false},
        {OV_BINARY_OP_IS, 3, 3, ov_const_true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(binop(c.op, i(c.a), i(c.b)), c.want) << "op " << int(c.op) << " of " << c.a << ", " << c.b;
    }
    // True division gives a float; a negative power goes through the floats.
    EXPECT_EQ(binop(OV_BINARY_OP_TRUE_DIVIDE, i(7), i(2)), flt(3.5f));
    EXPECT_EQ(binop(OV_BINARY_OP_TRUE_DIVIDE, i(-1), i(4)), flt(-0.25f));
    // The result leaves the integers even when both operands are small ints: 2 ** -1 is 0.5, and
    // below, (-2) ** -2 is 0.25.
    EXPECT_EQ(binop(OV_BINARY_OP_POWER, i(2), i(-1)), flt(0.5f));
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_POWER, i(-2), i(-2)), flt(0.25f));
}

TEST_F(runtime, small_int_errors) {
    const std::string div0 = "division by zero";
    // True division and divmod are in the list beside floor division and modulo, because each must
    // check for zero before it computes anything.
    for (ov_binary_op_t op : {OV_BINARY_OP_FLOOR_DIVIDE, OV_BINARY_OP_MODULO, OV_BINARY_OP_TRUE_DIVIDE,
                              OV_BINARY_OP_DIVMOD, OV_BINARY_OP_INPLACE_FLOOR_DIVIDE, OV_BINARY_OP_INPLACE_MODULO,
                              OV_BINARY_OP_INPLACE_TRUE_DIVIDE}) {
        expect_raise(&ov_type_ZeroDivisionError, div0, [&] { binop(op, i(5), i(0)); });
    }
    for (ov_binary_op_t op : {OV_BINARY_OP_LSHIFT, OV_BINARY_OP_RSHIFT, OV_BINARY_OP_INPLACE_LSHIFT}) {
        expect_raise(&ov_type_ValueError, "negative shift count", [&] { binop(op, i(5), i(-1)); });
    }
    // No small-int case exists for matrix multiplication, so the operands drop to the generic
    // path. Its error names the method and both types in the order written.
    expect_raise(&ov_type_TypeError, "unsupported types for __matmul__: 'int', 'int'",
                 [] { binop(OV_BINARY_OP_MAT_MULTIPLY, i(1), i(2)); });
    // 0 ** -1 is the float operator's division by zero.
    expect_raise(&ov_type_ZeroDivisionError, div0, [] { binop(OV_BINARY_OP_POWER, i(0), i(-1)); });
}

TEST_F(runtime, results_beyond_the_small_range_become_big_ints) {
    static const struct {
        ov_binary_op_t op;
        ov_int_t a, b;
        // The expected value is text because a big int is a heap object and has no fixed word to
        // compare. The cases sit right at the limits: 1073741823 + 1 is the first value too large,
        // and 46341 * 46341 = 2147488281 passes the signed 32-bit maximum by 4634.
        const char *want;
    } cases[] = {
        {OV_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {OV_BINARY_OP_LSHIFT, 3, 40, "3298534883328"},
        {OV_BINARY_OP_LSHIFT, -1, 31, "-2147483648"},
        {OV_BINARY_OP_ADD, 1073741823, 1, "1073741824"},
        {OV_BINARY_OP_SUBTRACT, -1073741824, 1, "-1073741825"},
        {OV_BINARY_OP_MULTIPLY, 32768, 32768, "1073741824"},                // fits 32 bits, not 31
        {OV_BINARY_OP_MULTIPLY, 46341, 46341, "2147488281"},                // overflows 32 bits
        {OV_BINARY_OP_INPLACE_MULTIPLY, -1073741824, -1073741824, "1152921504606846976"},
        {OV_BINARY_OP_FLOOR_DIVIDE, -1073741824, -1, "1073741824"},
        {OV_BINARY_OP_POWER, 2, 30, "1073741824"},
        {OV_BINARY_OP_POWER, 3, 40, "12157665459056928801"},
        {OV_BINARY_OP_POWER, -7, 23, "-27368747340080916343"},
    };
    for (const auto &c : cases) {
        ov_obj_t r = binop(c.op, i(c.a), i(c.b));
        EXPECT_EQ(ov_obj_get_type(r), &ov_type_int);
        // The type is still int; what has changed is the representation. Without this check a
        // value wrongly packed into a small int could pass the type test.
        EXPECT_FALSE(ov_obj_is_small_int(r)) << c.want;
        EXPECT_EQ(repr(r), c.want) << "op " << int(c.op) << " of " << c.a << ", " << c.b;
    }
    // Only the quotient outgrows the small range here. The pair must hold a big int next to an
    // ordinary 0.
    EXPECT_EQ(repr(binop(OV_BINARY_OP_DIVMOD, i(-1073741824), i(-1))), "(1073741824, 0)");
}

TEST_F(runtime, floats_meet_small_ints_on_either_side) {
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, i(1), flt(1.5f)), flt(2.5f));
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, flt(1.5f), i(2)), flt(3.0f));
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_SUBTRACT, flt(1.0f), flt(0.25f)), flt(0.75f));
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, i(1), flt(1.5f)), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_FLOOR_DIVIDE, flt(7.0f), i(2)), flt(3.0f));
    // Floats round down like ints do: -7.0 // 2 is -4.0, and the next line's remainder is -7 + 8 =
    // 1.0. With a negative divisor, 7 % -2.0 gives 7 - 8 = -1.0.
    EXPECT_EQ(binop(OV_BINARY_OP_FLOOR_DIVIDE, flt(-7.0f), i(2)), flt(-4.0f));
    EXPECT_EQ(binop(OV_BINARY_OP_MODULO, flt(-7.0f), i(2)), flt(1.0f));
    EXPECT_EQ(binop(OV_BINARY_OP_MODULO, i(7), flt(-2.0f)), flt(-1.0f));
    EXPECT_EQ(repr(binop(OV_BINARY_OP_DIVMOD, flt(-7.5f), i(2))), "(-4.0, 0.5)");
    EXPECT_EQ(binop(OV_BINARY_OP_POWER, flt(2.0f), i(3)), flt(8.0f));
    // The divisor is the float 0.0 while the left operand is an int, so the check for zero has to
    // work after the operands have been brought to floats.
    for (ov_binary_op_t op : {OV_BINARY_OP_TRUE_DIVIDE, OV_BINARY_OP_FLOOR_DIVIDE, OV_BINARY_OP_MODULO}) {
        expect_raise(&ov_type_ZeroDivisionError, "division by zero", [&] { binop(op, i(1), flt(0.0f)); });
    }
    expect_raise(&ov_type_TypeError, "unsupported types for __add__: 'float', 'NoneType'",
                 [] { binop(OV_BINARY_OP_ADD, flt(1.0f), ov_const_none); });
}

// ---- the generic path ------------------------------------------------------------

TEST_F(runtime, inplace_falls_back_to_plain_then_reflected) {
    num_t only_add{{&num_type}, bit(OV_BINARY_OP_ADD)};
    // Supports the plain operator as well, so that a result naming the in-place one shows that it
    // was tried first and not merely that nothing else was available.
    num_t only_iadd{{&num_type}, bit(OV_BINARY_OP_INPLACE_ADD) | bit(OV_BINARY_OP_ADD)};
    num_t only_radd{{&num_type}, bit(OV_BINARY_OP_REVERSE_ADD)};
    num_t nothing{{&num_type}, 0};
    ov_obj_t add = ov_obj_from_ptr(&only_add);
    ov_obj_t iadd = ov_obj_from_ptr(&only_iadd);
    ov_obj_t radd = ov_obj_from_ptr(&only_radd);
    // This is the Num that supports nothing, not Python's None, which is written ov_const_none in
    // this test.
    ov_obj_t none = ov_obj_from_ptr(&nothing);

    // The result lists the operator that ran, then its left and right operands as the slot
    // received them, so one comparison checks both the choice and the order.
    auto ran = [](ov_obj_t result) { return items_of(result); };
    // x += y with only __add__: x.__add__(y).
    EXPECT_EQ(ran(binop(OV_BINARY_OP_INPLACE_ADD, add, i(5))), (std::vector<ov_obj_t>{i(OV_BINARY_OP_ADD), add, i(5)}));
    // The in-place method comes first when there is one.
    EXPECT_EQ(ran(binop(OV_BINARY_OP_INPLACE_ADD, iadd, i(5)))[0], i(OV_BINARY_OP_INPLACE_ADD));
    // 1 + obj with only obj.__radd__: obj.__radd__(1), also for +=.
    EXPECT_EQ(ran(binop(OV_BINARY_OP_ADD, i(1), radd)), (std::vector<ov_obj_t>{i(OV_BINARY_OP_REVERSE_ADD), radd, i(1)}));
    // The left operand turns down += and then +, each with null. The right one is then asked for
    // the reflected add with the operands exchanged, which is why radd comes before none in the
    // result.
    EXPECT_EQ(ran(binop(OV_BINARY_OP_INPLACE_ADD, none, radd)),
              (std::vector<ov_obj_t>{i(OV_BINARY_OP_REVERSE_ADD), radd, none}));

    // Nothing supports it: the message names the plain method and the types
    // in the order written.
    expect_raise(&ov_type_TypeError, "unsupported types for __add__: 'Num', 'NoneType'",
                 [&] { binop(OV_BINARY_OP_INPLACE_ADD, none, ov_const_none); });
    expect_raise(&ov_type_TypeError, "unsupported types for __sub__: 'NoneType', 'Num'",
                 [&] { binop(OV_BINARY_OP_SUBTRACT, ov_const_none, none); });
    expect_raise(&ov_type_TypeError, "unsupported types for __pow__: 'int', 'Num'",
                 [&] { binop(OV_BINARY_OP_INPLACE_POWER, i(2), none); });
    // Comparisons are not reflected.
    num_t only_more{{&num_type}, bit(OV_BINARY_OP_MORE)};
    // For 1 < obj the runtime could have asked for obj > 1, which this record supports. The error
    // shows that it does not try.
    expect_raise(&ov_type_TypeError, "unsupported types for __lt__: 'int', 'Num'",
                 [&] { binop(OV_BINARY_OP_LESS, i(1), ov_obj_from_ptr(&only_more)); });
    expect_raise(&ov_type_TypeError, "unsupported types for __divmod__: 'Num', 'int'",
                 [&] { binop(OV_BINARY_OP_DIVMOD, none, i(1)); });
}

TEST_F(runtime, containment_asks_the_container_then_iterates) {
    ov_obj_t bag = new_bag({i(1), i(3), qs("x")});
    EXPECT_EQ(binop(OV_BINARY_OP_IN, i(3), bag), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, qs("x"), bag), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_IN, i(7), bag), ov_const_false);
    // Three searches, three iterators, whether the item was found or not. The second search also
    // shows that equal interned texts match.
    EXPECT_EQ(bag_getiter_calls, 3);

    // A container that answers __contains__ is not iterated; it gets (container, item).
    num_t contains{{&num_type}, bit(OV_BINARY_OP_CONTAINS)};
    // The answer is the tuple from num_binary_op, so the test can see that the operands were
    // exchanged: written as 3 in c, received as container c and item 3.
    ov_obj_t c = ov_obj_from_ptr(&contains);
    EXPECT_EQ(items_of(binop(OV_BINARY_OP_IN, i(3), c)),
              (std::vector<ov_obj_t>{i(OV_BINARY_OP_CONTAINS), c, i(3)}));

    expect_raise(&ov_type_TypeError, "'NoneType' object isn't iterable",
                 [] { binop(OV_BINARY_OP_IN, i(1), ov_const_none); });
}

TEST_F(runtime, exception_match) {
    ov_obj_t key_error = ov_obj_new_exception(&ov_type_KeyError);
    // KeyError derives from LookupError, so a match here needs the base classes to be searched and
    // not just the exact type.
    ov_obj_t lookup = type_obj(&ov_type_LookupError);
    ov_obj_t type_error = type_obj(&ov_type_TypeError);
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, lookup), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, type_obj(&ov_type_KeyError), lookup), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, type_error), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, tuple({type_error, lookup})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, tuple({type_error})), ov_const_false);
    // An empty tuple holds nothing that could match and nothing that could be wrong, so the answer
    // is false with no error.
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, ov_const_empty_tuple), ov_const_false);
    // Anything but classes is unsupported, also inside the tuple.
    for (ov_obj_t bad : {i(1), tuple({type_error, i(1)}), type_obj(&ov_type_int)}) {
        // In the tuple case TypeError is tried first and does not match, so the search reaches the
        // 1 and raises. The last check of this test puts a matching class in front of the same 1,
        // and there the bad entry is not reached.
        ov_obj_t exc = raised([&] { binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, bad); });
        ASSERT_NE(exc, OV_OBJ_NULL) << repr(bad);
        EXPECT_EQ(ov_obj_get_type(exc), &ov_type_TypeError);
    }
    // A match stops at the first class that matches.
    EXPECT_EQ(binop(OV_BINARY_OP_EXCEPTION_MATCH, key_error, tuple({lookup, i(1)})), ov_const_true);
}

// ---- calls -------------------------------------------------------------------

TEST_F(runtime, calls) {
    // The type error comes from the missing call slot, before any argument is looked at.
    expect_raise(&ov_type_TypeError, "'int' object isn't callable", [] { ov_call_function_0(i(3)); });
    ov_obj_t f = obj_of(recorder);
    ov_call_function_2(f, i(1), i(2));
    ov_obj_t method_call[4] = {f, qs("self"), i(7), OV_OBJ_NULL};
    ov_call_method_n_kw(1, 0, method_call);
    // The block is laid out as function, self, arguments. A null in the self position means a call
    // without self, so the same block now passes just the 7, while the call before it passed
    // "self" and 7.
    method_call[1] = OV_OBJ_NULL;
    ov_call_method_n_kw(1, 0, method_call);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{i(1), i(2)}));
    EXPECT_EQ(calls[1].pos, (std::vector<ov_obj_t>{qs("self"), i(7)}));
    EXPECT_EQ(calls[2].pos, (std::vector<ov_obj_t>{i(7)}));
}

ov_obj_t raise_value_error(size_t, size_t, const ov_obj_t *) {
    ov_raise_ValueError(OV_ERROR_TEXT("division by zero"));
}

TEST_F(runtime, protected_call_prints_and_gives_null) {
    fn_t failing{{&fn_type}, raise_value_error};
    // The result 1 is the recorder's call count, so a protected call that succeeds hands the
    // function's own value back.
    EXPECT_EQ(ov_call_function_1_protected(obj_of(recorder), i(4)), i(1));
    testing::internal::CaptureStdout();
    ov_obj_t r = ov_call_function_1_protected(obj_of(failing), i(4));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, OV_OBJ_NULL);
    // Searches for the message as a part of the output, since printing an exception may put other
    // lines around it.
    EXPECT_NE(out.find("ValueError: division by zero"), std::string::npos) << out;
}

// Builds the argument block of a star call: function, [self], positional
// entries, keyword pairs, the star mask. Fixed arrays only: a call that raises
// jumps over this record.
struct star_call_t {
    // Null means that there is no self; call() then leaves the word out of the block and tells the
    // callee so through the first argument of ov_call_method_n_kw_var.
    ov_obj_t self_word = OV_OBJ_NULL;
    // There is room for 16 positional entries and, in kws, for 8 keyword pairs. The builder
    // methods do not count against these limits, so a test has to stay within them.
    ov_obj_t pos[16];
    ov_obj_t kws[16];
    size_t n_pos = 0;
    size_t n_kw = 0;
    // Bit k is set when positional entry k is to be expanded. Self is not counted: the first
    // positional entry is bit 0 with or without it.
    uint32_t mask = 0;

    star_call_t &self(ov_obj_t s) {
        self_word = s;
        return *this;
    }
    star_call_t &arg(ov_obj_t a) {
        pos[n_pos++] = a;
        return *this;
    }
    star_call_t &star(ov_obj_t a) {
        // The bit must be set before arg() runs, because arg() advances n_pos. For f(*a, 3, *b,
        // *c) the bits are 0, 2 and 3, a mask of 13.
        mask |= 1u << n_pos;
        return arg(a);
    }
    star_call_t &kw(ov_obj_t name, ov_obj_t value) {
        kws[2 * n_kw] = name;
        kws[2 * n_kw + 1] = value;
        ++n_kw;
        return *this;
    }
    // A ** argument is stored as a keyword pair whose name is null, with the mapping as its value.
    // It keeps its place among the ordinary keywords, so the order written is the order expanded.
    star_call_t &star_star(ov_obj_t mapping) { return kw(OV_OBJ_NULL, mapping); }
    ov_obj_t call(ov_obj_t fun) {
        // The fullest block takes 35 words: the function, self, 16 positional, 16 for the keyword
        // pairs and the mask. Enlarging pos or kws means enlarging this as well.
        ov_obj_t all[40];
        size_t n = 0;
        all[n++] = fun;
        if (self_word != OV_OBJ_NULL) {
            all[n++] = self_word;
        }
        for (size_t k = 0; k < n_pos; ++k) {
            all[n++] = pos[k];
        }
        for (size_t k = 0; k < 2 * n_kw; ++k) {
            all[n++] = kws[k];
        }
        // The mask travels as the last word, a small int, after the keyword pairs. The callee has
        // to find it by counting, so the two counts passed below must match what was written.
        all[n++] = i(ov_int_t(mask));
        // Both counts share one number: positional entries in the low 8 bits, keyword pairs above
        // them. Two positional entries and one pair give 2 + 256 = 258.
        return ov_call_method_n_kw_var(self_word != OV_OBJ_NULL, n_pos | (n_kw << 8), all);
    }
};
// A raise jumps out of the frame without running destructors. A std::vector member would leave its
// memory behind in the tests that expect an error, and this stops the build if one is added.
static_assert(std::is_trivially_destructible_v<star_call_t>);

TEST_F(runtime, star_call_expands_sequences_and_iterables) {
    ov_obj_t f = obj_of(recorder);
    // Remembered so that the end of the test can check that the memory borrowed to build the
    // expanded arguments was given back after three calls, one of which had to grow its block.
    size_t pystack_before = ov_pystack_usage();
    // f(*[1, 2], 3, *(4,), *Counter(5..8)): lists and tuples item by item, a
    // length-less iterator by iteration.
    star_call_t().star(list({i(1), i(2)})).arg(i(3)).star(tuple({i(4)})).star(new_counter(5, 8)).call(f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{i(1), i(2), i(3), i(4), i(5), i(6), i(7)}));
    EXPECT_TRUE(calls[0].kw.empty());

    // An iterator much longer than the first block makes it grow, with the
    // self and the later entries kept.
    star_call_t().self(qs("me")).star(new_counter(0, 100)).arg(i(-1)).kw(qs("k"), i(9)).call(f);
    ASSERT_EQ(calls.size(), 2u);
    // One self, 100 values from the counter and the final -1 make 102.
    ASSERT_EQ(calls[1].pos.size(), 102u);
    EXPECT_EQ(calls[1].pos[0], qs("me"));
    // Checks the items one by one, since a block that was moved while growing could lose or repeat
    // some of those copied earlier.
    for (ov_int_t k = 0; k < 100; ++k) {
        EXPECT_EQ(calls[1].pos[1 + k], i(k));
    }
    EXPECT_EQ(calls[1].pos[101], i(-1));
    ASSERT_EQ(calls[1].kw.size(), 1u);
    EXPECT_EQ(calls[1].kw[0], (std::pair<std::string, ov_obj_t>("k", i(9))));

    // Empty expansions leave nothing behind; the block is freed after the call.
    star_call_t().star(ov_const_empty_tuple).star(list({})).star(new_counter(0, 0)).call(f);
    EXPECT_TRUE(calls[2].pos.empty());
    EXPECT_EQ(ov_pystack_usage(), pystack_before);
}

TEST_F(runtime, star_star_call_expands_mappings) {
    ov_obj_t f = obj_of(recorder);
    // f(*range(3), a=0, **{'x': 1}, **{'name': 2}, z=3), the 'name' key a heap
    // str that gets interned.
    ov_obj_t d = ov_obj_new_dict(0);
    ov_obj_dict_store(d, qs("x"), i(1));
    ov_obj_t d2 = ov_obj_new_dict(0);
    // The key is not interned when it goes in. record_impl reads names as qstrs, so the text
    // "name" in the result shows that the expansion interned it.
    ov_obj_dict_store(d2, heap_str("name"), i(2));
    star_call_t().star(new_counter(0, 3)).kw(qs("a"), i(0)).star_star(d).star_star(d2).kw(qs("z"), i(3)).call(f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{i(0), i(1), i(2)}));
    typedef std::vector<std::pair<std::string, ov_obj_t>> kws_t;
    // The order is part of the check: the pairs of each mapping appear where the ** stood, between
    // a and z.
    EXPECT_EQ(calls[0].kw, (kws_t{{"a", i(0)}, {"x", i(1)}, {"name", i(2)}, {"z", i(3)}}));

    // Another mapping: its keys(), then m[key] for each (here the key's length).
    star_call_t().star_star(new_widget(W_MAPPING)).star_star(d).call(f);
    EXPECT_EQ(calls[1].kw, (kws_t{{"start", i(5)}, {"stop", i(4)}, {"x", i(1)}}));

    // A key that is not text cannot name an argument.
    ov_obj_t bad = ov_obj_new_dict(0);
    ov_obj_dict_store(bad, i(1), i(2));
    expect_raise(&ov_type_TypeError, "can't convert 'int' object to str implicitly",
                 [&] { star_call_t().star_star(bad).call(f); });
    expect_raise(&ov_type_AttributeError, "'int' object has no attribute 'keys'",
                 [&] { star_call_t().star_star(i(1)).call(f); });
    expect_raise(&ov_type_TypeError, "'NoneType' object isn't iterable",
                 [&] { star_call_t().star(ov_const_none).call(f); });
    // Still two, so the failed expansions above raised before the function was called.
    EXPECT_EQ(calls.size(), 2u);
}

// ---- attributes -----------------------------------------------------------------

TEST_F(runtime, attribute_load_protocol) {
    // No feature bits are set, so what this widget answers comes from the fixed names in
    // widget_attr or from the shared locals dict.
    ov_obj_t w = new_widget(0);
    ov_obj_t dest[2];
    // __class__ is the type; the attr slot's answer is final ...
    ov_load_method_maybe(w, OV_QSTR___class__, dest);
    EXPECT_EQ(dest[0], type_obj(&widget_type));
    ov_load_method_maybe(w, OV_QSTR_value, dest);
    EXPECT_EQ(dest[0], i(42));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    // ... unless it asks to go on in the locals dict.
    ov_load_method_maybe(w, OV_QSTR_copy, dest);
    EXPECT_EQ(dest[0], i(7));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    // Neither the attr slot nor the locals dict knows this name. The "maybe" form reports that
    // with two nulls, while ov_load_method below raises for the same name.
    ov_load_method_maybe(w, OV_QSTR_sort, dest);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    EXPECT_EQ(dest[1], OV_OBJ_NULL);

    // A native iterator's __next__ is the built-in next() bound to it.
    ov_obj_t c = new_counter(5, 6);
    // The counter type has neither an attr slot nor a locals dict, so __next__ has to be supplied
    // by the runtime from the iter slot.
    ov_load_method(c, OV_QSTR___next__, dest);
    EXPECT_EQ(dest[1], c);
    // The loaded pair already has the layout of a call without further arguments, function and
    // then self, so it can be passed on as it is.
    EXPECT_EQ(ov_call_method_n_kw(0, 0, dest), i(5));

    // Functions of both kinds bind to the instance as a method pair.
    ov_load_method_maybe(w, OV_QSTR_append, dest);
    EXPECT_EQ(dest[0], obj_of(builtin_method));
    EXPECT_EQ(dest[1], w);
    ov_load_method_maybe(w, OV_QSTR_pop, dest);
    EXPECT_EQ(dest[0], obj_of(py_method));
    EXPECT_EQ(dest[1], w);
    // A built-in function kept by a class statement's type acts as static.
    widget_t in_class{{&user_class_type}, 0, 0, 0, nullptr, OV_OBJ_NULL};
    // The same member gave a pair with self when loaded from a native widget. Here the
    // instance-type flag of the type makes the difference, and self stays null.
    ov_load_method_maybe(ov_obj_from_ptr(&in_class), OV_QSTR_append, dest);
    EXPECT_EQ(dest[0], obj_of(builtin_method));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);

    expect_raise(&ov_type_AttributeError, "'Widget' object has no attribute 'sort'",
                 [&] { ov_load_method(w, OV_QSTR_sort, dest); });
    // Looking up a name on a type object gives a different message, which names the class itself
    // and not an instance of it.
    expect_raise(&ov_type_AttributeError, "type object 'Widget' has no attribute 'sort'",
                 [&] { ov_load_method(type_obj(&widget_type), OV_QSTR_sort, dest); });

    // ov_load_attr turns a method pair into a bound method that calls with self.
    ov_obj_t bound = ov_load_attr(w, OV_QSTR_pop);
    // The bound method is a new object that carries both function and instance; calling it with 5
    // must put the widget in front.
    EXPECT_NE(bound, obj_of(py_method));
    ov_call_function_1(bound, i(5));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{w, i(5)}));
    EXPECT_EQ(ov_load_attr(w, OV_QSTR_copy), i(7));
}

TEST_F(runtime, member_conversion_on_the_class) {
    // The pair is set to null before each conversion, so that a null found afterwards was not left
    // by chance and a word from the previous case cannot pass for a result.
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    // A built-in method fetched from its native class checks self when called.
    ov_convert_member_lookup(OV_OBJ_NULL, &widget_type, obj_of(builtin_method), dest);
    // Kept in a variable because dest is used again further down, while the wrapper is called
    // several times.
    ov_obj_t checked = dest[0];
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    ASSERT_TRUE(ov_obj_is_type(checked, &ov_type_checked_fun));
    expect_raise(&ov_type_TypeError, "self must be of type Widget, not int",
                 [&] { ov_call_function_2(checked, i(1), i(2)); });
    expect_raise(&ov_type_TypeError, "self must be of type Widget, not PlainWidget",
                 [&] { ov_call_function_1(checked, new_widget(0, &plain_widget_type)); });
    // Both refused calls above ended in the wrapper: the count of 1 checked below shows that the
    // recorder saw only this call with a real Widget. PlainWidget was refused even though it
    // shares the members.
    ov_obj_t w = new_widget(0);
    ov_call_function_2(checked, w, i(2));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{w, i(2)}));

    // On `object` itself, and for functions that are not built-in, the member
    // comes back as it is.
    dest[0] = dest[1] = OV_OBJ_NULL;
    // For `object` there is no narrower type that self could be checked against, so the function
    // is not wrapped.
    ov_convert_member_lookup(OV_OBJ_NULL, &ov_type_object, obj_of(builtin_method), dest);
    EXPECT_EQ(dest[0], obj_of(builtin_method));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    ov_convert_member_lookup(OV_OBJ_NULL, &widget_type, obj_of(py_method), dest);
    EXPECT_EQ(dest[0], obj_of(py_method));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
}

TEST_F(runtime, static_class_methods_and_properties) {
    ov_obj_t w = new_widget(0);
    ov_obj_t dest[2];
    ov_load_method_maybe(w, OV_QSTR_start, dest);
    EXPECT_EQ(dest[0], obj_of(recorder));
    EXPECT_EQ(dest[1], OV_OBJ_NULL);
    // A class method binds the class: the instance's type, the class itself,
    // or the type searched when there is neither.
    ov_load_method_maybe(w, OV_QSTR_stop, dest);
    EXPECT_EQ(dest[0], obj_of(recorder));
    EXPECT_EQ(dest[1], type_obj(&widget_type));
    dest[0] = dest[1] = OV_OBJ_NULL;
    // The first argument is a class and the member was found in another one. The class method must
    // bind the class it was reached through, not the one that holds the member.
    ov_convert_member_lookup(type_obj(&plain_widget_type), &widget_type, ov_obj_from_ptr(&class_member), dest);
    EXPECT_EQ(dest[1], type_obj(&plain_widget_type));
    dest[0] = dest[1] = OV_OBJ_NULL;
    ov_convert_member_lookup(OV_OBJ_NULL, &widget_type, ov_obj_from_ptr(&class_member), dest);
    EXPECT_EQ(dest[1], type_obj(&widget_type));

    // A property reads through its getter, on a type that serves properties.
    ov_load_method_maybe(w, OV_QSTR_step, dest);
    EXPECT_EQ(dest[0], i(1));  // the getter's return: the first recorded call
    ASSERT_EQ(calls.size(), 1u);
    // The getter was called once, with the instance as its one argument, while the load was being
    // made and not later.
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{w}));
    expect_raise(&ov_type_AttributeError, "unreadable attribute", [&] { ov_load_method_maybe(w, OV_QSTR_key, dest); });
    ov_obj_t plain = new_widget(0, &plain_widget_type);
    ov_load_method_maybe(plain, OV_QSTR_step, dest);
    // The property is in the locals dict of this type too, but the type lacks the
    // special-accessors flag. The load then reports nothing instead of handing out the raw
    // property.
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    // Through the class (self null) the property object itself comes back.
    dest[0] = dest[1] = OV_OBJ_NULL;
    ov_convert_member_lookup(OV_OBJ_NULL, &widget_type, ov_obj_from_ptr(&full_property), dest);
    EXPECT_EQ(dest[0], ov_obj_from_ptr(&full_property));
}

TEST_F(runtime, attribute_store_and_delete) {
    ov_obj_t w = new_widget(0);
    ov_store_attr(w, OV_QSTR_value, i(5));  // taken by the attr slot
    EXPECT_EQ(as_widget(w)->stored, i(5));
    // `copy` exists as a class member with the value 7. It can be read through the instance but a
    // store does not replace it.
    expect_raise(&ov_type_AttributeError, "can't set attribute 'copy'", [&] { ov_store_attr(w, OV_QSTR_copy, i(1)); });
    expect_raise(&ov_type_AttributeError, "can't set attribute 'sort'",
                 [&] { ov_store_attr(i(3), OV_QSTR_sort, i(1)); });

    // Properties: the setter gets (obj, value), the deleter (obj).
    ov_store_attr(w, OV_QSTR_step, i(8));
    // A null value means delete, so the same entry point reaches the deleter. The logged arguments
    // show the difference: one word here, two for the setter.
    ov_store_attr(w, OV_QSTR_step, OV_OBJ_NULL);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{w, i(8)}));
    EXPECT_EQ(calls[1].pos, (std::vector<ov_obj_t>{w}));
    // Without a setter or deleter (None) the attribute cannot be changed.
    expect_raise(&ov_type_AttributeError, "can't set attribute 'key'", [&] { ov_store_attr(w, OV_QSTR_key, i(1)); });
    expect_raise(&ov_type_AttributeError, "can't set attribute 'key'",
                 [&] { ov_store_attr(w, OV_QSTR_key, OV_OBJ_NULL); });
}

TEST_F(runtime, protected_method_load) {
    ov_obj_t w = new_widget(0);
    // Filled with a value that is not null, so that the null seen after the failed load must have
    // been written by it.
    ov_obj_t dest[2] = {i(1), i(1)};
    ov_load_method_protected(w, OV_QSTR_index, dest, false);  // AttributeError swallowed
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    // The last argument says whether errors other than AttributeError are swallowed too. With
    // false the ValueError gets out; with true, on the next line, it turns into a null like a
    // missing attribute.
    expect_raise(&ov_type_ValueError, "", [&] { ov_load_method_protected(w, OV_QSTR_count, dest, false); });
    ov_load_method_protected(w, OV_QSTR_count, dest, true);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    ov_load_method_protected(w, OV_QSTR_value, dest, false);
    EXPECT_EQ(dest[0], i(42));
}

// ---- iteration -----------------------------------------------------------------

TEST_F(runtime, getiter_forms) {
    // A native iterator is its own iterator and leaves the buffer alone.
    ov_obj_iter_buf_t buf{};
    ov_obj_t c = new_counter(0, 1);
    EXPECT_EQ(ov_getiter(c, &buf), c);
    // The buffer started out zeroed, so a null type shows that nothing was written to it.
    EXPECT_EQ(buf.base.type, nullptr);

    // A getiter slot builds in the caller's buffer, or in a heap one.
    ov_obj_t bag = new_bag({i(1)});
    EXPECT_EQ(ov_getiter(bag, &buf), ov_obj_from_ptr(&buf));
    // A null buffer makes the iterator a heap object, which the next check confirms. This is the
    // form to use when the iterator has to outlive the caller's frame.
    ov_obj_t heap_it = ov_getiter(bag, nullptr);
    EXPECT_TRUE(gc_ptr_on_heap(ov_obj_to_ptr(heap_it)));
    EXPECT_EQ(ov_iternext(heap_it), i(1));
    EXPECT_EQ(ov_iternext(heap_it), OV_OBJ_STOP_ITERATION);

    expect_raise(&ov_type_TypeError, "'Widget' object isn't iterable", [] { ov_getiter(new_widget(0), nullptr); });
    expect_raise(&ov_type_TypeError, "'int' object isn't iterable", [] { ov_getiter(i(1), nullptr); });
}

TEST_F(runtime, getitem_fallback_iterator) {
    // Indexes 0, 1, 2 until IndexError or StopIteration ends it.
    for (const ov_obj_type_t *end : {&ov_type_IndexError, &ov_type_StopIteration}) {
        ov_obj_t w = new_widget(W_GETITEM);
        // Set after creation because new_widget starts with IndexError; both end errors have to
        // produce the same three items.
        as_widget(w)->end_exc = end;
        ov_obj_iter_buf_t buf;
        ov_obj_t it = ov_getiter(w, &buf);
        EXPECT_EQ(it, ov_obj_from_ptr(&buf));
        std::vector<ov_obj_t> got;
        ov_obj_t item;
        // The error that ends the widget is turned into the marker value by ov_iternext, so the
        // loop needs no handler of its own.
        while ((item = ov_iternext(it)) != OV_OBJ_STOP_ITERATION) {
            got.push_back(item);
        }
        EXPECT_EQ(got, (std::vector<ov_obj_t>{i(0), i(10), i(20)}));
    }
    // Any other error propagates.
    ov_obj_t w = new_widget(W_GETITEM);
    as_widget(w)->end_exc = &ov_type_ValueError;
    // With a stop of 0 the first index already raises, so the ValueError comes from the very first
    // step of the iterator.
    as_widget(w)->stop = 0;
    ov_obj_t it = ov_getiter(w, nullptr);
    expect_raise(&ov_type_ValueError, "", [&] { ov_iternext(it); });
}

TEST_F(runtime, iternext_with_python_style_next) {
    ov_obj_t w = new_widget(W_NEXT);
    // Two items, so the two ways of stepping below take one each; they share the widget's cur and
    // carry on from one another.
    as_widget(w)->stop = 2;
    EXPECT_EQ(ov_iternext(w), i(0));
    EXPECT_EQ(ov_iternext_allow_raise(w), i(1));
    // Exhaustion: the StopIteration is caught and its value kept.
    EXPECT_EQ(ov_iternext(w), OV_OBJ_STOP_ITERATION);
    // The value of the StopIteration would be lost when the exception is turned into a marker, so
    // it is kept in the thread state for whoever needs it.
    EXPECT_EQ(OV_STATE_THREAD(stop_iteration_arg), i(42));
    // This variant may let the exception through instead of returning the marker, so the caller
    // must be ready for either.
    ov_obj_t exc = raised([&] { ov_iternext_allow_raise(w); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_StopIteration);
    // A native iterator clears the kept value.
    EXPECT_EQ(ov_iternext(new_counter(0, 0)), OV_OBJ_STOP_ITERATION);
    // If the native iterator left the 42 from before, a later reader would take it for this
    // iterator's result.
    EXPECT_EQ(OV_STATE_THREAD(stop_iteration_arg), OV_OBJ_NULL);

    expect_raise(&ov_type_TypeError, "'Widget' object isn't an iterator", [] { ov_iternext(new_widget(0)); });
    expect_raise(&ov_type_TypeError, "'tuple' object isn't an iterator",
                 [] { ov_iternext_allow_raise(ov_const_empty_tuple); });
}

// ---- unpacking -----------------------------------------------------------------

TEST_F(runtime, unpack_sequence) {
    ov_obj_t items[4];
    ov_unpack_sequence(tuple({i(1), i(2), i(3)}), 3, items);
    // The values are stored backwards: the last one lands in items[0]. A caller that walks the
    // array upwards meets the last target first.
    EXPECT_EQ(std::vector<ov_obj_t>(items, items + 3), (std::vector<ov_obj_t>{i(3), i(2), i(1)}));
    ov_unpack_sequence(new_counter(0, 2), 2, items);
    EXPECT_EQ(std::vector<ov_obj_t>(items, items + 2), (std::vector<ov_obj_t>{i(1), i(0)}));

    expect_raise(&ov_type_ValueError, "too many values to unpack (expected 2)",
                 [&] { ov_unpack_sequence(list({i(1), i(2), i(3)}), 2, items); });
    // The number in this message is how many values there were, 1, while the "too many" message
    // names how many were expected.
    expect_raise(&ov_type_ValueError, "need more than 1 values to unpack",
                 [&] { ov_unpack_sequence(tuple({i(1)}), 2, items); });
    expect_raise(&ov_type_ValueError, "too many values to unpack (expected 2)",
                 [&] { ov_unpack_sequence(new_counter(0, 3), 2, items); });
    // An iterator has no length to check up front, so the shortage shows when it ends after one
    // item with three wanted.
    expect_raise(&ov_type_ValueError, "need more than 1 values to unpack",
                 [&] { ov_unpack_sequence(new_counter(0, 1), 3, items); });
}

TEST_F(runtime, unpack_with_star) {
    // Large enough for the widest pattern below: two values, the starred list and two more.
    ov_obj_t items[5];
    auto unpacked = [&](size_t n) {
        std::vector<std::string> r;
        for (size_t k = 0; k < n; ++k) {
            // Compared as text because the starred part is a newly made list, which has no word
            // known in advance.
            r.push_back(repr(items[k]));
        }
        return r;
    };
    typedef std::vector<std::string> texts_t;
    // a, *b, c from a list and from an iterator (values in reverse order).
    ov_unpack_ex(list({i(1), i(2), i(3), i(4)}), 1 | (1 << 8), items);
    // The count packs the targets before the star into the low 8 bits and those after it above
    // them, so a, *b, c is 1 + 256 = 257. The result is reversed like a plain unpack: c, then the
    // list, then a; the list itself keeps its natural order.
    EXPECT_EQ(unpacked(3), (texts_t{"4", "[2, 3]", "1"}));
    ov_unpack_ex(new_counter(1, 5), 1 | (1 << 8), items);
    EXPECT_EQ(unpacked(3), (texts_t{"4", "[2, 3]", "1"}));
    // a, b, *c, d, e with an empty star part.
    ov_unpack_ex(tuple({i(1), i(2), i(3), i(4)}), 2 | (2 << 8), items);
    EXPECT_EQ(unpacked(5), (texts_t{"4", "3", "[]", "2", "1"}));
    ov_unpack_ex(new_counter(1, 5), 2 | (2 << 8), items);
    EXPECT_EQ(unpacked(5), (texts_t{"4", "3", "[]", "2", "1"}));
    // *a, b
    ov_unpack_ex(new_counter(0, 3), 0 | (1 << 8), items);
    // With no target before the star, the 2 goes to b and the star takes what is left, 0 and 1.
    EXPECT_EQ(unpacked(2), (texts_t{"2", "[0, 1]"}));

    expect_raise(&ov_type_ValueError, "need more than 1 values to unpack",
                 [&] { ov_unpack_ex(tuple({i(1)}), 1 | (1 << 8), items); });
    expect_raise(&ov_type_ValueError, "need more than 1 values to unpack",
                 [&] { ov_unpack_ex(new_counter(0, 1), 2 | (1 << 8), items); });
    expect_raise(&ov_type_ValueError, "need more than 2 values to unpack",
                 [&] { ov_unpack_ex(new_counter(0, 2), 1 | (2 << 8), items); });
}

// ---- resumption and raising ----------------------------------------------------------

TEST_F(runtime, resume_non_generators) {
    // Receives the yielded value, the returned value or the exception; the return code says which
    // of the three it is.
    ov_obj_t ret = OV_OBJ_NULL;
    // A native iterator yields its items, then returns None.
    ov_obj_t c = new_counter(0, 1);
    EXPECT_EQ(ov_resume(c, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, i(0));
    EXPECT_EQ(ov_resume(c, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_NORMAL);
    // The end of a native iterator is reported as a normal return, and there is no value to go
    // with it but None.
    EXPECT_EQ(ret, ov_const_none);

    // Python-style objects: __next__ for None, send() for other values.
    ov_obj_t w = new_widget(W_NEXT | W_SEND);
    EXPECT_EQ(ov_resume(w, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, i(0));
    EXPECT_EQ(ov_resume(w, i(5), OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    // 1005 shows that send() ran with the 5. Had __next__ been used, the result would have been 1,
    // the widget's next value.
    EXPECT_EQ(ret, i(1005));
    expect_raise(&ov_type_AttributeError, "'Counter' object has no attribute 'send'",
                 [&] { ov_resume(c, i(5), OV_OBJ_NULL, &ret); });

    // Throwing: close() takes GeneratorExit, throw() anything else.
    ov_obj_t thrower = new_widget(W_THROW | W_CLOSE);
    ov_obj_t gen_exit = ov_obj_new_exception(&ov_type_GeneratorExit);
    // The answer of close() counts as the end, hence the normal return, while the answer of
    // throw() below counts as another yielded value.
    EXPECT_EQ(ov_resume(thrower, OV_OBJ_NULL, gen_exit, &ret), OV_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, i(3000));
    EXPECT_EQ(ov_resume(thrower, OV_OBJ_NULL, type_obj(&ov_type_ValueError), &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, i(2000));

    // Without them the exception comes back to be raised; a StopIteration
    // becomes a RuntimeError.
    ov_obj_t mute = new_widget(0);
    EXPECT_EQ(ov_resume(mute, OV_OBJ_NULL, gen_exit, &ret), OV_VM_RETURN_EXCEPTION);
    // An exception instance comes back as the same object. A class, as in the next case, is made
    // into an instance first, which is why its type is then ValueError.
    EXPECT_EQ(ret, gen_exit);
    EXPECT_EQ(ov_resume(mute, OV_OBJ_NULL, type_obj(&ov_type_ValueError), &ret), OV_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ov_obj_get_type(ret), &ov_type_ValueError);
    // A StopIteration passed on unchanged would look like an ordinary end to the code around it,
    // so it must not come back under that type.
    EXPECT_EQ(ov_resume(mute, OV_OBJ_NULL, type_obj(&ov_type_StopIteration), &ret), OV_VM_RETURN_EXCEPTION);
    EXPECT_EQ(ov_obj_get_type(ret), &ov_type_RuntimeError);
    EXPECT_EQ(repr(ret, PRINT_STR), "generator raised StopIteration");
}

TEST_F(runtime, resume_hands_generators_to_their_machinery) {
    ov_obj_dict_t *main_dict = &OV_STATE_VM(dict_main);
    // The sent value becomes x, so 21 comes back doubled as 42. That shows both that the first
    // resume stopped at the yield and that the second delivered its value there.
    const char *src = "def g():\n    x = yield 1\n    return x * 2\n";
    // The main dict serves as globals and locals, so the def leaves g where ov_load_name can find
    // it.
    ov_parse_compile_execute(ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, src, strlen(src), 0),
                             OV_PARSE_FILE_INPUT, main_dict, main_dict);
    ov_obj_t gen = ov_call_function_0(ov_load_name(qstr_from_str("g")));
    ov_obj_t ret = OV_OBJ_NULL;
    EXPECT_EQ(ov_resume(gen, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, i(1));
    EXPECT_EQ(ov_resume(gen, i(21), OV_OBJ_NULL, &ret), OV_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, i(42));
}

TEST_F(runtime, make_raise_obj) {
    ov_obj_t made = ov_make_raise_obj(type_obj(&ov_type_KeyError));
    EXPECT_EQ(ov_obj_get_type(made), &ov_type_KeyError);
    EXPECT_EQ(ov_obj_exception_get_native(made)->args->len, 0u);
    ov_obj_t inst = ov_obj_new_exception(&ov_type_ValueError);
    // Identity matters here: a copy would lose whatever the raising code had already attached to
    // the instance.
    EXPECT_EQ(ov_make_raise_obj(inst), inst);
    for (ov_obj_t bad : {i(1), type_obj(&ov_type_int), new_widget(0)}) {
        // The unsuitable object is answered with a TypeError that is returned, not raised, so the
        // caller has one path for raising in either case.
        ov_obj_t r = ov_make_raise_obj(bad);
        EXPECT_EQ(ov_obj_get_type(r), &ov_type_TypeError);
        EXPECT_EQ(repr(r, PRINT_STR), "exceptions must derive from BaseException");
    }
}

// ---- imports -------------------------------------------------------------------

TEST_F(runtime, import_entry_points) {
    // The override's __import__ gets (name, globals, None, fromlist, level).
    ov_obj_t override = ov_obj_new_dict(0);
    // With __import__ replaced by the recorder, the imports below load nothing and leave their
    // exact arguments in the log.
    ov_obj_dict_store(override, q(OV_QSTR___import__), obj_of(recorder));
    OV_STATE_VM(ov_module_builtins_override_dict) = ov_obj_to_ptr<ov_obj_dict_t>(override);
    ov_import_name(qstr_from_str("mod"), ov_const_none, i(0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pos, (std::vector<ov_obj_t>{qs("mod"), ov_obj_from_ptr(&OV_STATE_VM(dict_main)), ov_const_none,
                                                   ov_const_none, i(0)}));

    // import_from: an attribute as it is, a method as a bound method, a
    // submodule of a package through __import__ with the dotted name.
    ov_obj_t plain_mod = new_widget(0);
    EXPECT_EQ(ov_import_from(plain_mod, OV_QSTR_value), i(42));
    ov_obj_t bound = ov_import_from(plain_mod, OV_QSTR_pop);
    ov_call_function_1(bound, i(1));
    EXPECT_EQ(calls[1].pos, (std::vector<ov_obj_t>{plain_mod, i(1)}));
    expect_raise(&ov_type_ImportError, "can't import name sort", [&] { ov_import_from(plain_mod, OV_QSTR_sort); });
    // The dotted name has to be put together in temporary memory; the check after the call makes
    // sure that this memory was released.
    size_t pystack_before = ov_pystack_usage();
    ov_import_from(new_widget(W_PACKAGE), OV_QSTR_sort);
    EXPECT_EQ(ov_pystack_usage(), pystack_before);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].pos[0], qs("main.sort"));
    // The fromlist position holds True here, not the None that was passed in the direct import
    // above.
    EXPECT_EQ(calls[2].pos[3], ov_const_true);
    EXPECT_EQ(calls[2].pos[4], i(0));

    // Without the override the default importer runs.
    OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
    expect_raise(&ov_type_ImportError, "no module named 'no_such_module_here'",
                 [] { ov_import_name(qstr_from_str("no_such_module_here"), ov_const_none, i(0)); });
}

// ---- argument parsing -------------------------------------------------------------

const ov_arg_t parse_args[] = {
    {OV_QSTR_value, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_start, OV_ARG_INT, {.u_int = 5}},
    {OV_QSTR_reverse, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
};

// Plain copies of the three parsed values, returned by value so that the parser's array can go
// away with its frame.
struct parsed_t {
    ov_obj_t value;
    ov_int_t start;
    bool reverse;
};

// Parses n_pos positional words and the keyword pairs after them with the
// kw-array form (no heap: a parse that raises jumps over this frame).
parsed_t parse(std::initializer_list<ov_obj_t> args, size_t n_pos) {
    // One element per row of parse_args and in the same order, so index 0 is value, 1 is start and
    // 2 is reverse.
    ov_arg_val_t vals[3];
    // The words after the positional ones are taken as name and value pairs. Four words with n_pos
    // = 2 leave one pair; an odd remainder would drop its last word.
    ov_arg_parse_all_kw_array(n_pos, (args.size() - n_pos) / 2, args.begin(), 3, parse_args, vals);
    return {vals[0].u_obj, vals[1].u_int, vals[2].u_bool};
}

TEST_F(runtime, arg_parse_all) {
    ov_obj_t v = q(OV_QSTR_value);
    ov_obj_t s = q(OV_QSTR_start);
    ov_obj_t r = q(OV_QSTR_reverse);
    parsed_t p = parse({i(1)}, 1);
    EXPECT_EQ(p.value, i(1));
    // start was not given, so the 5 comes from the table's default.
    EXPECT_EQ(p.start, 5);
    EXPECT_FALSE(p.reverse);
    // The keyword gets the list [0], which is true because it is not empty, whatever it holds.
    // start comes from the second position.
    p = parse({i(1), i(2), r, list({i(0)})}, 2);
    EXPECT_EQ(p.start, 2);
    EXPECT_TRUE(p.reverse);  // converted by truth
    p = parse({s, ov_const_true, v, i(9)}, 0);
    EXPECT_EQ(p.value, i(9));
    // True is accepted for an int argument and counts as 1. The keywords were also given in
    // another order than the table has.
    EXPECT_EQ(p.start, 1);

    // The map form with no keywords at all.
    ov_arg_val_t vals[3];
    // Calls the map form directly; the null map stands for no keywords, and the missing arguments
    // take their defaults as usual.
    ov_obj_t pos[1] = {i(4)};
    ov_arg_parse_all(1, pos, nullptr, 3, parse_args, vals);
    EXPECT_EQ(vals[0].u_obj, i(4));
    EXPECT_EQ(vals[1].u_int, 5);

    expect_raise(&ov_type_TypeError, "'value' argument required", [&] { parse({s, i(1)}, 0); });
    expect_raise(&ov_type_TypeError, "extra positional arguments given", [&] { parse({i(1), i(2), i(3)}, 3); });
    // Tested with a table count of 2, so the keyword-only row is out of sight and the error can
    // come from nothing but the number of positional arguments.
    ov_obj_t four[4] = {i(1), i(2), i(3), i(4)};
    expect_raise(&ov_type_TypeError, "extra positional arguments given",
                 [&] { ov_arg_parse_all(4, four, nullptr, 2, parse_args, vals); });
    // A keyword repeating a positional argument names that keyword.
    expect_raise(&ov_type_TypeError, "unexpected keyword argument 'value'", [&] { parse({i(1), v, i(2)}, 1); });
    expect_raise(&ov_type_TypeError, "unexpected keyword argument 'sort'",
                 [&] { parse({i(1), s, i(2), q(OV_QSTR_sort), i(3)}, 1); });
    // Every keyword names an argument, yet one was not used (given twice).
    expect_raise(&ov_type_TypeError, "extra keyword arguments given", [&] { parse({i(1), s, i(2), s, i(3)}, 1); });
    expect_raise(&ov_type_NotImplementedError, "keyword argument(s) not implemented - use normal args instead",
                 [] { ov_arg_error_unimpl_kw(); });
}

TEST_F(runtime, validators) {
    // The validators put this name at the start of their messages, so the texts expected below
    // begin with "value".
    qstr name = OV_QSTR_value;
    // Each pair: a valid call (returning its first argument) and an invalid one.
    EXPECT_EQ(ov_arg_validate_int(3, 3, name), 3);
    EXPECT_EQ(ov_arg_validate_int_min(3, 3, name), 3);
    // The limits belong to the range: -2 is accepted for -2 to 0. The same goes for the index
    // check further down, where 8 is accepted with an upper limit of 8.
    EXPECT_EQ(ov_arg_validate_int_range(-2, -2, 0, name), -2);
    EXPECT_EQ(ov_arg_validate_length(4, 4, name), 4);
    EXPECT_EQ(ov_arg_validate_length_min(4, 1, name), 4);
    EXPECT_EQ(ov_arg_validate_length_max(4, 4, name), 4);
    EXPECT_EQ(ov_arg_validate_length_range(4, 4, 8, name), 4);
    EXPECT_EQ(ov_arg_validate_index_range(8, 0, 8, name), 8);
    static const struct {
        const ov_obj_type_t *type;
        const char *msg;
        // A plain function pointer is enough because the lambdas capture nothing; the name is
        // handed in when the row runs.
        void (*call)(qstr);
    } failures[] = {
        {&ov_type_ValueError, "value must be 3", [](qstr n) { ov_arg_validate_int(4, 3, n); }},
        {&ov_type_ValueError, "value must be >= 3", [](qstr n) { ov_arg_validate_int_min(2, 3, n); }},
        {&ov_type_ValueError, "value must be -2-0", [](qstr n) { ov_arg_validate_int_range(1, -2, 0, n); }},
        {&ov_type_ValueError, "value must be -2-0", [](qstr n) { ov_arg_validate_int_range(-3, -2, 0, n); }},
        {&ov_type_ValueError, "value length must be 4", [](qstr n) { ov_arg_validate_length(5, 4, n); }},
        {&ov_type_ValueError, "value length must be >= 1", [](qstr n) { ov_arg_validate_length_min(0, 1, n); }},
        {&ov_type_ValueError, "value length must be <= 4", [](qstr n) { ov_arg_validate_length_max(5, 4, n); }},
        {&ov_type_ValueError, "value length must be 4-8", [](qstr n) { ov_arg_validate_length_range(9, 4, 8, n); }},
        {&ov_type_ValueError, "value length must be 4-8", [](qstr n) { ov_arg_validate_length_range(3, 4, 8, n); }},
        {&ov_type_IndexError, "value out of range", [](qstr n) { ov_arg_validate_index_range(9, 0, 8, n); }},
        {&ov_type_IndexError, "value out of range", [](qstr n) { ov_arg_validate_index_range(-1, 0, 8, n); }},
        {&ov_type_TypeError, "value must be of type tuple, not list",
         [](qstr n) { ov_arg_validate_type(list({}), &ov_type_tuple, n); }},
        {&ov_type_TypeError, "value must be of type tuple, not int",
         [](qstr n) { ov_arg_validate_type(i(1), &ov_type_tuple, n); }},
        {&ov_type_TypeError, "value must be of type str, not bytes",
         [](qstr n) { ov_arg_validate_type_string(ov_obj_new_bytes(nullptr, 0), n); }},
        {&ov_type_ValueError, "Invalid value", [](qstr n) { ov_arg_error_invalid(n); }},
    };
    for (const auto &f : failures) {
        expect_raise(f.type, f.msg, [&] { f.call(name); });
    }
    ov_obj_t t = tuple({i(1)});
    EXPECT_EQ(ov_arg_validate_type(t, &ov_type_tuple, name), t);
    // An interned name and a heap text are both str, and each comes back as the very object passed
    // in.
    EXPECT_EQ(ov_arg_validate_type_string(q(OV_QSTR_sort), name), q(OV_QSTR_sort));
    ov_obj_t hs = heap_str("text");
    EXPECT_EQ(ov_arg_validate_type_string(hs, name), hs);
}

// ---- running source text ---------------------------------------------------------

ov_lexer_t *lexer_for(const char *src) { return ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, src, strlen(src), 0); }

TEST_F(runtime, parse_compile_execute_restores_the_namespaces) {
    ov_obj_dict_t *main_dict = &OV_STATE_VM(dict_main);
    ov_obj_t globals = ov_obj_new_dict(0);
    ov_obj_t locals = ov_obj_new_dict(0);
    ov_obj_dict_t *g = ov_obj_to_ptr<ov_obj_dict_t>(globals);
    ov_obj_dict_t *l = ov_obj_to_ptr<ov_obj_dict_t>(locals);
    ov_obj_dict_store(globals, qs("y"), i(4));
    EXPECT_EQ(ov_parse_compile_execute(lexer_for("x = y * 2\n"), OV_PARSE_FILE_INPUT, g, l), ov_const_none);
    // y was found in the globals and x was written to the locals: 4 * 2 = 8. The globals dict did
    // not receive x.
    EXPECT_EQ(repr(locals), "{'x': 8}");
    EXPECT_EQ(OV_STATE_THREAD(dict_globals), main_dict);
    EXPECT_EQ(OV_STATE_THREAD(dict_locals), main_dict);

    // Also when the code raises, and when it does not parse.
    ov_obj_t exc = raised([&] { ov_parse_compile_execute(lexer_for("x = zz\n"), OV_PARSE_FILE_INPUT, g, l); });
    // The NameError text proves that the code ran as far as the missing name. The namespaces are
    // checked after the syntax error too, so both ways of failing must put them back.
    EXPECT_EQ(repr(exc, PRINT_STR), "name 'zz' isn't defined");
    exc = raised([&] { ov_parse_compile_execute(lexer_for("x = (\n"), OV_PARSE_FILE_INPUT, g, l); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_SyntaxError);
    EXPECT_EQ(OV_STATE_THREAD(dict_globals), main_dict);
    EXPECT_EQ(OV_STATE_THREAD(dict_locals), main_dict);

    // An expression evaluates to its value.
    EXPECT_EQ(ov_parse_compile_execute(lexer_for("y + 1"), OV_PARSE_EVAL_INPUT, g, g), i(5));
    // With null globals the module function comes back, not yet run.
    ov_obj_t fun = ov_parse_compile_execute(lexer_for("x = 1\n"), OV_PARSE_FILE_INPUT, nullptr, nullptr);
    EXPECT_TRUE(ov_obj_is_callable(fun));
    EXPECT_EQ(OV_STATE_THREAD(dict_globals), main_dict);
}

TEST_F(runtime, single_input_runs_in_repl_mode) {
    testing::internal::CaptureStdout();
    ov_obj_dict_t *main_dict = &OV_STATE_VM(dict_main);
    ov_parse_compile_execute(lexer_for("6 * 7\n"), OV_PARSE_SINGLE_INPUT, main_dict, main_dict);
    ov_parse_compile_execute(lexer_for("6 * 7\n"), OV_PARSE_FILE_INPUT, main_dict, main_dict);
    // The same source ran twice but 42 appears once: single input prints the value of an
    // expression, while file input drops it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "42\r\n");  // the console sends \r\n
}

// ---- pending exceptions and events ------------------------------------------------

TEST_F(runtime, pending_keyboard_interrupt) {
    // This instance belongs to the interpreter and is reused for each interrupt, so scheduling one
    // needs no memory, but traces of an earlier raise have to be removed.
    ov_obj_t kbd = ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception));
    // A traceback left from an earlier raise is dropped when it is scheduled.
    ov_obj_exception_add_traceback(kbd, OV_QSTR_main, 3, OV_QSTR_main);
    ov_sched_keyboard_interrupt();
    EXPECT_EQ(pending(), kbd);
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(kbd, &n, &values);
    // No entries are left of the one added above, so an old traceback cannot be reported with a
    // new interrupt.
    EXPECT_EQ(n, 0u);

    // Callbacks only: the exception stays pending.
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_EQ(pending(), kbd);
    // Behaviour 2 drops it without raising.
    EXPECT_EQ(raised([] { ov_handle_pending(false); }), OV_OBJ_NULL);
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    // Behaviour 1 raises the preallocated instance, once.
    ov_sched_keyboard_interrupt();
    EXPECT_EQ(raised([] { ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), kbd);
    // Raising also empties the slot, and the next line confirms that a second look raises nothing.
    EXPECT_EQ(pending(), OV_OBJ_NULL);
    EXPECT_EQ(raised([] { ov_handle_pending(true); }), OV_OBJ_NULL);
}

int callback_runs;
void count_callback(void *) { ++callback_runs; }

TEST_F(runtime, events_run_callbacks_then_raise) {
    // The record is handed over by address, so it must stay alive until the callback has run. It
    // is added again below once it has.
    background_callback_t cb{};
    callback_runs = 0;
    background_callback_add(&cb, count_callback, nullptr);
    ov_event_handle_nowait();
    EXPECT_EQ(callback_runs, 1);

    ov_obj_t reload = ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception));
    background_callback_add(&cb, count_callback, nullptr);
    // A callback and an exception are now waiting together, which lets the next two checks show
    // the order in which they are handled.
    ov_sched_exception(reload);
    EXPECT_EQ(raised([] { ov_event_wait_ms(10); }), reload);
    // The count went up although the wait raised, so the callback ran before the exception left
    // the function.
    EXPECT_EQ(callback_runs, 2);
    // The exception has been delivered and its slot is empty, so this wait returns without
    // raising.
    EXPECT_EQ(raised([] { ov_event_wait_indefinite(); }), OV_OBJ_NULL);
}

}  // namespace

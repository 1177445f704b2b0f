// py/objtype.h: classes made by a `class` statement, their instances, super(),
// and the class tests.
//
// A class is a type record built at run time (base ov_type_type) with 10, 11
// or 12 slots at fixed positions: make_new 1, print 2, call 3, unary_op 4,
// binary_op 5, attr 6, subscr 7, iter 8, buffer 9, locals_dict 10, then
// parent 11 (the single base, or the tuple of bases) when there are bases,
// and protocol 12 when the first base has one. Every dispatch slot looks up a
// special method (__add__, __getitem__, ...) through the class and its bases:
// depth-first, left to right, `object` never searched by the walk.
//
// An instance is {base, members, subobj}: `members` holds the instance
// attributes; `subobj` has one word when exactly one native (built-in) type
// is among the class's ancestors, and then holds the instance of that type.
// Until that native part is built, subobj[0] holds the marker
// ov_native_base_init_wrapper_obj (the function that super().__init__ reaches
// on a native base). Operations that a native base implements are handed to
// subobj[0].
//
// A class's flags change after creation: IS_SUBCLASSED once another class
// derives from it, HAS_SPECIAL_ACCESSORS once a property, a descriptor or
// __setattr__/__delattr__ is stored into it. Without that flag attribute
// access skips every property, descriptor and __setattr__ check.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

struct ov_obj_instance_t {
    ov_obj_base_t base;
    ov_map_t members;
    ov_obj_t subobj[];
};
static_assert(ov_record<ov_obj_instance_t> && sizeof(ov_obj_instance_t) == 16);

// super(type, obj): the search starts after `type`, binding to `obj`.
struct ov_obj_super_t {
    ov_obj_base_t base;
    const ov_obj_type_t *type;
    ov_obj_t obj;
};
static_assert(ov_record<ov_obj_super_t>);

extern const ov_obj_type_t ov_type_super;

// The marker of a native part not built yet; called as super().__init__(...)
// (with the instance first) it builds the native part from the arguments.
extern const ov_obj_fun_builtin_var_t ov_native_base_init_wrapper_obj;

// type(name, bases, dict): a new class. `name` must be a str, `bases` a
// tuple of types and `locals` a dict (TypeError without message otherwise).
ov_obj_t ov_obj_new_type(ov_obj_t name, ov_obj_t bases, ov_obj_t locals);

// A new instance of the class `cls` with no attributes; *native_base is set
// to the native type among its ancestors (null when none), in which case
// subobj[0] holds the marker.
ov_obj_instance_t *ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base);

// The class slots (exported for the tests that recognise them).
ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
ov_obj_t ov_obj_instance_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_instance_attr(ov_obj_t self, qstr attr, ov_obj_t *dest);
// Allocates a buffer only when the native part needs one and none was given.
ov_obj_t ov_obj_instance_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// Does the class (or its native base) provide __call__?
bool ov_obj_instance_is_callable(ov_obj_t self);

// ov_obj_is_subclass_fast (py/builtin.h) with the checks of issubclass():
// `classinfo` must be a type or a tuple of types ("issubclass() arg 2 must
// be a class or a tuple of classes"); `object` in it matches everything.
// Returns True or False.
ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo);

// The getter, setter and deleter of a property (None where absent).
const ov_obj_t *ov_obj_property_get(ov_obj_t self);

// `self` itself when its type is exactly `native_type`; the native part of
// an instance whose class derives from `native_type`; otherwise null.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t self, const ov_obj_type_t *native_type);

// Raises NotImplementedError when `native` is the marker of a native part
// not built yet. Native code calls it before using the native part of an
// object that may be a subclass instance.
void ov_obj_assert_native_inited(ov_obj_t native);

// The native object behind `self` for the methods of `native_type`: self
// itself unless it is a class instance (native relatives such as OrderedDict
// for dict pass as they are), else the built native part of an instance of a
// subclass of `native_type`; any other instance raises TypeError.
ov_obj_t ov_obj_native_self_slow(ov_obj_t self, const ov_obj_type_t *native_type);
inline ov_obj_t ov_obj_native_self(ov_obj_t self, const ov_obj_type_t *native_type) {
    if (!ov_obj_is_obj(self) || !ov_obj_is_instance_type(ov_obj_to_ptr<ov_obj_base_t>(self)->type)) {
        return self;
    }
    return ov_obj_native_self_slow(self, native_type);
}

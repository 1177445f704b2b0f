// py/objobject.cpp: `object`, the root of every class.
// Its methods are what super() finds last: __init__ does nothing, __new__
// makes a bare instance of a class, and __setattr__/__delattr__ reach the
// instance's own attributes without consulting the class.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Gives user classes their native fallbacks. Calling `object` itself yields a bare record that
// holds only its type, while __new__ goes through ov_obj_new_instance to build an instance of the
// class it is handed. __setattr__ and __delattr__ both rely on instance_members, which checks the
// two arguments and returns the member map that they then change directly. Python code reaches
// these functions by name through the locals dict.
static ov_obj_t object_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    ov_arg_check_num(n_args, n_kw, 0, 0, false);
    ov_obj_base_t *o = ov_obj_malloc(ov_obj_base_t, type);
    return ov_obj_from_ptr(o);
}

// Takes self alone, so super().__init__() fits but further arguments do not.
static ov_obj_t object___init__(ov_obj_t self) {
    (void)self;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static ov_obj_t object___new__(ov_obj_t cls) {
    // The order matters: the first test proves that cls is a type record, which the cast in the
    // second test depends on.
    if (!ov_obj_is_type(cls, &ov_type_type) || !ov_obj_is_instance_type(ov_obj_to_ptr<const ov_obj_type_t>(cls))) {
        ov_raise_TypeError(OV_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    // Needed only as an output argument of ov_obj_new_instance; the value is not used here.
    const ov_obj_type_t *native_base;
    return ov_obj_from_ptr(ov_obj_new_instance(ov_obj_to_ptr<const ov_obj_type_t>(cls), &native_base));
}
static OV_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// Static: object.__new__(cls) and super().__new__(cls) both pass the class.
static constinit const ov_obj_static_class_method_t object___new___obj = {{&ov_type_staticmethod},
                                                                         OV_ROM_PTR(&object___new___fun_obj)};

// The member map of an instance, for the two attribute methods.
static ov_map_t *instance_members(ov_obj_t self, ov_obj_t name) {
    // Immediate words are ruled out before the type is examined. Only an instance type guarantees
    // that the cast below finds an ov_obj_instance_t.
    if (!ov_obj_is_obj(self) || !ov_obj_is_instance_type(ov_obj_get_type(self))) {
        ov_raise_TypeError(OV_ERROR_TEXT("arg must be user-type"));
    }
    if (!ov_obj_is_str(name)) {
        ov_raise_TypeError(nullptr);
    }
    return &ov_obj_to_ptr<ov_obj_instance_t>(self)->members;
}

static ov_obj_t object___setattr__(ov_obj_t self, ov_obj_t name, ov_obj_t value) {
    ov_map_t *members = instance_members(self, name);
    // The lookup yields an entry whether the name was present or has just been added, so one
    // assignment covers both creating and overwriting.
    ov_map_lookup(members, ov_obj_str_intern_checked(name), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static ov_obj_t object___delattr__(ov_obj_t self, ov_obj_t name) {
    ov_map_t *members = instance_members(self, name);
    // One call both deletes and detects: a null result means that the name was absent and nothing
    // was removed.
    if (ov_map_lookup(members, ov_obj_str_intern_checked(name), OV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ov_raise_AttributeError(OV_ERROR_TEXT("no such attribute"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static constinit const ov_rom_map_elem_t object_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR___init__), OV_ROM_PTR(&object___init___obj)},
    {OV_ROM_QSTR(OV_QSTR___new__), OV_ROM_PTR(&object___new___obj)},
    {OV_ROM_QSTR(OV_QSTR___setattr__), OV_ROM_PTR(&object___setattr___obj)},
    {OV_ROM_QSTR(OV_QSTR___delattr__), OV_ROM_PTR(&object___delattr___obj)},
};
static constinit const ov_obj_dict_t object_locals_dict = ov_rom_dict(object_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_object, OV_QSTR_object, OV_TYPE_FLAG_NONE, ov_slot_make_new(object_make_new),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&object_locals_dict)));

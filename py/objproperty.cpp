// py/objproperty.cpp: property, a getter, setter and deleter (None when
// absent) that attribute access on instances calls instead of reading or
// writing a member. A property never changes: getter(), setter() and
// deleter() return a new one, which is what the decorator forms store.
#include <cstring>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

static ov_obj_t property_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // fget, fset and fdel are positional only; doc is accepted and ignored.
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTRnull, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTRnull, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTRnull, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_doc, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[4];
    ov_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed_args, vals);
    ov_obj_property_t *o = ov_obj_malloc(ov_obj_property_t, type);
    for (size_t i = 0; i < 3; ++i) {
        o->proxy[i] = vals[i].u_obj;
    }
    return ov_obj_from_ptr(o);
}

const ov_obj_t *ov_obj_property_get(ov_obj_t self) { return ov_obj_to_ptr<ov_obj_property_t>(self)->proxy; }

// A copy of the property with entry `which` replaced.
static ov_obj_t property_with(ov_obj_t self_in, size_t which, ov_obj_t fun) {
    ov_obj_property_t *o = ov_obj_malloc(ov_obj_property_t, &ov_type_property);
    std::memcpy(o->proxy, ov_obj_to_ptr<ov_obj_property_t>(self_in)->proxy, sizeof(o->proxy));
    o->proxy[which] = fun;
    return ov_obj_from_ptr(o);
}

static ov_obj_t property_getter(ov_obj_t self, ov_obj_t getter) { return property_with(self, 0, getter); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static ov_obj_t property_setter(ov_obj_t self, ov_obj_t setter) { return property_with(self, 1, setter); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static ov_obj_t property_deleter(ov_obj_t self, ov_obj_t deleter) { return property_with(self, 2, deleter); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static constinit const ov_rom_map_elem_t property_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_getter), OV_ROM_PTR(&property_getter_obj)},
    {OV_ROM_QSTR(OV_QSTR_setter), OV_ROM_PTR(&property_setter_obj)},
    {OV_ROM_QSTR(OV_QSTR_deleter), OV_ROM_PTR(&property_deleter_obj)},
};
static constinit const ov_obj_dict_t property_locals_dict = ov_rom_dict(property_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_property, OV_QSTR_property, OV_TYPE_FLAG_NONE, ov_slot_make_new(property_make_new),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&property_locals_dict)));

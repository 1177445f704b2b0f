// py/modgc.cpp: the gc module, a window on the collected heap.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objint.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/ovstate.h"

static ov_obj_t gc_collect_fn() {
    gc_collect();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fn);

// While automatic collection is off, an allocation that finds no room grows
// the heap or fails instead of collecting; collect() still works.
static ov_obj_t gc_disable() {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static ov_obj_t gc_enable() {
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static ov_obj_t gc_isenabled() { return ov_obj_new_bool(OV_STATE_MEM(gc_auto_collect_enabled) != 0); }
static OV_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free bytes, counting what a new area split from the port heap would add.
static ov_obj_t gc_mem_free() {
    gc_info_t info;
    gc_info(&info);
    return ov_obj_new_int_from_uint(ov_uint_t(info.free + info.max_new_split));
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static ov_obj_t gc_mem_alloc() {
    gc_info_t info;
    gc_info(&info);
    return ov_obj_new_int_from_uint(ov_uint_t(info.used));
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static constinit const ov_rom_map_elem_t gc_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_gc)},
    {OV_ROM_QSTR(OV_QSTR_collect), OV_ROM_PTR(&gc_collect_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable), OV_ROM_PTR(&gc_disable_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable), OV_ROM_PTR(&gc_enable_obj)},
    {OV_ROM_QSTR(OV_QSTR_isenabled), OV_ROM_PTR(&gc_isenabled_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_free), OV_ROM_PTR(&gc_mem_free_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_alloc), OV_ROM_PTR(&gc_mem_alloc_obj)},
};
static constinit const ov_obj_dict_t gc_module_globals = ov_rom_dict(gc_module_globals_table);

constinit const ov_obj_module_t ov_module_gc = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&gc_module_globals)};

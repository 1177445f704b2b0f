// py/modsys.cpp: the sys module.
// Everything in the table is constant or lives at a fixed place in the
// interpreter state (argv, modules); sys.path is not in the table but reached
// through the module's attribute hook, so that assigning it replaces the
// list the importer reads.
#include "py/builtin.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/stream.h"

// ---- constant texts and numbers -------------------------------------------------

#define SYS_STR_OBJ(sym, text)                                        \
    static constinit const uint8_t sym##_data[] = text;              \
    static constinit const ov_obj_str_t sym = {{&ov_type_str}, 0, sizeof(sym##_data) - 1, sym##_data}

SYS_STR_OBJ(sys_version_obj, "3.4.0; Lumaro " ORVANE_GIT_TAG " on " ORVANE_BUILD_DATE);
SYS_STR_OBJ(sys_impl_machine_obj, LUMARO_BOARD_NAME " with " LUMARO_MCU_NAME);
SYS_STR_OBJ(sys_impl_build_obj, LUMARO_BOARD_ID);

static constinit const ov_rom_obj_tuple_t<3> sys_version_info_obj = {
    {&ov_type_tuple}, 3, {OV_ROM_INT(3), OV_ROM_INT(4), OV_ROM_INT(0)}};

// 2**31 - 1 is beyond the small ints: a constant int over borrowed digits.
static constinit const mpz_dig_t sys_maxsize_dig[] = {0xffff, 0x7fff};
static constinit const ov_obj_int_t sys_maxsize_obj = {
    {&ov_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(sys_maxsize_dig)}};

// ---- sys.implementation ---------------------------------------------------------
//
// An attribute tuple: a tuple whose one item past its length points at the
// field names. It compares, hashes, indexes and iterates as a tuple.

alignas(4) static constinit const uint16_t sys_impl_fields[] = {
    OV_QSTR_name, OV_QSTR_version, OV_QSTR__machine, OV_QSTR__ovy, OV_QSTR__build,
};
inline constexpr size_t sys_impl_num_fields = sizeof(sys_impl_fields) / sizeof(sys_impl_fields[0]);


static constinit const ov_rom_obj_tuple_t<4> sys_impl_version_obj = {
    {&ov_type_tuple},
    4,
    {OV_ROM_INT(LUMARO_VERSION_MAJOR), OV_ROM_INT(LUMARO_VERSION_MINOR), OV_ROM_INT(LUMARO_VERSION_MICRO),
     OV_ROM_QSTR(OV_QSTR_)}};

// The precompiled-code version the loader accepts: 6, sub-version 3 in bits
// 8-9, no native architecture.
inline constexpr int sys_impl_ovy = 6 | (3 << 8);
static_assert(sys_impl_ovy == 774);

static constinit const ov_rom_obj_tuple_t<sys_impl_num_fields + 1> sys_implementation_obj = {
    {&ov_type_attrtuple},
    sys_impl_num_fields,
    {OV_ROM_QSTR(OV_QSTR_lumaro), OV_ROM_PTR(&sys_impl_version_obj), OV_ROM_PTR(&sys_impl_machine_obj),
     OV_ROM_INT(sys_impl_ovy), OV_ROM_PTR(&sys_impl_build_obj), OV_ROM_PTR(sys_impl_fields)}};

// ---- the standard streams -------------------------------------------------------
//
// sys.stdin, sys.stdout and sys.stderr are the console streams of
// shared/runtime/sys_stdio.cpp.

// ---- functions ------------------------------------------------------------------

static ov_obj_t sys_exit(size_t n_args, const ov_obj_t *args) {
    if (n_args == 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_SystemExit));
    }
    ov_raise_type_arg(&ov_type_SystemExit, args[0]);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---- the mutable attributes -----------------------------------------------------

static constinit const uint16_t sys_mutable_keys[] = {OV_QSTR_path, 0};
static_assert(sizeof(sys_mutable_keys) / sizeof(sys_mutable_keys[0]) == OV_SYS_MUTABLE_NUM + 1);

void ov_module_sys_attr(qstr attr, ov_obj_t *dest) {
    ov_module_generic_attr(attr, dest, sys_mutable_keys, OV_STATE_VM(sys_mutable));
}

// ---- the module -----------------------------------------------------------------

static constinit const ov_rom_map_elem_t sys_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_sys)},
    {OV_ROM_QSTR(OV_QSTR_argv), OV_ROM_PTR(&ov_state_ctx.vm.ov_sys_argv_obj)},
    {OV_ROM_QSTR(OV_QSTR_version), OV_ROM_PTR(&sys_version_obj)},
    {OV_ROM_QSTR(OV_QSTR_version_info), OV_ROM_PTR(&sys_version_info_obj)},
    {OV_ROM_QSTR(OV_QSTR_implementation), OV_ROM_PTR(&sys_implementation_obj)},
    {OV_ROM_QSTR(OV_QSTR_byteorder), OV_ROM_QSTR(OV_QSTR_little)},
    {OV_ROM_QSTR(OV_QSTR_maxsize), OV_ROM_PTR(&sys_maxsize_obj)},
    {OV_ROM_QSTR(OV_QSTR_exit), OV_ROM_PTR(&sys_exit_obj)},
    {OV_ROM_QSTR(OV_QSTR_stdin), OV_ROM_PTR(&ov_sys_stdin_obj)},
    {OV_ROM_QSTR(OV_QSTR_stdout), OV_ROM_PTR(&ov_sys_stdout_obj)},
    {OV_ROM_QSTR(OV_QSTR_stderr), OV_ROM_PTR(&ov_sys_stderr_obj)},
    {OV_ROM_QSTR(OV_QSTR_modules), OV_ROM_PTR(&ov_state_ctx.vm.ov_loaded_modules_dict)},
};
static constinit const ov_obj_dict_t sys_module_globals = ov_rom_dict(sys_module_globals_table);

constinit const ov_obj_module_t ov_module_sys = {{&ov_type_module},
                                                 const_cast<ov_obj_dict_t *>(&sys_module_globals)};

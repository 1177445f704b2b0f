// py/builtin.h: the built-in functions, the core modules (builtins, sys, gc,
// orvane, errno) and the hooks of the import machinery.
//
// Every module here is constant data: a module record whose globals are a
// read-only dict over a constant table. What changes while a program runs
// lives in the interpreter state instead: sys.path in vm.sys_mutable, sys.argv
// and sys.modules in their own fields, and names stored into `builtins` in the
// override dict (vm.ov_module_builtins_override_dict), which name lookup
// consults before the constant table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/runtime.h"

// ---- build settings of the firmware identity ------------------------------------

#ifndef LUMARO_VERSION_MAJOR
#define LUMARO_VERSION_MAJOR 1
#endif
#ifndef LUMARO_VERSION_MINOR
#define LUMARO_VERSION_MINOR 0
#endif
#ifndef LUMARO_VERSION_MICRO
#define LUMARO_VERSION_MICRO 0
#endif
// The version text (the tag the firmware was built from).
#ifndef ORVANE_GIT_TAG
#define ORVANE_GIT_TAG "1.0.0"
#endif
#ifndef ORVANE_BUILD_DATE
#define ORVANE_BUILD_DATE "2025-01-01"
#endif
#ifndef LUMARO_BOARD_NAME
#define LUMARO_BOARD_NAME "Brenwick Lumaro"
#endif
#ifndef LUMARO_MCU_NAME
#define LUMARO_MCU_NAME "Cortex-M4F"
#endif
// The board's build name (sys.implementation._build).
#ifndef LUMARO_BOARD_ID
#define LUMARO_BOARD_ID "brenwick_lumaro"
#endif
// Where help() sends the reader for more.
#ifndef LUMARO_WEB_SITE
#define LUMARO_WEB_SITE "https://lumaro.brenwick.org"
#endif
// The banner of the friendly REPL and the first line of boot_out.txt.
#ifndef ORVANE_FULL_VERSION_INFO
#define ORVANE_FULL_VERSION_INFO \
    "Brenwick Lumaro " ORVANE_GIT_TAG " on " ORVANE_BUILD_DATE "; " LUMARO_BOARD_NAME " with " LUMARO_MCU_NAME
#endif

// The longest path the importer builds (a longer one raises RuntimeError).
#ifndef ORVANE_ALLOC_PATH_MAX
#define ORVANE_ALLOC_PATH_MAX (96)
#endif
inline constexpr size_t ov_cfg_alloc_path_max = ORVANE_ALLOC_PATH_MAX;

// ---- builtins -------------------------------------------------------------------

// The table itself is ov_module_builtins_globals (declared in py/runtime.h,
// where name lookup reads it after the override dict).
extern const ov_obj_module_t ov_module_builtins;

// Built-in functions other parts of the runtime refer to directly.
OV_DECLARE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_builtin___repl_print___obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_builtin_next_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_help_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_input_obj);
// open(): a port with a file system (ORVANE_PORT_HAS_VFS) defines it.
OV_DECLARE_CONST_FUN_OBJ_KW(ov_builtin_open_obj);

// The type of compile()'s result: the module function it wraps.
extern const ov_obj_type_t ov_type_code;

// The class tests, defined with the type objects.
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo);

// ---- imports --------------------------------------------------------------------

// ov_builtin___import___default (py/runtime.h) is __import__(name,
// globals=None, locals=None, fromlist=None, level=0): the top-level package
// for a plain `import a.b.c`, the leaf module otherwise.

enum ov_import_stat_t : uint8_t {
    OV_IMPORT_STAT_NO_EXIST = 0,
    OV_IMPORT_STAT_DIR = 1,
    OV_IMPORT_STAT_FILE = 2,
};

// What is at `path` (a NUL-terminated text): a directory, a file or nothing.
// A port with a file system (ORVANE_PORT_HAS_VFS) answers through its mounts;
// otherwise builtinimport.cpp answers with the host's stat().
[[nodiscard]] ov_import_stat_t ov_import_stat(const char *path);

// ---- help -----------------------------------------------------------------------

// The welcome text of help() without arguments.
void ov_help_print_welcome();
// The names of all built-in modules in four columns, then the file-system note.
void ov_help_print_modules();

// ---- gc and orvane --------------------------------------------------------------

extern const ov_obj_module_t ov_module_gc;
extern const ov_obj_module_t ov_module_orvane;

// ---- sys ------------------------------------------------------------------------

extern const ov_obj_module_t ov_module_sys;
// The attribute hook of the sys module: its mutable attributes (sys.path).
// Loads set dest[0] when the name is one of them; stores and deletes set
// dest[0] to null when they took the value.
void ov_module_sys_attr(qstr attr, ov_obj_t *dest);

// ---- errno ----------------------------------------------------------------------

// The error numbers of the errno module (the values OSError carries).
enum : int {
    OV_EPERM = 1,
    OV_ENOENT = 2,
    OV_EIO = 5,
    OV_EBADF = 9,
    OV_EAGAIN = 11,
    OV_ENOMEM = 12,
    OV_EACCES = 13,
    OV_EBUSY = 16,
    OV_EEXIST = 17,
    OV_ENODEV = 19,
    OV_ENOTDIR = 20,
    OV_EISDIR = 21,
    OV_EINVAL = 22,
    OV_EMFILE = 24,
    OV_ENOSPC = 28,
    OV_EROFS = 30,
    OV_EOPNOTSUPP = 95,
    OV_ECONNRESET = 104,
    OV_ENOBUFS = 105,
    OV_ECONNREFUSED = 111,
    OV_EADDRINUSE = 112,
    OV_ECONNABORTED = 113,
    OV_ETIMEDOUT = 116,
    OV_EHOSTUNREACH = 118,
    OV_EINPROGRESS = 119,
    OV_EALREADY = 120,
    OV_ENOTCONN = 128,
};

extern const ov_obj_module_t ov_module_errno;

// The interned name of an error number ("ENOENT"), or 0 when it is unknown.
qstr ov_errno_to_str(ov_obj_t errno_val);
// The text an OSError with this number prints: a message for the common
// codes (decoded into buf when it fits len bytes, else the name), the name
// for the other known codes, null for unknown codes and non-integers.
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len);

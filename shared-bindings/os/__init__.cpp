// The os module: path operations over all mounts, the current directory
// (kept as an absolute path text), random bytes and the system's names.
// Every file-system action ends in a method call on the mounted object.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/fat/fat_diskio.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/settings.h"

#ifndef LUMARO_MCU_SHORT_NAME
// Operations such as listdir and stat make a script's path absolute, find its mount and call the
// mounted object with the path inside that mount. The lookup has three outcomes: a mount, null for
// the root of the tree, and OV_VFS_NONE when nothing matches. Operations treat null differently:
// listdir and statvfs turn to the mount at the root, while stat answers by itself. The current
// directory, current mount and mount table live in the VM state, and chdir updates the first two
// together.
#define LUMARO_MCU_SHORT_NAME "cortexm4f"
#endif

namespace {

// A ".." component: a separator, "..", then a separator or the end.
bool has_dotdot(const char *p) {
    for (const char *s = strstr(p, "/.."); s != nullptr; s = strstr(s + 1, "/..")) {
        // A match covers three characters, so s[3] is at worst the terminator. A name such as
        // "/..a" is not a parent component and the search goes on.
        if (s[3] == '/' || s[3] == 0) {
            return true;
        }
    }
    return false;
}

// Drop "." and ".." components in place (only called when a ".." is there).
void normalise(char *p) {
    // Each entry is the write offset just after a kept separator, so going back to an entry
    // removes everything written since.
    size_t stack[ORVANE_ALLOC_PATH_MAX / 2 + 2];
    size_t depth = 0;
    size_t o = 0;
    size_t comp_start = 0;
    // Reading at i and writing at o can share the buffer because o never passes i. For "/a/../b"
    // the offsets 1 and 3 are stacked, ".." drops the 3 and moves o back to 1, and "b" is written
    // there, giving "/b".
    for (size_t i = 0;; ++i) {
        char c = p[i];
        if (c == '/' || c == 0) {
            size_t comp_len = o - comp_start;
            const char *comp = p + comp_start;
            // The dot has already been copied, so o returns to the start of the component; the
            // separator after it is not copied either.
            if (comp_len == 1 && comp[0] == '.') {
                o = depth > 0 ? stack[depth - 1] : 0;
            } else if (comp_len == 2 && comp[0] == '.' && comp[1] == '.') {
                // Climbing above the root stays at the root.
                if (depth > 1) {
                    // The first entry stands for the root and is not popped, so "/../a" becomes
                    // "/a".
                    --depth;
                }
                o = depth > 0 ? stack[depth - 1] : 0;
            } else if (c == '/') {
                p[o++] = c;
                if (depth < sizeof stack / sizeof stack[0]) {
                    stack[depth++] = o;
                }
            }
            // The end is tested after the component is handled, so a final ".." takes effect:
            // "/a/b/.." gives "/a/".
            if (c == 0) {
                break;
            }
            comp_start = o;
            continue;
        }
        p[o++] = c;
    }
    p[o] = 0;
}

}  // namespace

const char *common_hal_os_path_abspath(const char *path) {
    const char *prefix = "";
    if (path[0] != '/') {
        // A null cwd_path means no directory has been set yet; the root is stored on first need.
        if (OV_STATE_VM(cwd_path) == nullptr) {
            char *root = static_cast<char *>(m_malloc(2));
            root[0] = '/';
            root[1] = 0;
            OV_STATE_VM(cwd_path) = root;
        }
        prefix = OV_STATE_VM(cwd_path);
    }
    size_t plen = strlen(prefix);
    // A separator is added only when the prefix lacks one: "/sd" with "a.txt" needs 3 + 1 + 5
    // characters plus the terminator, while "/" with "a.txt" needs none. An absolute path has an
    // empty prefix and is simply copied.
    bool sep = plen > 0 && prefix[plen - 1] != '/';
    size_t len = plen + (sep ? 1 : 0) + strlen(path);
    // The result is a new buffer even for an absolute path. chdir keeps this pointer as the
    // current directory, so it must not be the caller's text.
    char *out = static_cast<char *>(m_malloc(len + 1));
    memcpy(out, prefix, plen);
    if (sep) {
        out[plen] = '/';
    }
    strcpy(out + plen + (sep ? 1 : 0), path);
    // A path with "." components but no ".." is left as it is.
    if (has_dotdot(out)) {
        normalise(out);
        if (out[0] == 0) {
            out[0] = '/';
            out[1] = 0;
        }
    }
    return out;
}

namespace {

// The mount of an absolute path; the inner path as a new str (or None for
// the tree root and when nothing matches). The directory form strips
// trailing separators, keeping at least one character.
ov_vfs_mount_t *lookup(const char *abs, ov_obj_t *inner, bool dir_form) {
    const char *p_out;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(abs, &p_out);
    // Both special results go back unchanged, because callers must tell the tree root from a
    // missing mount.
    if (vfs == nullptr || vfs == OV_VFS_NONE) {
        *inner = ov_const_none;
        return vfs;
    }
    size_t len = strlen(p_out);
    if (dir_form) {
        // "/lib//" becomes "/lib", while "/" keeps its one character. Shortening the length leaves
        // the looked-up text untouched.
        while (len > 1 && p_out[len - 1] == '/') {
            --len;
        }
    }
    *inner = ov_obj_new_str(p_out, len);
    return vfs;
}

ov_vfs_mount_t *lookup_obj(ov_obj_t path, ov_obj_t *inner, bool dir_form) {
    return lookup(common_hal_os_path_abspath(ov_obj_str_get_str(path)), inner, dir_form);
}

ov_vfs_mount_t *root_mount() {
    for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // A mount point of length 1 is taken to be "/". This finds the file system mounted there
        // after the lookup has answered null for the tree root.
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

}  // namespace

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    OV_STATE_VM(cwd_path) = abs;
    ov_obj_t inner;
    ov_vfs_mount_t *vfs = lookup(abs, &inner, true);
    OV_STATE_VM(vfs_cur) = vfs;
    if (vfs == OV_VFS_NONE) {
        // The no-match marker must not stay in vfs_cur, and it has to be cleared before the raise,
        // which does not return.
        OV_STATE_VM(vfs_cur) = nullptr;
        ov_raise_OSError(OV_ENODEV);
    }
    if (vfs == nullptr) {
        ov_vfs_mount_t *root = root_mount();
        // With nothing mounted at the root, the state set above is enough and there is no object
        // to call.
        if (root == nullptr) {
            return;
        }
        OV_STATE_VM(vfs_cur) = root;
        inner = ov_obj_new_str_from_cstr("/");
        vfs = root;
    }
    // The mounted object is told as well, with the directory expressed as a path inside the mount.
    ov_vfs_proxy_call(vfs, OV_QSTR_chdir, 1, &inner);
}

ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_val) {
    vstr_t v;
    vstr_init(&v, 64);
    // Any result other than OK gives the default, so a setting that cannot be read looks the same
    // to the caller as a missing one.
    if (settings_get_raw_vstr(key, &v) != SETTINGS_OK) {
        // The text buffer is released here by hand; on success it is handed to the str constructor
        // instead.
        vstr_clear(&v);
        return default_val;
    }
    return ov_obj_new_str_from_utf8_vstr(&v);
}

namespace {

ov_obj_t os_uname() {
    // The names pair with items by position, so both lists must keep the same order and length.
    static constinit const uint16_t fields[] = {OV_QSTR_sysname, OV_QSTR_nodename, OV_QSTR_release, OV_QSTR_version,
                                                OV_QSTR_machine};
    ov_obj_t items[5] = {
        ov_obj_new_str_from_cstr(LUMARO_MCU_SHORT_NAME),
        ov_obj_new_str_from_cstr(LUMARO_MCU_SHORT_NAME),
        ov_obj_new_str_from_cstr(ORVANE_GIT_TAG),
        ov_obj_new_str_from_cstr(ORVANE_GIT_TAG " on " ORVANE_BUILD_DATE),
        ov_obj_new_str_from_cstr(LUMARO_BOARD_NAME " with " LUMARO_MCU_NAME),
    };
    return ov_obj_new_attrtuple(fields, 5, items);
}
OV_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

ov_obj_t os_chdir(ov_obj_t path) {
    common_hal_os_chdir(ov_obj_str_get_str(path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

ov_obj_t os_getcwd() {
    const char *cwd = OV_STATE_VM(cwd_path);
    // Before any directory is stored the answer is "/", without creating the stored text.
    return ov_obj_new_str_from_cstr(cwd == nullptr ? "/" : cwd);
}
OV_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

ov_obj_t os_getenv(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_default, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all(n_args, args, kw_args, 2, allowed_args, vals);
    return common_hal_os_getenv(ov_obj_str_get_str(vals[0].u_obj), vals[1].u_obj);
}
OV_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

ov_obj_t os_listdir(size_t n_args, const ov_obj_t *args) {
    // Without an argument the current directory goes through the same lookup as a given path.
    ov_obj_t path = n_args > 0 ? args[0] : os_getcwd();
    ov_obj_t inner;
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, true);
    if (vfs == nullptr) {
        // The tree root has no mount of its own in the lookup, so the file system mounted at "/"
        // is listed; if there is none, the call fails with EPERM.
        vfs = root_mount();
        if (vfs == nullptr) {
            ov_raise_OSError(OV_EPERM);
        }
        inner = ov_obj_new_str_from_cstr("/");
    }
    ov_obj_t it = ov_vfs_proxy_call(vfs, OV_QSTR_ilistdir, 1, &inner);
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    ov_obj_t entry;
    while ((entry = ov_iternext(it)) != OV_OBJ_STOP_ITERATION) {
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(entry, &len, &items);
        // The first item of each ilistdir entry is the name; the rest is dropped.
        ov_obj_list_append(list, items[0]);
        // Long listings keep USB served.
        background_callback_run_all();
    }
    return list;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

ov_obj_t os_mkdir(ov_obj_t path) {
    ov_obj_t inner;
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, true);
    // The tree root and a mount's own root already exist. OV_VFS_NONE must be excluded before the
    // comparison, because inner is then None and not a str.
    if (vfs == nullptr || (vfs != OV_VFS_NONE && strcmp(ov_obj_str_get_str(inner), "/") == 0)) {
        ov_raise_OSError(OV_EEXIST);
    }
    ov_vfs_proxy_call(vfs, OV_QSTR_mkdir, 1, &inner);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

ov_obj_t os_remove(ov_obj_t path) {
    ov_obj_t inner;
    // The plain form keeps a trailing separator, so "x/" is not silently turned into the file name
    // "x".
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, false);
    ov_vfs_proxy_call(vfs, OV_QSTR_remove, 1, &inner);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

ov_obj_t os_rename(ov_obj_t old_path, ov_obj_t new_path) {
    ov_obj_t args[2];
    ov_vfs_mount_t *old_vfs = lookup(ov_obj_str_get_str(old_path), &args[0], false);
    ov_vfs_mount_t *new_vfs = lookup(ov_obj_str_get_str(new_path), &args[1], false);
    // A rename is carried out by a single mounted object, so it cannot move a file between mounts.
    if (old_vfs != new_vfs) {
        ov_raise_OSError(OV_EPERM);
    }
    ov_vfs_proxy_call(old_vfs, OV_QSTR_rename, 2, args);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

ov_obj_t os_rmdir(ov_obj_t path) {
    ov_obj_t inner;
    // The directory form makes "/old" and "/old/" reach the mount as the same path.
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, true);
    ov_vfs_proxy_call(vfs, OV_QSTR_rmdir, 1, &inner);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

// The parameter type fixes the array at ten values, the size of the stat and statvfs results; a
// longer list would not compile.
ov_obj_t tuple_of_ints(const ov_int_t (&values)[10]) {
    ov_obj_t items[10];
    for (size_t i = 0; i < 10; ++i) {
        items[i] = ov_obj_new_small_int(values[i]);
    }
    return ov_obj_new_tuple(10, items);
}

ov_obj_t os_stat(ov_obj_t path) {
    ov_obj_t inner;
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, false);
    // The tree root is described here as a directory with zeros elsewhere, so stat works on "/"
    // even when nothing is mounted there.
    if (vfs == nullptr) {
        return tuple_of_ints({OV_S_IFDIR, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    return ov_vfs_proxy_call(vfs, OV_QSTR_stat, 1, &inner);
}
OV_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

ov_obj_t os_statvfs(ov_obj_t path) {
    ov_obj_t inner;
    ov_vfs_mount_t *vfs = lookup_obj(path, &inner, false);
    if (vfs == nullptr) {
        vfs = root_mount();
        if (vfs == nullptr) {
            // With no file system at the root the sizes are zero, and the last item carries the
            // path limit.
            return tuple_of_ints({0, 0, 0, 0, 0, 0, 0, 0, 0, ORVANE_ALLOC_PATH_MAX});
        }
        inner = ov_obj_new_str_from_cstr("/");
    }
    return ov_vfs_proxy_call(vfs, OV_QSTR_statvfs, 1, &inner);
}
OV_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

ov_obj_t os_utime(ov_obj_t path, ov_obj_t times) {
    // The first place is filled by the lookup below; times goes to the mounted object as given.
    ov_obj_t args[2] = {OV_OBJ_NULL, times};
    ov_vfs_mount_t *vfs = lookup_obj(path, &args[0], false);
    ov_vfs_proxy_call(vfs, OV_QSTR_utime, 2, args);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

ov_obj_t os_sync() {
    for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // The type test must come before the cast to fs_user_mount_t; mounts of other types are
        // passed over. The result of the sync is dropped, so a failure on one mount does not stop
        // the loop.
        if (ov_obj_is_type(vfs->obj, &ov_type_vfs_fat)) {
            (void)disk_ioctl(ov_obj_to_ptr<fs_user_mount_t>(vfs->obj), CTRL_SYNC, nullptr);
        }
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

ov_obj_t os_urandom(ov_obj_t size_in) {
    // A negative size raises; zero is allowed.
    ov_int_t size = ov_arg_validate_int_min(ov_obj_get_int(size_in), 0, OV_QSTR_size);
    ov_obj_t result = ov_obj_new_bytes_of_zeros(size_t(size));
    size_t len;
    // Writing into a bytes object is acceptable here because it was just made and no script has
    // seen it yet.
    auto *data = const_cast<uint8_t *>(ov_obj_str_get_data(result, &len));
    // A false result means there is no random source, so the script gets an exception and never
    // the zero-filled bytes.
    if (!common_hal_os_urandom(data, len)) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("No hardware random available"));
    }
    return result;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// unlink and remove share one function object, so they behave the same.
constinit const ov_rom_map_elem_t os_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_os)},
    {OV_ROM_QSTR(OV_QSTR_uname), OV_ROM_PTR(&os_uname_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&os_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&os_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_getenv), OV_ROM_PTR(&os_getenv_obj)},
    {OV_ROM_QSTR(OV_QSTR_listdir), OV_ROM_PTR(&os_listdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&os_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&os_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&os_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&os_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&os_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_unlink), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&os_utime_obj)},
    {OV_ROM_QSTR(OV_QSTR_sync), OV_ROM_PTR(&os_sync_obj)},
    {OV_ROM_QSTR(OV_QSTR_urandom), OV_ROM_PTR(&os_urandom_obj)},
    {OV_ROM_QSTR(OV_QSTR_sep), OV_ROM_QSTR(OV_QSTR__slash_)},
};
constinit const ov_obj_dict_t os_module_globals = ov_rom_dict(os_module_globals_table);

}  // namespace

constinit const ov_obj_module_t os_module = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&os_module_globals)};

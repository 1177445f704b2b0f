// The storage module: mounting and unmounting file-system objects,
// switching a volume between its two writers (Python or the USB host),
// offering the drive over USB or not, and erasing it.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/storage/__init__.h"
#include "supervisor/filesystem.h"

namespace {

// The directory bit of os.stat(path); false when stat raises.
bool is_directory(const char *path) {
    // nlr_push() returns 0 on the first pass and non-zero when a raise inside the block jumps back
    // here. The exception is dropped and the answer becomes false, so a missing path is an
    // ordinary result for the caller.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        const char *p_out;
        ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &p_out);
        // Stays true when the lookup gives nullptr, as there is then no volume to ask.
        bool dir = true;
        if (vfs != nullptr) {
            // OV_VFS_NONE is a marker and not a mount record, so no path string is made for it.
            ov_obj_t arg = vfs == OV_VFS_NONE ? ov_const_none : ov_obj_new_str_from_cstr(p_out);
            ov_obj_t st = ov_vfs_proxy_call(vfs, OV_QSTR_stat, 1, &arg);
            size_t len;
            ov_obj_t *items;
            ov_obj_tuple_get(st, &len, &items);
            // The first item of a stat result is the mode, which carries the directory bit; an
            // empty tuple counts as not a directory.
            dir = len > 0 && (ov_obj_get_int(items[0]) & OV_S_IFDIR) != 0;
        }
        // The handler lives in this stack frame and must be unlinked before returning, or a later
        // raise would jump into a dead frame. After a raise it has already been unlinked, so the
        // other exit does not pop.
        nlr_pop();
        return dir;
    }
    return false;
}

// Finds the record mounted at exactly this path, or nullptr. It does not search for the volume
// that holds a path: with "/sd" mounted, "/sd/x" finds nothing. Mount points are stored in
// absolute form, so callers must pass an absolute path.
ov_vfs_mount_t *find_by_path(const char *path) {
    size_t len = strlen(path);
    for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == len && memcmp(vfs->str, path, len) == 0) {
            return vfs;
        }
    }
    return nullptr;
}

// Mounts a FAT volume object at a path. Every check, and the volume's own mount method, runs
// before the record enters the mount table, so a raise on the way leaves the table as it was.
ov_obj_t storage_mount(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_filesystem, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_readonly, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    // The exact type matters beyond the error message: the object is later used as an
    // fs_user_mount_t.
    ov_obj_t vfs_obj = ov_arg_validate_type(vals[ARG_filesystem].u_obj, &ov_type_vfs_fat, OV_QSTR_filesystem);
    const char *path = common_hal_os_path_abspath(ov_obj_str_get_str(vals[ARG_mount_path].u_obj));
    bool readonly = vals[ARG_readonly].u_bool;

    ov_vfs_mount_t *record = m_new_obj(ov_vfs_mount_t);
    record->str = path;
    record->len = strlen(path);
    record->obj = vfs_obj;
    record->next = nullptr;
    bool is_root = strcmp(path, "/") == 0;
    // A mount point other than "/" must already exist as a directory, so "/sd" needs an sd
    // directory in the volume beneath it. The root has no parent that could hold one.
    if (!is_root && !is_directory(path)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("Mount point directory missing"));
    }
    const char *p_out;
    ov_vfs_mount_t *existing = ov_vfs_lookup_path(path, &p_out);
    // The lookup returns the mount that covers the path. With "/" mounted, a mount at "/sd" finds
    // the root record (length 1) and may go on top of it; a second one at "/sd", or one at
    // "/sd/x", finds a record of length 3 and is refused. For "/" itself, whatever volume is found
    // is a conflict.
    if (existing != nullptr && existing != OV_VFS_NONE && (is_root || existing->len != 1)) {
        ov_raise_OSError(OV_EPERM);
    }
    ov_obj_t mount_args[2] = {ov_obj_new_bool(readonly), ov_const_false};
    // Loading the method fills the first two slots with the function and its self, so the two
    // positional arguments go into slots 2 and 3.
    ov_obj_t meth[4];
    ov_load_method(vfs_obj, OV_QSTR_mount, meth);
    meth[2] = mount_args[0];
    meth[3] = mount_args[1];
    ov_call_method_n_kw(2, 0, meth);
    fs_user_mount_t *vfs = ov_obj_to_ptr<fs_user_mount_t>(vfs_obj);
    // Python and the USB host take turns as writer: read-only for Python means writable by USB, so
    // readonly is passed on without inversion.
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);
    // The new record points at the old head before it becomes the head, so the list is complete at
    // each step.
    record->next = OV_STATE_VM(vfs_mount_table);
    OV_STATE_VM(vfs_mount_table) = record;
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// Takes either a mount path or the volume object itself. A path is first turned into the object
// mounted exactly there, with EINVAL when there is none; an object goes straight to
// ov_vfs_umount().
ov_obj_t storage_umount(ov_obj_t mnt) {
    if (ov_obj_is_str(mnt)) {
        ov_vfs_mount_t *vfs = find_by_path(common_hal_os_path_abspath(ov_obj_str_get_str(mnt)));
        if (vfs == nullptr) {
            ov_raise_OSError(OV_EINVAL);
        }
        mnt = vfs->obj;
    }
    ov_vfs_umount(mnt);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

// Looks for an exact mount point, so the path of a file or directory inside a volume raises EINVAL
// instead of returning that volume.
ov_obj_t storage_getmount(ov_obj_t path) {
    ov_vfs_mount_t *vfs = find_by_path(common_hal_os_path_abspath(ov_obj_str_get_str(path)));
    if (vfs == nullptr) {
        ov_raise_OSError(OV_EINVAL);
    }
    return vfs->obj;
}
OV_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

// Changes who may write to a volume that is already mounted; the mount table and the volume object
// stay as they are. Unlike in mount(), readonly may also be given by position.
ov_obj_t storage_remount(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_cwp };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_readonly, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_disable_concurrent_write_protection, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    const char *path = common_hal_os_path_abspath(ov_obj_str_get_str(vals[ARG_mount_path].u_obj));
    const char *rest;
    fs_user_mount_t *vfs = filesystem_for_path(path, &rest);
    // Only a mount point itself can be remounted ("/" also when nothing
    // holds it, which fails here rather than touch a missing volume).
    if (vfs == nullptr || (strcmp(path, "/") != 0 && rest[0] != 0)) {
        ov_raise_OSError(OV_EINVAL);
    }
    // The lock is held while the host has been told it may write.
    if (!blockdev_lock(vfs)) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("Cannot remount path when visible via USB."));
    }
    // Both settings change under the lock taken above. The checks that raise come before it is
    // taken, so none of them can leave the volume locked.
    filesystem_set_writable_by_usb(vfs, vals[ARG_readonly].u_bool);
    // The argument says "disable" while the setter takes "enabled", hence the inversion; left out,
    // it turns protection back on even if an earlier remount had switched it off.
    filesystem_set_concurrent_write_protection(vfs, !vals[ARG_disable_cwp].u_bool);
    blockdev_unlock(vfs);
    filesystem_note_remount(vfs);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

ov_obj_t storage_erase_filesystem(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_extended, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t vals[1];
    ov_arg_parse_all(n_args, args, kw_args, 1, allowed_args, vals);
    // Any true value is refused, not just True; None, the default, and other false values go on to
    // the erase.
    if (ov_obj_is_true(vals[0].u_obj)) {
        ov_raise_NotImplementedError_varg(OV_ERROR_TEXT("%q=%q"), OV_QSTR_extended, OV_QSTR_True);
    }
    // There is no return value after this call: the method relies on it not coming back.
    shared_module_storage_erase_filesystem();
}
OV_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Shared by the enable and disable functions. The storage layer answers false when the change is
// not possible at this time, and that becomes a RuntimeError.
ov_obj_t set_usb_drive(bool enable) {
    if (!(enable ? shared_module_storage_enable_usb_drive() : shared_module_storage_disable_usb_drive())) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("Cannot change USB devices now"));
    }
    return ov_const_none;
}

ov_obj_t storage_disable_usb_drive() { return set_usb_drive(false); }
OV_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

ov_obj_t storage_enable_usb_drive() { return set_usb_drive(true); }
OV_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

// VfsFat is published along with the functions because mount() accepts only objects of that type.
constinit const ov_rom_map_elem_t storage_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_storage)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&storage_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&storage_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_remount), OV_ROM_PTR(&storage_remount_obj)},
    {OV_ROM_QSTR(OV_QSTR_getmount), OV_ROM_PTR(&storage_getmount_obj)},
    {OV_ROM_QSTR(OV_QSTR_erase_filesystem), OV_ROM_PTR(&storage_erase_filesystem_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable_usb_drive), OV_ROM_PTR(&storage_disable_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable_usb_drive), OV_ROM_PTR(&storage_enable_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_VfsFat), OV_ROM_PTR(&ov_type_vfs_fat)},
};
constinit const ov_obj_dict_t storage_module_globals = ov_rom_dict(storage_module_globals_table);

}  // namespace

constinit const ov_obj_module_t storage_module = {{&ov_type_module},
                                                  const_cast<ov_obj_dict_t *>(&storage_module_globals)};

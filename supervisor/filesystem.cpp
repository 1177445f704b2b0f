// The internal drive (see filesystem.h).
#include "supervisor/filesystem.h"

#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/fat/fat_diskio.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/ovstate.h"
#include "supervisor/flash.h"

namespace {

// Keeps the internal drive's FAT volume and its root mount in static records and brings them up in
// filesystem_init. That call binds the volume to the flash block device, mounts it, formats it
// through make_drive when allowed, and then makes it the sole entry of the interpreter's mount
// table and the current mount. drive_present becomes true only at the end of that path and decides
// whether filesystem_lumaro hands the volume out. filesystem_for_path maps a path to its FAT
// volume, and remount_notice carries one pending notice from filesystem_note_remount to whoever
// takes it.
fs_user_mount_t _lumaro_usermount;
ov_vfs_mount_t _lumaro_vfs;
bool drive_present;
bool remount_notice;

// An empty file; whether it could be made does not matter.
void make_empty_file(FATFS *fs, const char *path) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        (void)f_close(&fp);
    }
}

bool make_drive(FATFS *fs) {
    // Static, so that a whole sector of scratch space does not land on the stack.
    alignas(4) static uint8_t work[FF_SECTOR_SIZE];
    if (f_mkfs(fs, FM_ANY, 0, work, sizeof work) != FR_OK) {
        return false;
    }
    filesystem_flush();
    // A missing label or directory fails the whole format, whereas the files below are best
    // effort.
    if (f_setlabel(fs, "LUMARO") != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    // Hosts that index or keep trash leave these alone when they exist.
    make_empty_file(fs, "/.fseventsd/no_log");
    make_empty_file(fs, "/.metadata_never_index");
    make_empty_file(fs, "/.Trashes");
    make_empty_file(fs, "/.Trash-1000");
    make_empty_file(fs, "/settings.toml");
    FIL fp;
    if (f_open(fs, &fp, "/code.py", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static constexpr char hello[] = "print(\"Hello World!\")\n";
        // Leaves out the terminating NUL, which must not end up in the file: 21 characters and the
        // newline.
        static_assert(sizeof hello - 1 == 22);
        unsigned written;
        (void)f_write(&fp, hello, sizeof hello - 1, &written);
        (void)f_close(&fp);
    }
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    filesystem_flush();
    return true;
}

}  // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_lumaro_usermount;
    // Must come before supervisor_flash_init_vfs, which only ORs bits in. It also drops the writer
    // flags, so those have to be set after this call.
    vfs->blockdev.flags = 0;
    supervisor_flash_init_vfs(vfs);
    drive_present = false;
    FATFS *fs = &vfs->fatfs;
    FRESULT res = f_mount(fs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    // Any other mount error is not taken for a blank drive: without force_create the contents are
    // left untouched.
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if (res != FR_OK || force_create) {
        if (!make_drive(fs)) {
            return false;
        }
    }
    _lumaro_vfs.str = "/";
    // Length 1 is how filesystem_for_path recognises the root mount.
    _lumaro_vfs.len = 1;
    _lumaro_vfs.obj = OV_OBJ_FROM_PTR(vfs);
    _lumaro_vfs.next = nullptr;
    OV_STATE_VM(vfs_mount_table) = &_lumaro_vfs;
    OV_STATE_VM(vfs_cur) = &_lumaro_vfs;
    drive_present = true;
    return true;
}

void filesystem_flush() {
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

bool filesystem_present() { return drive_present; }

fs_user_mount_t *filesystem_lumaro() { return drive_present ? &_lumaro_usermount : nullptr; }

fs_user_mount_t *filesystem_for_path(const char *path, const char **rest) {
    const char *inner;
    ov_vfs_mount_t *vfs = ov_vfs_lookup_path(path, &inner);
    *rest = "";
    if (vfs == OV_VFS_NONE) {
        return nullptr;
    }
    // A null result stands for the tree root itself, so rest stays "". Otherwise rest starts after
    // the mount point: "/code.py" on the root mount gives "code.py", while "/sd/a" on a mount of
    // length 3 gives "/a", slash included.
    if (vfs == nullptr) {
        // The tree root belongs to whatever is mounted at "/".
        for (vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr && vfs->len != 1; vfs = vfs->next) {
        }
        if (vfs == nullptr) {
            return nullptr;
        }
    } else {
        *rest = path + (vfs->len == 1 ? 1 : vfs->len);
    }
    // Other kinds of object can be mounted too, and the cast below is valid only for a FAT volume.
    if (!ov_obj_is_type(vfs->obj, &ov_type_vfs_fat)) {
        return nullptr;
    }
    return ov_obj_to_ptr<fs_user_mount_t>(vfs->obj);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_lumaro_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_lumaro_usermount, concurrent_write_protection);
}

void filesystem_note_remount(fs_user_mount_t *vfs) {
    if (vfs == &_lumaro_usermount) {
        remount_notice = true;
    }
}

bool filesystem_take_remount_notice() {
    // Reading clears the notice, so several remounts before one take are reported once.
    bool notice = remount_notice;
    remount_notice = false;
    return notice;
}

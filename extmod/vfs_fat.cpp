// VfsFat: a FAT volume as a mountable Python object. The methods are the
// file-system protocol the mount table calls by name; paths arrive already
// stripped of their mount prefix.
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"

// ---- errors -----------------------------------------------------------------------

int ov_vfs_fat_errno(int fresult) {
    static constinit const uint8_t table[] = {
        0,          // FR_OK
        OV_EIO,     // FR_DISK_ERR
        OV_EIO,     // FR_INT_ERR
        OV_EBUSY,   // FR_NOT_READY
        OV_ENOENT,  // FR_NO_FILE
        OV_ENOENT,  // FR_NO_PATH
        OV_EINVAL,  // FR_INVALID_NAME
        OV_EACCES,  // FR_DENIED
        OV_EEXIST,  // FR_EXIST
        OV_EINVAL,  // FR_INVALID_OBJECT
        OV_EROFS,   // FR_WRITE_PROTECTED
        OV_ENODEV,  // FR_INVALID_DRIVE
        OV_ENODEV,  // FR_NOT_ENABLED
        OV_ENODEV,  // FR_NO_FILESYSTEM
        OV_EIO,     // FR_MKFS_ABORTED
        OV_EIO,     // FR_TIMEOUT
        OV_EIO,     // FR_LOCKED
        OV_ENOMEM,  // FR_NOT_ENOUGH_CORE
        OV_EMFILE,  // FR_TOO_MANY_OPEN_FILES
        OV_EINVAL,  // FR_INVALID_PARAMETER
    };
    // The table is indexed by the driver's result code, so its order must follow the FRESULT
    // numbering: 4 (FR_NO_FILE) gives ENOENT. Codes outside the table, such as 20 or a negative
    // one, fall back to EIO.
    if (fresult < 0 || size_t(fresult) >= sizeof table) {
        return OV_EIO;
    }
    return table[fresult];
}

void ov_vfs_fat_raise(int fresult) { ov_raise_OSError(ov_vfs_fat_errno(fresult)); }

namespace {

fs_user_mount_t *volume(ov_obj_t self) { return ov_obj_to_ptr<fs_user_mount_t>(self); }

// Returns only on FR_OK; otherwise the matching OSError is raised, so the statements after a call
// to it can rely on success.
void check(FRESULT res) {
    if (res != FR_OK) {
        ov_vfs_fat_raise(res);
    }
}

// The methods that use this call it before they touch the driver, so a refused change leaves the
// volume as it was.
void check_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        ov_raise_OSError(OV_EROFS);
    }
}

const char *path_of(ov_obj_t path) { return ov_obj_str_get_str(path); }

ov_import_stat_t fat_import_stat(void *self, const char *path) {
    auto *vfs = static_cast<fs_user_mount_t *>(self);
    FILINFO fno;
    // Every driver error counts as a missing path here, a failed disk read included, so an import
    // search moves on to its next candidate instead of raising.
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_FILE;
}

constinit const ov_vfs_proto_t fat_vfs_proto = {
    .name = OV_QSTR_VfsFat,
    .import_stat = fat_import_stat,
};

// Seconds since 1970 of a FAT date and time.
uint64_t fat_seconds(uint16_t fdate, uint16_t ftime) {
    // A FAT date packs the years since 1980 in the top 7 bits, the month in the next 4 and the day
    // in the low 5. 0x2821 unpacks to 20, 1 and 1, which is 2000-01-01.
    int y = 1980 + (fdate >> 9);
    unsigned m = (fdate >> 5) & 15;
    unsigned d = fdate & 31;
    // An unset FAT date has month and day 0, which the day formula cannot take. Both are raised to
    // 1, so an all-zero date reads as 1980-01-01.
    if (m == 0) {
        m = 1;
    }
    if (d == 0) {
        d = 1;
    }
    // Days from civil (proleptic Gregorian).
    int yy = y - (m <= 2);
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last. An era is 400 such years, always 146097 days. For 2000-01-01, yy is 1999,
    // era 4 and yoe 399.
    int era = yy / 400;
    unsigned yoe = unsigned(yy - era * 400);
    // The day within the March-based year: March counts as month 0 and January as 10, and 153 days
    // per five months gives the month lengths. The -3 wraps in unsigned arithmetic and still lands
    // on the right month. January 1 gives (153 * 10 + 2) / 5 = 306.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-01-01, doe is 146037,
    // so days is 4 * 146097 + 146037 - 719468 = 10957, or 946684800 seconds.
    int64_t days = int64_t(era) * 146097 + int64_t(doe) - 719468;
    uint64_t secs = uint64_t(days) * 86400;
    // A FAT time holds hours in the top 5 bits, minutes in 6 and two-second units in the low 5, so
    // odd seconds cannot be represented. 12:34:56 is stored with 28 in the last field.
    return secs + (ftime >> 11) * 3600u + ((ftime >> 5) & 63) * 60u + (ftime & 31) * 2u;
}

// ---- construction --------------------------------------------------------------

// Adapter set-up from a device object: native devices are volumes of their
// own (the internal drive); here a Python object with block methods.
void blockdev_init(ov_vfs_blockdev_t *self, ov_obj_t bdev) {
    // readblocks is the one method required of every device. The maybe form leaves a null first
    // slot when a method is absent, and the adapter later tests for that.
    ov_load_method(bdev, OV_QSTR_readblocks, self->readblocks);
    ov_load_method_maybe(bdev, OV_QSTR_writeblocks, self->writeblocks);
    ov_load_method_maybe(bdev, OV_QSTR_ioctl, self->u.ioctl);
    // u.ioctl[0] has to be tested before u.old is filled, and the flag records which of the two
    // sets is in use. A device without ioctl must offer count, because the driver needs the
    // volume's size; sync stays optional.
    if (self->u.ioctl[0] != OV_OBJ_NULL) {
        self->flags |= OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        ov_load_method_maybe(bdev, OV_QSTR_sync, self->u.old.sync);
        ov_load_method(bdev, OV_QSTR_count, self->u.old.count);
    }
}

fs_user_mount_t *new_volume(ov_obj_t bdev) {
    fs_user_mount_t *vfs = ov_obj_malloc(fs_user_mount_t, &ov_type_vfs_fat);
    // The flags are assigned before blockdev_init runs, since that function only adds a bit to
    // them. block_size gets a starting value here and is replaced when the driver asks the device
    // for its sector size.
    vfs->blockdev.flags = OV_BLOCKDEV_FLAG_FREE_OBJ;
    vfs->blockdev.block_size = FF_SECTOR_SIZE;
    // Must be set before the first driver call on this volume, because the disk functions refuse a
    // null handle.
    vfs->fatfs.drv = vfs;
    blockdev_init(&vfs->blockdev, bdev);
    return vfs;
}

ov_obj_t vfs_fat_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = new_volume(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // A device without a file system still yields a volume object. The flag postpones the decision
    // to mount(), which either formats the device or raises. Other failures raise at once.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        ov_vfs_fat_raise(res);
    }
    return ov_obj_from_ptr(vfs);
}

// Formats through a temporary volume object that is not returned, so the caller makes a new VfsFat
// to use the result.
ov_obj_t vfs_fat_mkfs(ov_obj_t bdev) {
    fs_user_mount_t *vfs = new_volume(bdev);
    alignas(4) uint8_t work[FF_SECTOR_SIZE];
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work);
    // The driver aborts when the size of the device does not suit the requested FAT type, so a
    // device too big for the first form is tried again as FAT32. Other errors are not retried.
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, work, sizeof work);
    }
    check(res);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
// Wrapped as a static method, so mkfs receives the device as its only argument and works without
// an existing volume.
constinit const ov_obj_static_class_method_t vfs_fat_mkfs_obj = {{&ov_type_staticmethod},
                                                                 OV_ROM_PTR(&vfs_fat_mkfs_fun_obj)};

// ---- the protocol --------------------------------------------------------------

ov_obj_t vfs_fat_open(ov_obj_t self, ov_obj_t path, ov_obj_t mode) {
    return ov_vfs_fat_file_open(volume(self), path, mode);
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

}  // namespace

extern const ov_obj_type_t ov_type_vfs_fat_ilistdir_it;

namespace {

// State of one directory listing. A null dir.obj.fs means that no directory is open, and both the
// iteration and the finaliser rely on it.
struct ilistdir_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_iternext_fun_t finaliser;
    bool is_str;
    FF_DIR dir;
};

ov_obj_t ilistdir_it_iternext(ov_obj_t self_in) {
    auto *self = ov_obj_to_ptr<ilistdir_it_t>(self_in);
    // f_closedir clears this field, so asking again after the end keeps giving stop instead of
    // reading a closed directory.
    if (self->dir.obj.fs == nullptr) {
        return OV_OBJ_STOP_ITERATION;
    }
    for (;;) {
        FILINFO fno;
        FRESULT res = f_readdir(&self->dir, &fno);
        // The driver marks the end with an empty name. A read error ends the listing in the same
        // way, and the directory is closed at once instead of waiting for the collector.
        if (res != FR_OK || fno.fname[0] == 0) {
            (void)f_closedir(&self->dir);
            return OV_OBJ_STOP_ITERATION;
        }
        size_t len = strlen(fno.fname);
        // Each entry is a tuple of name, type, inode and size. FAT has no inode numbers, so the
        // third item is 0.
        ov_obj_t items[4] = {
            self->is_str ? ov_obj_new_str(fno.fname, len)
                         : ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(fno.fname), len),
            ov_obj_new_small_int((fno.fattrib & AM_DIR) ? OV_S_IFDIR : OV_S_IFREG),
            ov_obj_new_small_int(0),
            ov_obj_new_int_from_uint(ov_uint_t(fno.fsize)),
        };
        return ov_obj_new_tuple(4, items);
    }
}

// Covers a listing dropped before its end, for instance by a break in a for loop. After a complete
// listing the field is already null and nothing is done.
ov_obj_t ilistdir_it_del(ov_obj_t self_in) {
    auto *self = ov_obj_to_ptr<ilistdir_it_t>(self_in);
    if (self->dir.obj.fs != nullptr) {
        (void)f_closedir(&self->dir);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(ilistdir_it_del_obj, ilistdir_it_del);

constinit const ov_rom_map_elem_t ilistdir_it_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&ilistdir_it_del_obj)},
};
constinit const ov_obj_dict_t ilistdir_it_locals_dict = ov_rom_dict(ilistdir_it_locals_dict_table);

}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat_ilistdir_it, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(ilistdir_it_iternext),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&ilistdir_it_locals_dict)));

namespace {

ov_obj_t vfs_fat_ilistdir(size_t n_args, const ov_obj_t *args) {
    fs_user_mount_t *vfs = volume(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        // The type of the path decides the type of the names: a bytes argument gives bytes names,
        // a str or no argument gives str names.
        if (ov_obj_get_type(args[1]) == &ov_type_bytes) {
            is_str = false;
        }
        size_t len;
        path = reinterpret_cast<const char *>(ov_obj_str_get_data(args[1], &len));
    }
    auto *it = ov_obj_malloc_with_finaliser(ilistdir_it_t, &ov_type_vfs_fat_ilistdir_it);
    it->iternext = ilistdir_it_iternext;
    it->finaliser = ilistdir_it_del;
    it->is_str = is_str;
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    if (res != FR_OK) {
        // The iterator already has a finaliser at this point, so the field is cleared before
        // raising; otherwise the collector would close a directory that never opened.
        it->dir.obj.fs = nullptr;
        ov_vfs_fat_raise(res);
    }
    return ov_obj_from_ptr(it);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

ov_obj_t vfs_fat_mkdir(ov_obj_t self, ov_obj_t path) {
    fs_user_mount_t *vfs = volume(self);
    check_writable(vfs);
    check(f_mkdir(&vfs->fatfs, path_of(path)));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// Shared by remove and rmdir. f_unlink deletes files and empty directories alike, so the kind is
// checked first: remove on a directory gives EISDIR, rmdir on a file ENOTDIR. A directory with
// entries in it is refused by the driver as FR_DENIED, which becomes EACCES.
ov_obj_t remove_common(ov_obj_t self, ov_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = volume(self);
    check_writable(vfs);
    const char *path = path_of(path_in);
    FILINFO fno;
    check(f_stat(&vfs->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        ov_raise_OSError(is_dir ? OV_EISDIR : OV_ENOTDIR);
    }
    check(f_unlink(&vfs->fatfs, path));
    return ov_const_none;
}

ov_obj_t vfs_fat_remove(ov_obj_t self, ov_obj_t path) { return remove_common(self, path, false); }
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

ov_obj_t vfs_fat_rmdir(ov_obj_t self, ov_obj_t path) { return remove_common(self, path, true); }
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

// The driver refuses to rename onto an existing name, so a target file is removed and the rename
// tried once more. If the target is a directory, the removal raises EISDIR and the source keeps
// its old name.
ov_obj_t vfs_fat_rename(ov_obj_t self, ov_obj_t old_in, ov_obj_t new_in) {
    fs_user_mount_t *vfs = volume(self);
    check_writable(vfs);
    const char *old_path = path_of(old_in);
    const char *new_path = path_of(new_in);
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // An existing target is replaced when it is a file.
        vfs_fat_remove(self, new_in);
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    check(res);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

ov_obj_t vfs_fat_chdir(ov_obj_t self, ov_obj_t path) {
    check(f_chdir(&volume(self)->fatfs, path_of(path)));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

ov_obj_t vfs_fat_getcwd(ov_obj_t self) {
    char buf[97];
    // The path and its terminator must fit in 97 bytes. The driver reports a longer one as
    // FR_NOT_ENOUGH_CORE, which reaches Python as ENOMEM.
    check(f_getcwd(&volume(self)->fatfs, buf, sizeof buf));
    return ov_obj_new_str_from_cstr(buf);
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

ov_obj_t vfs_fat_stat(ov_obj_t self, ov_obj_t path_in) {
    fs_user_mount_t *vfs = volume(self);
    const char *path = path_of(path_in);
    FILINFO fno;
    if (path[0] == 0 || (path[0] == '/' && path[1] == 0)) {
        // The volume's root has no directory entry to ask.
        fno.fsize = 0;
        fno.fdate = 0x2821;  // 2000-01-01
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&vfs->fatfs, path, &fno);
        if (res != FR_OK) {
            // Raising needs an exception object, which cannot be allocated while the heap is
            // locked. A failed lookup is then answered with None, so callers working under the
            // lock must test for it.
            if (gc_is_locked()) {
                return ov_const_none;
            }
            ov_vfs_fat_raise(res);
        }
    }
    ov_obj_t t = ov_obj_new_int_from_ull(fat_seconds(fno.fdate, fno.ftime));
    // The order is that of os.stat: mode, inode, device, links, uid, gid, size, then access,
    // modification and change time. Values FAT does not keep are 0, and the one stored time fills
    // all three time items.
    ov_obj_t items[10] = {
        ov_obj_new_small_int((fno.fattrib & AM_DIR) ? OV_S_IFDIR : OV_S_IFREG),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_int_from_uint(ov_uint_t(fno.fsize)),
        t,
        t,
        t,
    };
    return ov_obj_new_tuple(10, items);
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// The path is ignored because the figures describe the whole volume.
ov_obj_t vfs_fat_statvfs(ov_obj_t self, ov_obj_t path) {
    (void)path;
    fs_user_mount_t *vfs = volume(self);
    uint32_t nclst;
    check(f_getfree(&vfs->fatfs, &nclst));
    ov_obj_t bsize = ov_obj_new_int_from_uint(ov_uint_t(vfs->fatfs.csize) * FF_SECTOR_SIZE);
    ov_obj_t free_clusters = ov_obj_new_int_from_uint(nclst);
    // The order is that of os.statvfs, with block counts in clusters. The first two FAT entries
    // are reserved and stand for no cluster, hence the - 2: n_fatent 1002 means 1000 clusters. The
    // block size is the cluster size in bytes, so 8 sectors of 512 give 4096.
    ov_obj_t items[10] = {
        bsize,
        bsize,
        ov_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2),
        free_clusters,
        free_clusters,
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(0),
        ov_obj_new_small_int(FF_MAX_LFN),
    };
    return ov_obj_new_tuple(10, items);
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

ov_obj_t vfs_fat_mount(ov_obj_t self, ov_obj_t readonly, ov_obj_t mkfs) {
    fs_user_mount_t *vfs = volume(self);
    // Only one side may write: a mount that is read-only for Python hands write access to USB, and
    // a writable one takes it away.
    filesystem_set_writable_by_usb(vfs, ov_obj_is_true(readonly));
    // The flag was left by the constructor when it found nothing to mount. Without permission to
    // format, this raises ENODEV.
    if (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!ov_obj_is_true(mkfs)) {
            ov_vfs_fat_raise(FR_NO_FILESYSTEM);
        }
        alignas(4) uint8_t work[FF_SECTOR_SIZE];
        check(f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work));
    }
    // Reached only if the volume had a file system or formatting succeeded, since a failed format
    // raises above and keeps the flag for a later attempt.
    vfs->blockdev.flags &= uint16_t(~OV_BLOCKDEV_FLAG_NO_FILESYSTEM);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Present because the mount table calls it by name. No driver state is released, so the object can
// be mounted again.
ov_obj_t vfs_fat_umount(ov_obj_t self) {
    (void)self;
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

ov_obj_t vfs_fat_utime(ov_obj_t self, ov_obj_t path, ov_obj_t times) {
    fs_user_mount_t *vfs = volume(self);
    if (!ov_obj_is_type(times, &ov_type_tuple)) {
        ov_raise_TypeError(OV_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(times, &len, &items);
    if (len != 2) {
        ov_raise_ValueError(OV_ERROR_TEXT("times must be a 2-tuple"));
    }
    // One stamp is stored, taken from the first item. The second is converted only so that a value
    // that is not an integer raises.
    uint32_t stamp = filesystem_fat_time(uint64_t(ov_obj_get_int(items[0])));
    (void)ov_obj_get_int(items[1]);
    FILINFO fno;
    // The packed stamp carries the FAT date in its upper 16 bits and the FAT time in its lower 16.
    fno.fdate = uint16_t(stamp >> 16);
    fno.ftime = uint16_t(stamp);
    check(f_utime(&vfs->fatfs, path_of(path), &fno));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

ov_obj_t vfs_fat_get_readonly(ov_obj_t self) { return ov_obj_new_bool(!filesystem_is_writable_by_python(volume(self))); }
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);
// The setter and deleter are None, so the attribute can only be read; write access is changed by
// mounting again.
constinit const ov_obj_property_t vfs_fat_readonly_obj = {
    {&ov_type_property}, {OV_ROM_PTR(&vfs_fat_get_readonly_obj), ov_const_none, ov_const_none}};

ov_obj_t vfs_fat_get_label(ov_obj_t self) {
    char buf[FF_LABEL_BYTES];
    check(f_getlabel(&volume(self)->fatfs, buf, nullptr));
    return ov_obj_new_str_from_cstr(buf);
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

ov_obj_t vfs_fat_set_label(ov_obj_t self, ov_obj_t label) {
    fs_user_mount_t *vfs = volume(self);
    check_writable(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, ov_obj_str_get_str(label));
    // Protection reported by the driver itself gets a worded message, while the check above raises
    // plain EROFS. Other errors, such as an invalid label, go through the errno table.
    if (res == FR_WRITE_PROTECTED) {
        ov_raise_msg(&ov_type_OSError, OV_ERROR_TEXT("Read-only filesystem"));
    }
    check(res);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);
constinit const ov_obj_property_t vfs_fat_label_obj = {
    {&ov_type_property},
    {OV_ROM_PTR(&vfs_fat_get_label_obj), OV_ROM_PTR(&vfs_fat_set_label_obj), ov_const_none}};

constinit const ov_rom_map_elem_t vfs_fat_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_mkfs), OV_ROM_PTR(&vfs_fat_mkfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&vfs_fat_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_ilistdir), OV_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&vfs_fat_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&vfs_fat_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&vfs_fat_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&vfs_fat_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&vfs_fat_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&vfs_fat_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&vfs_fat_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&vfs_fat_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&vfs_fat_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&vfs_fat_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&vfs_fat_utime_obj)},
    {OV_ROM_QSTR(OV_QSTR_readonly), OV_ROM_PTR(&vfs_fat_readonly_obj)},
    {OV_ROM_QSTR(OV_QSTR_label), OV_ROM_PTR(&vfs_fat_label_obj)},
};
constinit const ov_obj_dict_t vfs_fat_locals_dict = ov_rom_dict(vfs_fat_locals_dict_table);

}  // namespace

// The accessor flag makes attribute access honour the property objects in the table, so that
// readonly and label run their functions.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_vfs_fat, OV_QSTR_VfsFat, OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, ov_slot_make_new(vfs_fat_make_new),
                         ov_slot_protocol(&fat_vfs_proto),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&vfs_fat_locals_dict)));

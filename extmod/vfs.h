// extmod/vfs.h: the mount table's records and the block-device adapter.
// A mount binds a path prefix to a file-system object. A FAT volume reads and
// writes its device through the adapter below, which holds either C
// functions (a native device such as the internal flash) or the bound
// methods of a Python object. This header carries the native part; the
// Python-facing file-system protocol builds on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

struct ov_vfs_mount_t {
    const char *str;  // absolute mount path ("/" for the root mount)
    size_t len;
    ov_obj_t obj;     // the file-system object
    ov_vfs_mount_t *next;
};

enum : uint16_t {
    OV_BLOCKDEV_FLAG_NATIVE = 0x0001,
    OV_BLOCKDEV_FLAG_FREE_OBJ = 0x0002,
    OV_BLOCKDEV_FLAG_HAVE_IOCTL = 0x0004,
    OV_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x0008,
    OV_BLOCKDEV_FLAG_USB_WRITABLE = 0x0010,
    OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x0020,
    OV_BLOCKDEV_FLAG_LOCKED = 0x0040,
    OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x0080,
};

enum : uint8_t {
    OV_BLOCKDEV_IOCTL_INIT = 1,
    OV_BLOCKDEV_IOCTL_DEINIT = 2,
    OV_BLOCKDEV_IOCTL_SYNC = 3,
    OV_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    OV_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    OV_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

// The C functions of a native device: slot 1 of each triple holds the
// device, slot 2 the function. Reads and writes return 0 on success; ioctl
// returns true with a value in *out, false for a command it does not handle.
typedef int (*ov_vfs_blockdev_read_fn_t)(ov_obj_t self, uint8_t *dest, uint32_t block, uint32_t num);
typedef int (*ov_vfs_blockdev_write_fn_t)(ov_obj_t self, const uint8_t *src, uint32_t block, uint32_t num);
typedef bool (*ov_vfs_blockdev_ioctl_fn_t)(ov_obj_t self, uint32_t cmd, uint32_t arg, ov_int_t *out);

struct ov_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    ov_obj_t readblocks[5];
    ov_obj_t writeblocks[5];  // slot 0 null: a read-only device
    union {
        ov_obj_t ioctl[4];
        struct {
            ov_obj_t sync[2];
            ov_obj_t count[2];
        } old;
    } u;
};

// A C function kept in a slot. Function addresses fit the value word on the
// 32-bit targets; the collector takes such a word for a small integer or a
// pointer outside its heap, either of which it leaves alone.
template <class Fn>
inline ov_obj_t ov_vfs_fn_word(Fn fn) {
    static_assert(sizeof(Fn) == sizeof(uint32_t));
    return ov_obj_from_word(uint32_t(reinterpret_cast<uintptr_t>(fn)));
}
template <class Fn>
inline Fn ov_vfs_word_fn(ov_obj_t w) {
    return reinterpret_cast<Fn>(uintptr_t(ov_obj_word(w)));
}

// Read or write num blocks from block_num: 0, or a negative errno.
[[nodiscard]] int ov_vfs_blockdev_read(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
[[nodiscard]] int ov_vfs_blockdev_write(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// An ioctl command: the device's answer (a small integer) or None.
ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// ---- the Python-facing layer (vfs.cpp, vfs_fat.cpp, vfs_fat_file.cpp) ---------

struct fs_user_mount_t;
enum ov_import_stat_t : uint8_t;

// "No mount matches": lookups return it where null means the root of the tree.
inline ov_vfs_mount_t *const OV_VFS_NONE = reinterpret_cast<ov_vfs_mount_t *>(uintptr_t(1));

// Mode bits of stat and ilistdir.
inline constexpr ov_int_t OV_S_IFDIR = 0x4000;
inline constexpr ov_int_t OV_S_IFREG = 0x8000;

// The protocol record a file-system type may offer (its name field is
// OV_QSTR_VfsFat): the import stat without a Python call.
struct ov_vfs_proto_t {
    uint16_t name;
    ov_import_stat_t (*import_stat)(void *self, const char *path);
};

// Resolve a path to its mount; *path_out is the path inside the mount. Null
// for the root of the tree itself, OV_VFS_NONE when nothing matches.
ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out);
// Call the named method of the mount's object; OV_VFS_NONE raises ENODEV and
// null (the root of the tree) EPERM.
ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ov_obj_t *args);
ov_import_stat_t ov_vfs_import_stat(const char *path);
// Remove the mount whose path text equals mnt (a str) or whose object is
// mnt; EINVAL when none. Calls the object's umount().
void ov_vfs_umount(ov_obj_t mnt);
// Remove this record from the mount table (clearing vfs_cur if it pointed to
// it) and call its object's umount(). False, with nothing done, when the
// record is not in the table.
bool ov_vfs_umount_mount(ov_vfs_mount_t *vfs);
// The end of an interpreter run: unmount every mount whose record lives on
// the collected heap (made by Python), rescanning from the head after each;
// the supervisor's own mounts stay, and the last of them becomes the current
// mount (null when none is left). An umount() that raises is ignored: its
// record is gone all the same. Runs while the heap is still alive.
void ov_vfs_umount_heap_mounts();

// The builtin open(file, mode="r", buffering=-1, encoding=None).
ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);

// ---- FAT volumes and their files -----------------------------------------------

extern const ov_obj_type_t ov_type_vfs_fat;
extern const ov_obj_type_t ov_type_vfs_fat_fileio;
extern const ov_obj_type_t ov_type_vfs_fat_textio;

// Raise the OSError of a FAT driver result (not FR_OK).
[[noreturn]] void ov_vfs_fat_raise(int fresult);
// The errno of a FAT driver result.
int ov_vfs_fat_errno(int fresult);
// open(path, mode) of a volume: the file object.
ov_obj_t ov_vfs_fat_file_open(fs_user_mount_t *vfs, ov_obj_t path, ov_obj_t mode);

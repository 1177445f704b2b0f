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

// tests/storage/image_disk.h: a FAT volume over a disk image in memory, for
// the unit tests, the host tool and the fuzzer. The image is a native block
// device (the same adapter path as the internal drive) with counters and an
// optional failure after a number of writes. A disk may be larger than its
// data: sectors past `stored` read as zeros and writes to them are dropped,
// so that a fuzz input holding only the start of a big volume still has the
// volume's size.
#pragma once

#include <cstdint>
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"

struct image_disk_t {
    fs_user_mount_t vfs;  // first: the device object is the volume
    uint8_t *data;
    uint32_t sectors;  // the disk's size
    uint32_t stored;   // sectors backed by data
    uint32_t reads;
    uint32_t writes;
    int32_t writes_left;  // negative: no limit; at 0 every write fails
    bool out_of_range;    // a transfer asked for sectors beyond the image
};

inline image_disk_t *image_disk_of(ov_obj_t self) { return static_cast<image_disk_t *>(OV_OBJ_TO_PTR(self)); }

inline int image_disk_read(ov_obj_t self, uint8_t *dest, uint32_t block, uint32_t num) {
    image_disk_t *d = image_disk_of(self);
    if (block > d->sectors || num > d->sectors - block) {
        d->out_of_range = true;
        return 1;
    }
    for (uint32_t i = 0; i < num; ++i) {
        if (block + i < d->stored) {
            std::memcpy(dest + size_t(i) * 512, d->data + size_t(block + i) * 512, 512);
        } else {
            std::memset(dest + size_t(i) * 512, 0, 512);
        }
    }
    d->reads += num;
    return 0;
}

inline int image_disk_write(ov_obj_t self, const uint8_t *src, uint32_t block, uint32_t num) {
    image_disk_t *d = image_disk_of(self);
    if (block > d->sectors || num > d->sectors - block) {
        d->out_of_range = true;
        return 1;
    }
    if (d->writes_left == 0) {
        return 1;
    }
    if (d->writes_left > 0) {
        --d->writes_left;
    }
    for (uint32_t i = 0; i < num && block + i < d->stored; ++i) {
        std::memcpy(d->data + size_t(block + i) * 512, src + size_t(i) * 512, 512);
    }
    d->writes += num;
    return 0;
}

inline bool image_disk_ioctl(ov_obj_t self, uint32_t cmd, uint32_t arg, ov_int_t *out) {
    (void)arg;
    image_disk_t *d = image_disk_of(self);
    *out = 0;
    switch (cmd) {
        case OV_BLOCKDEV_IOCTL_INIT:
        case OV_BLOCKDEV_IOCTL_DEINIT:
        case OV_BLOCKDEV_IOCTL_SYNC:
            return true;
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = ov_int_t(d->sectors);
            return true;
        case OV_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
    }
}

// Set d up over data (sectors * 512 bytes; a disk of disk_sectors when
// that is larger); part as in FATFS::part.
inline void image_disk_init(image_disk_t *d, uint8_t *data, uint32_t sectors, uint8_t part = 0, uint32_t disk_sectors = 0) {
    std::memset(d, 0, sizeof *d);
    d->data = data;
    d->stored = sectors;
    d->sectors = disk_sectors > sectors ? disk_sectors : sectors;
    d->writes_left = -1;
    ov_vfs_blockdev_t *b = &d->vfs.blockdev;
    b->flags = OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    b->block_size = 512;
    ov_obj_t self = OV_OBJ_FROM_PTR(d);
    b->readblocks[0] = ov_const_none;
    b->readblocks[1] = self;
    b->readblocks[2] = ov_vfs_fn_word(&image_disk_read);
    b->writeblocks[0] = ov_const_none;
    b->writeblocks[1] = self;
    b->writeblocks[2] = ov_vfs_fn_word(&image_disk_write);
    b->u.ioctl[0] = ov_const_none;
    b->u.ioctl[1] = self;
    b->u.ioctl[2] = ov_vfs_fn_word(&image_disk_ioctl);
    d->vfs.fatfs.drv = &d->vfs;
    d->vfs.fatfs.part = part;
}

inline FATFS *image_disk_fs(image_disk_t *d) { return &d->vfs.fatfs; }

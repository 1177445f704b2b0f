// extmod/vfs_fat.h: a FAT volume object (Python type VfsFat): the FAT
// driver's state over a block device. The driver's disk handle (fatfs.drv)
// points back to the volume, so the disk glue finds the adapter from it.
#pragma once

#include <cstdint>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"

struct fs_user_mount_t {
    ov_obj_base_t base;
    ov_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;
};

// The FAT driver's disk glue: its handle is the volume, whose block-device
// adapter does the work. Writability for Python decides the protect status.
#include "extmod/fat/fat_diskio.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "supervisor/filesystem.h"

namespace {

// Translates the driver's sector reads, writes and control commands into block-device calls and
// turns their answers into disk status codes. Each entry point first recovers the volume from the
// handle and rejects a null one. The control path also feeds state back: the sector size learned
// there is stored in the adapter, where later Python transfers use it to size their buffers.
fs_user_mount_t *volume(void *drv) { return static_cast<fs_user_mount_t *>(drv); }

// The integer a device answered, or fallback for None.
ov_int_t answer(ov_obj_t v, ov_int_t fallback) { return ov_obj_is_small_int(v) ? ov_obj_small_int_value(v) : fallback; }

}  // namespace

DRESULT disk_read(void *drv, uint8_t *buff, LBA_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    // The driver learns only that the read failed; the device's errno is dropped.
    return ov_vfs_blockdev_read(&vfs->blockdev, sector, count, buff) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const uint8_t *buff, LBA_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    int ret = ov_vfs_blockdev_write(&vfs->blockdev, sector, count, buff);
    // Kept apart from other failures so that a device without a write method shows up as
    // write-protected, not as broken.
    if (ret == -OV_EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buff) {
    fs_user_mount_t *vfs = volume(drv);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    switch (cmd) {
        case CTRL_SYNC:
            ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_SYNC, 0);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            ov_obj_t r = ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            // There is no sensible default for the size of a device, so None is an error here,
            // unlike for the sector size.
            if (!ov_obj_is_small_int(r)) {
                return RES_ERROR;
            }
            *static_cast<LBA_t *>(buff) = LBA_t(ov_obj_small_int_value(r));
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            ov_int_t size = answer(ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0), 512);
            *static_cast<uint16_t *>(buff) = uint16_t(size);
            // The adapter must use the same size as the driver. If the device answers None both
            // take 512, and a 3-sector transfer then spans 1536 bytes.
            vfs->blockdev.block_size = size_t(size);
            return RES_OK;
        }
        // The erase block size in sectors; 1 tells the driver that no special alignment is needed.
        case GET_BLOCK_SIZE:
            *static_cast<uint32_t *>(buff) = 1;
            return RES_OK;
        case IOCTL_INIT:
        case IOCTL_STATUS: {
            DSTATUS stat = 0;
            // Only IOCTL_INIT asks the device, where None or 0 means ready. The outcome goes into
            // buff, so RES_OK is returned even for a device that is not ready.
            if (cmd == IOCTL_INIT && answer(ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_INIT, 0), 0) != 0) {
                stat = STA_NOINIT;
            } else if (!filesystem_is_writable_by_python(vfs)) {
                stat = STA_PROTECT;
            }
            *static_cast<DSTATUS *>(buff) = stat;
            return RES_OK;
        }
        default:
            return RES_PARERR;
    }
}

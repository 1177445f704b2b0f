// The block-device adapter (see vfs.h). Native devices are called directly.
// Python devices (readblocks / writeblocks / ioctl methods) are called
// through the runtime by the Python-facing VFS layer; until that layer is
// built this adapter reports them as failing devices.
#include "extmod/vfs.h"

#include "py/builtin.h"

int ov_vfs_blockdev_read(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_read_fn_t>(self->readblocks[2]);
        return fn(self->readblocks[1], buf, uint32_t(block_num), uint32_t(num_blocks)) == 0 ? 0 : -OV_EIO;
    }
    return -OV_EIO;
}

int ov_vfs_blockdev_write(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == OV_OBJ_NULL) {
        return -OV_EROFS;
    }
    if (self->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_write_fn_t>(self->writeblocks[2]);
        return fn(self->writeblocks[1], buf, uint32_t(block_num), uint32_t(num_blocks)) == 0 ? 0 : -OV_EIO;
    }
    return -OV_EIO;
}

ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if ((self->flags & OV_BLOCKDEV_FLAG_HAVE_IOCTL) && (self->flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_ioctl_fn_t>(self->u.ioctl[2]);
        ov_int_t out = 0;
        if (fn(self->u.ioctl[1], uint32_t(cmd), uint32_t(arg), &out)) {
            return ov_obj_new_small_int(out);
        }
    }
    return ov_const_none;
}

// The block-device adapter (see vfs.h). Native devices are called directly;
// Python devices (readblocks / writeblocks / ioctl methods) are called with a
// bytearray view over the FAT driver's buffer, so nothing is copied.
#include "extmod/vfs.h"

#include "py/builtin.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// None or True: success; False: EIO; an int <= 0 as it is; above 0: EINVAL.
int python_result(ov_obj_t ret) {
    if (ret == ov_const_none || ret == ov_const_true) {
        return 0;
    }
    if (ret == ov_const_false) {
        return -OV_EIO;
    }
    ov_int_t i = ov_obj_get_int(ret);
    return i > 0 ? -OV_EINVAL : int(i);
}

// The method array has four slots: 0 and 1 keep the bound method, while 2 and 3 are refilled with
// the block number and the buffer view at each call. The view spans num_blocks * block_size bytes,
// so block_size must be right beforehand: 2 blocks of 512 give 1024. An exception raised by the
// Python method is not caught here.
int python_transfer(ov_vfs_blockdev_t *self, ov_obj_t *meth, size_t block_num, size_t num_blocks, void *buf) {
    meth[2] = ov_obj_new_int_from_uint(ov_uint_t(block_num));
    meth[3] = ov_obj_new_bytearray_by_ref(num_blocks * self->block_size, buf);
    return python_result(ov_call_method_n_kw(2, 0, meth));
}

}  // namespace

int ov_vfs_blockdev_read(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        // In a native device slot 2 holds the function and slot 1 the word passed as its first
        // argument, so the flag must be tested before slot 2 is used either way. Any nonzero
        // answer becomes EIO.
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_read_fn_t>(self->readblocks[2]);
        return fn(self->readblocks[1], buf, uint32_t(block_num), uint32_t(num_blocks)) == 0 ? 0 : -OV_EIO;
    }
    return python_transfer(self, self->readblocks, block_num, num_blocks, buf);
}

int ov_vfs_blockdev_write(ov_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    // Tested ahead of the native branch, so a device of either kind without a write method reports
    // a read-only file system.
    if (self->writeblocks[0] == OV_OBJ_NULL) {
        return -OV_EROFS;
    }
    if (self->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_write_fn_t>(self->writeblocks[2]);
        return fn(self->writeblocks[1], buf, uint32_t(block_num), uint32_t(num_blocks)) == 0 ? 0 : -OV_EIO;
    }
    return python_transfer(self, self->writeblocks, block_num, num_blocks, const_cast<uint8_t *>(buf));
}

ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if ((self->flags & OV_BLOCKDEV_FLAG_HAVE_IOCTL) && (self->flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        auto fn = ov_vfs_word_fn<ov_vfs_blockdev_ioctl_fn_t>(self->u.ioctl[2]);
        ov_int_t out = 0;
        if (fn(self->u.ioctl[1], uint32_t(cmd), uint32_t(arg), &out)) {
            return ov_obj_new_small_int(out);
        }
        return ov_const_none;
    }
    if (self->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        return ov_const_none;
    }
    if (self->flags & OV_BLOCKDEV_FLAG_HAVE_IOCTL) {
        // The call is built in a local array, which leaves the stored method pair untouched.
        ov_obj_t call[4] = {self->u.ioctl[0], self->u.ioctl[1], ov_obj_new_small_int(ov_int_t(cmd)),
                            ov_obj_new_small_int(ov_int_t(arg))};
        return ov_call_method_n_kw(2, 0, call);
    }
    // Without an ioctl method only sync and count can be asked. The result of sync is dropped, and
    // other commands, such as the block size, get None, so the caller has to choose a default.
    if (cmd == OV_BLOCKDEV_IOCTL_SYNC && self->u.old.sync[0] != OV_OBJ_NULL) {
        ov_obj_t call[2] = {self->u.old.sync[0], self->u.old.sync[1]};
        ov_call_method_n_kw(0, 0, call);
    } else if (cmd == OV_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        ov_obj_t call[2] = {self->u.old.count[0], self->u.old.count[1]};
        return ov_call_method_n_kw(0, 0, call);
    }
    return ov_const_none;
}

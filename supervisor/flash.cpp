// The internal flash drive as a block device (see flash.h).
#include "supervisor/flash.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/ovhal.h"

namespace {

// Presents the last pages of the internal flash as a block device with a made-up boot record in
// front. supervisor_flash_init_vfs stores the flash_* functions in the volume; these shift block
// numbers down by one and pass the work to the supervisor_flash_* functions, which turn blocks
// into flash addresses. Writes go page by page through the shared page_buffer. The first write
// after a flush sets filesystem_dirty and starts the supervisor tick, and supervisor_flash_flush
// ends both.
constexpr uint32_t BLOCK_COUNT = LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE / FILESYSTEM_BLOCK_SIZE;
constexpr uint32_t FLASH_END = LUMARO_FLASH_BASE_ADDR + LUMARO_FLASH_PAGE_SIZE * LUMARO_FLASH_PAGE_COUNT;

// Shared by all writes and holding the only copy of a page between erase and program, so one write
// must finish before another starts.
uint8_t page_buffer[LUMARO_FLASH_PAGE_SIZE];
bool filesystem_dirty;

// The synthetic master boot record: one partition over the whole drive.
void build_mbr(uint8_t *dest) {
    std::memset(dest, 0, FILESYSTEM_BLOCK_SIZE);
    // The first of the four partition entries; the zero fill leaves the other three empty.
    uint8_t *pte = dest + 446;
    pte[0] = 0x00;
    // The cylinder/head/sector fields are only filled with 0xFF; the position is given by the
    // block numbers below.
    pte[1] = pte[2] = pte[3] = 0xFF;
    pte[4] = 0x06;
    pte[5] = pte[6] = pte[7] = 0xFF;
    uint32_t first = 1;
    uint32_t count = BLOCK_COUNT;
    for (int i = 0; i < 4; ++i) {
        // Little-endian, byte by byte: a count of 256 is stored as 00 01 00 00.
        pte[8 + i] = uint8_t(first >> (8 * i));
        pte[12 + i] = uint8_t(count >> (8 * i));
    }
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

}  // namespace

uint32_t supervisor_flash_get_block_size() { return FILESYSTEM_BLOCK_SIZE; }
uint32_t supervisor_flash_get_block_count() { return BLOCK_COUNT; }
void supervisor_flash_init() {}
bool supervisor_flash_is_dirty() { return filesystem_dirty; }

int flash_get_sector_info(uint32_t addr, uint32_t *start_addr, uint32_t *size) {
    *size = LUMARO_FLASH_PAGE_SIZE;
    if (addr < LUMARO_FLASH_BASE_ADDR || addr >= FLASH_END) {
        *start_addr = 0;
        return -1;
    }
    *start_addr = addr & ~(LUMARO_FLASH_PAGE_SIZE - 1);
    // For 0x102E4200 the page starts at 0x102E4000 and the index is 185. The mask above relies on
    // the page size being a power of two and the base being page-aligned.
    return int((addr - LUMARO_FLASH_BASE_ADDR) / LUMARO_FLASH_PAGE_SIZE);
}

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t n) {
    if (block >= BLOCK_COUNT) {
        return 1;
    }
    uint32_t addr = LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR + block * FILESYSTEM_BLOCK_SIZE;
    // The check above keeps addr below FLASH_END, so the subtraction cannot wrap, and dividing
    // avoids an overflow of n times the block size. From block 250 six blocks remain, so n = 7 is
    // refused.
    if (n > (FLASH_END - addr) / FILESYSTEM_BLOCK_SIZE) {
        return 2;
    }
    return port_flash_read(addr, dest, n * FILESYSTEM_BLOCK_SIZE) == 0 ? 0 : 2;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t n) {
    // Each pass handles the part of the range within one erase page. Five blocks from block 30
    // take two passes: blocks 30 and 31 at offset 15360, then 32 to 34 at offset 0 of the next
    // page.
    while (n > 0) {
        // Tested on every pass, not up front: a range that runs past the end has its leading
        // blocks written before 1 is returned.
        if (block >= BLOCK_COUNT) {
            return 1;
        }
        uint32_t addr = LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR + block * FILESYSTEM_BLOCK_SIZE;
        uint32_t page_start;
        uint32_t page_size;
        if (flash_get_sector_info(addr, &page_start, &page_size) < 0) {
            port_flash_write_fail();
        }
        // Code runs from this flash: keep the cache from serving stale lines.
        port_icache_disable();
        // The erase wipes all 32 blocks of the page, so the neighbours of the written blocks must
        // be saved first.
        if (port_flash_read(page_start, page_buffer, page_size) != 0) {
            port_flash_lock();
            port_flash_write_fail();
        }
        // Interrupts are off for the erase and again for the programming, but on during the merge
        // between them.
        ov_hal_disable_irq();
        int erased = port_flash_page_erase(page_start);
        ov_hal_enable_irq();
        uint32_t offset = addr - page_start;
        uint32_t count = (page_size - offset) / FILESYSTEM_BLOCK_SIZE;
        if (count > n) {
            count = n;
        }
        std::memcpy(page_buffer + offset, src, count * FILESYSTEM_BLOCK_SIZE);
        // Stays -1 when the erase failed, so the page is not programmed and the check below
        // catches either failure.
        int programmed = -1;
        if (erased == 0) {
            ov_hal_disable_irq();
            programmed = port_flash_write(page_start, page_size, page_buffer);
            ov_hal_enable_irq();
        }
        if (erased != 0 || programmed != 0) {
            port_flash_lock();
            port_flash_write_fail();
        }
        port_icache_enable();
        block += count;
        src += count * FILESYSTEM_BLOCK_SIZE;
        n -= count;
    }
    return 0;
}

void supervisor_flash_flush() {
    port_icache_flush();
    // The instruction caches are refreshed even when nothing was written; the tick is stopped only
    // if a write started it.
    if (filesystem_dirty) {
        port_flash_dirty_tick(false);
        filesystem_dirty = false;
    }
}

void supervisor_flash_release_cache() { supervisor_flash_flush(); }

int flash_read_blocks(ov_obj_t self, uint8_t *dest, uint32_t block, uint32_t num) {
    (void)self;
    // Must come first: build_mbr fills a whole block of dest whatever num is.
    if (num == 0) {
        return 0;
    }
    // Three blocks from device block 0 give the boot record followed by flash blocks 0 and 1.
    if (block == 0) {
        build_mbr(dest);
        if (num == 1) {
            return 0;
        }
        return int(supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0, num - 1));
    }
    return int(supervisor_flash_read_blocks(dest, block - 1, num));
}

int flash_write_blocks(ov_obj_t self, const uint8_t *src, uint32_t block, uint32_t num) {
    (void)self;
    // A longer write that starts at the boot record is refused whole, including the blocks behind
    // it.
    if (block == 0) {
        // The boot record is not stored: writing it alone changes nothing.
        return num > 1 ? 1 : 0;
    }
    // Only the first write of a dirty period starts the tick, matching the single stop in
    // supervisor_flash_flush.
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        port_flash_dirty_tick(true);
    }
    return int(supervisor_flash_write_blocks(src, block - 1, num));
}

bool flash_ioctl(ov_obj_t self, uint32_t cmd, uint32_t arg, ov_int_t *out) {
    (void)arg;
    *out = 0;
    switch (cmd) {
        case OV_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case OV_BLOCKDEV_IOCTL_DEINIT:
        case OV_BLOCKDEV_IOCTL_SYNC:
            supervisor_flash_flush();
            return true;
        // One more than the flash holds, for the boot record: 257.
        case OV_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = ov_int_t(supervisor_flash_get_block_count() + 1);
            return true;
        case OV_BLOCKDEV_IOCTL_BLOCK_SIZE: {
            // ov_obj_t self is the volume (slot 1 of the adapter).
            auto *vfs = static_cast<fs_user_mount_t *>(OV_OBJ_TO_PTR(self));
            *out = ov_int_t(vfs->blockdev.block_size);
            return true;
        }
        default:
            return false;
    }
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ov_type_vfs_fat;
    // Adds to the existing flags, so the caller must have set them to a known value.
    vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = FILESYSTEM_BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    // Selects the first entry of the table that build_mbr produces.
    vfs->fatfs.part = 1;
    ov_obj_t self = OV_OBJ_FROM_PTR(vfs);
    // Each of the three adapters has the same layout: a non-null marker, the volume passed as
    // self, and the address of the native function.
    vfs->blockdev.readblocks[0] = ov_const_none;  // present
    vfs->blockdev.readblocks[1] = self;
    vfs->blockdev.readblocks[2] = ov_vfs_fn_word(&flash_read_blocks);
    vfs->blockdev.writeblocks[0] = ov_const_none;
    vfs->blockdev.writeblocks[1] = self;
    vfs->blockdev.writeblocks[2] = ov_vfs_fn_word(&flash_write_blocks);
    vfs->blockdev.u.ioctl[0] = ov_const_none;
    vfs->blockdev.u.ioctl[1] = self;
    vfs->blockdev.u.ioctl[2] = ov_vfs_fn_word(&flash_ioctl);
}

// The internal flash drive: the simulated flash controller, the block device
// with its synthetic boot record and page rewrites, the drive bring-up and
// the writer rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "py/ovstate.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"

namespace {

// Addresses handed to the port_flash calls and to flash_get_sector_info are absolute, while
// flash_host_region() is indexed from 0, so REGION + 5 and flash_host_region()[5] name the same
// byte.
constexpr uint32_t REGION = LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR;
// The tests rely on 32 blocks of 512 bytes to a page: the 256-block drive is 8 pages of 16 KiB.
constexpr uint32_t PAGE = LUMARO_FLASH_PAGE_SIZE;

// The term i * 31 repeats every 256 bytes, so on its own it would make all blocks alike. Adding i
// / 512 shifts each block by its index: with seed 9, block 0 starts with 9 and block 1 with 10. Up
// to 256 blocks stay distinct, so a block stored in the wrong place shows up in a compare.
std::vector<uint8_t> blocks_with(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n * 512);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = uint8_t(seed + i * 31 + i / 512);
    }
    return v;
}

// The simulated flash and the VM's mount pointers are global and outlive a test object. Each test
// therefore starts from an erased region with no backing file and zeroed counters, and must leave
// no mount behind.
class Flash : public testing::Test {
  protected:
    void SetUp() override {
        flash_host_open(nullptr);
        flash_host_erase_all();
        flash_host_reset_stats();
    }
    void TearDown() override {
        // Resetting the statistics also clears this counter, so the check covers what happened
        // since a test's last reset. It has to run before the close and applies to all tests of
        // the fixture.
        EXPECT_EQ(flash_host_stats()->program_conflicts, 0u) << "a program asked to set bits without an erase";
        flash_host_close();
        // The mounted drive belongs to the test that just ended; the next one must not find it
        // through these pointers.
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
    }
    // The index counts flash blocks. The block device puts one synthetic block in front, so its
    // block numbers are one higher.
    const uint8_t *flash_block(uint32_t b) { return flash_host_region() + b * 512; }
};

TEST_F(Flash, controller_only_clears_bits_and_erases_whole_pages) {
    uint8_t a = 0xF0;
    uint8_t b = 0x3C;
    ASSERT_EQ(port_flash_write(REGION + 5, 1, &a), 0);
    // 0xF0 & 0x3C is 0x30. Bits 2 and 3 are set in 0x3C but already cleared by the first write,
    // which counts as one conflict; the call itself still returns 0.
    ASSERT_EQ(port_flash_write(REGION + 5, 1, &b), 0);
    EXPECT_EQ(flash_host_region()[5], 0x30) << "programming ANDs into the old contents";
    EXPECT_EQ(flash_host_stats()->program_conflicts, 1u);
    flash_host_reset_stats();  // the conflict above was the point
    // Any address inside a page selects the whole page. This one lies in page 1, so byte 5 in page
    // 0 survives until the erase at offset 17.
    ASSERT_EQ(port_flash_page_erase(REGION + PAGE + 100), 0);
    EXPECT_EQ(flash_host_region()[5], 0x30) << "another page";
    ASSERT_EQ(port_flash_page_erase(REGION + 17), 0);
    EXPECT_EQ(flash_host_region()[5], 0xFF);
    EXPECT_EQ(flash_host_stats()->pages_erased, 2u);
    // Outside the drive region there is nothing on the host.
    uint8_t buf[4];
    EXPECT_LT(port_flash_read(REGION - 4, buf, 4), 0);
    // The start is inside the region but the last two bytes are not, so the check has to cover the
    // whole range and not just its first address.
    EXPECT_LT(port_flash_read(REGION + LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE - 2, buf, 4), 0);
    EXPECT_LT(port_flash_page_erase(REGION - PAGE), 0);

    uint32_t start;
    uint32_t size;
    // Sectors are numbered from the base of the flash, not from the drive. Page 3 of the drive
    // being 187 puts the drive's first page at 184, and its 8 pages end at 191, just before the
    // first invalid number, 192. The offset of 7 is rounded away in start.
    EXPECT_EQ(flash_get_sector_info(REGION + 3 * PAGE + 7, &start, &size), 187);
    EXPECT_EQ(start, REGION + 3 * PAGE);
    EXPECT_EQ(size, PAGE);
    EXPECT_EQ(flash_get_sector_info(LUMARO_FLASH_BASE_ADDR, &start, &size), 0);
    EXPECT_EQ(flash_get_sector_info(LUMARO_FLASH_BASE_ADDR + 192 * PAGE, &start, &size), -1);
    EXPECT_EQ(flash_get_sector_info(LUMARO_FLASH_BASE_ADDR - 1, &start, &size), -1);
}

TEST_F(Flash, backing_file_keeps_the_drive_between_runs) {
    char path[] = "/tmp/lumaro_flash_XXXXXX";
    // Only the unique name is wanted: the file is removed again before the flash opens it.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    unlink(path);  // a missing file reads as erased flash
    ASSERT_TRUE(flash_host_open(path));
    EXPECT_EQ(flash_host_region()[1000], 0xFF);
    auto data = blocks_with(3, 9);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 40, 3), 0u);
    flash_host_close();
    // Without this the compare below could pass on bytes left in RAM, even if nothing had been
    // loaded from the file.
    flash_host_erase_all();  // the RAM copy only: the file is detached
    ASSERT_TRUE(flash_host_open(path));
    EXPECT_EQ(std::memcmp(flash_block(40), data.data(), data.size()), 0);
    FILE *f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // The file holds the full region although only three blocks were written.
    EXPECT_EQ(std::ftell(f), long(LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE));
    std::fclose(f);
    // TearDown still reads the statistics and closes again after this, so a second close has to be
    // harmless.
    flash_host_close();
    unlink(path);
}

TEST_F(Flash, block_zero_is_a_synthetic_boot_record) {
    auto flash0 = blocks_with(1, 77);
    // The supervisor call addresses the flash directly, so 0 is the first stored block here. The
    // flash_read_blocks call below counts device blocks, where 0 is the synthetic record and 1 is
    // this data.
    ASSERT_EQ(supervisor_flash_write_blocks(flash0.data(), 0, 1), 0u);
    uint8_t buf[1024];
    ASSERT_EQ(flash_read_blocks(OV_OBJ_NULL, buf, 0, 2), 0);
    static const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 1, 0, 0};
    for (int i = 0; i < 446; ++i) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(std::memcmp(buf + 446, entry, 16), 0);
    // The partition table of a boot record has four 16-byte slots from offset 446. Only the first
    // is used; the 48 bytes of the other three stay zero.
    for (int i = 462; i < 510; ++i) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(buf[510], 0x55);
    EXPECT_EQ(buf[511], 0xAA);
    EXPECT_EQ(std::memcmp(buf + 512, flash0.data(), 512), 0) << "followed by flash block 0";
    // Writing it alone is accepted and changes nothing; with more blocks it fails.
    std::vector<uint8_t> before(flash_host_region(), flash_host_region() + LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE);
    flash_host_reset_stats();
    auto junk = blocks_with(2, 1);
    EXPECT_EQ(flash_write_blocks(OV_OBJ_NULL, junk.data(), 0, 1), 0);
    // The failing request must not store its second block either, although device block 1 is a
    // real one. The compare with the snapshot below would show it.
    EXPECT_NE(flash_write_blocks(OV_OBJ_NULL, junk.data(), 0, 2), 0);
    EXPECT_EQ(flash_host_stats()->pages_erased, 0u);
    EXPECT_EQ(std::memcmp(before.data(), flash_host_region(), before.size()), 0);
    // Device block n is flash block n - 1.
    ASSERT_EQ(flash_write_blocks(OV_OBJ_NULL, junk.data(), 5, 1), 0);
    EXPECT_EQ(std::memcmp(flash_block(4), junk.data(), 512), 0);
    ASSERT_EQ(flash_read_blocks(OV_OBJ_NULL, buf, 5, 1), 0);
    EXPECT_EQ(std::memcmp(buf, junk.data(), 512), 0);
}

TEST_F(Flash, writes_rewrite_each_page_they_touch_and_keep_the_rest) {
    auto old = blocks_with(256, 3);
    // Page erases are counted even though the drive is blank, as a write does not skip pages that
    // are already erased: 256 / 32 gives 8.
    ASSERT_EQ(supervisor_flash_write_blocks(old.data(), 0, 256), 0u);
    EXPECT_EQ(flash_host_stats()->pages_erased, 8u) << "one erase per page for a whole-drive write";
    flash_host_reset_stats();
    // Blocks 31, 32 and 33 straddle the boundary between pages 0 and 1.
    auto neu = blocks_with(3, 200);
    ASSERT_EQ(supervisor_flash_write_blocks(neu.data(), 31, 3), 0u);
    EXPECT_EQ(flash_host_stats()->pages_erased, 2u);
    // Only 1536 bytes are new, but both pages are programmed in full, because an erase also wipes
    // the neighbouring blocks and they have to be put back.
    EXPECT_EQ(flash_host_stats()->bytes_programmed, 2u * PAGE);
    for (uint32_t b = 0; b < 256; ++b) {
        // Block 32, for example, is expected to hold the second new block, at neu.data() + 512,
        // while 30 and 34 keep the old pattern.
        const uint8_t *want = b >= 31 && b <= 33 ? neu.data() + (b - 31) * 512 : old.data() + b * 512;
        ASSERT_EQ(std::memcmp(flash_block(b), want, 512), 0) << "block " << b;
    }
    // Reads and writes at the end of the drive.
    uint8_t buf[1024];
    EXPECT_EQ(supervisor_flash_read_blocks(buf, 255, 1), 0u);
    EXPECT_EQ(supervisor_flash_read_blocks(buf, 256, 1), 1u);
    // The result is the number of blocks not transferred. A read that crosses the end fails as a
    // whole and gives 2, whereas the write below stores block 255 and reports the one left over.
    EXPECT_EQ(supervisor_flash_read_blocks(buf, 255, 2), 2u);
    flash_host_reset_stats();
    auto two = blocks_with(2, 50);
    EXPECT_EQ(supervisor_flash_write_blocks(two.data(), 255, 2), 1u) << "stops at block 256";
    EXPECT_EQ(std::memcmp(flash_block(255), two.data(), 512), 0) << "what fitted was written";
    // Device block 257 would be flash block 256, one past the last.
    EXPECT_EQ(flash_write_blocks(OV_OBJ_NULL, two.data(), 257, 1), 1);
}

TEST_F(Flash, dirty_period_and_ioctl) {
    fs_user_mount_t vfs{};
    supervisor_flash_init_vfs(&vfs);
    ov_vfs_blockdev_t *bd = &vfs.blockdev;
    EXPECT_EQ(bd->flags & (OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL), OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL);
    EXPECT_EQ(vfs.fatfs.part, 1);
    // 256 stored blocks plus the synthetic boot record.
    EXPECT_EQ(ov_vfs_blockdev_ioctl(bd, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, 0), ov_obj_new_small_int(257));
    EXPECT_EQ(ov_vfs_blockdev_ioctl(bd, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, 0), ov_obj_new_small_int(512));
    EXPECT_EQ(ov_vfs_blockdev_ioctl(bd, OV_BLOCKDEV_IOCTL_INIT, 0), ov_obj_new_small_int(0));
    EXPECT_EQ(ov_vfs_blockdev_ioctl(bd, OV_BLOCKDEV_IOCTL_BLOCK_ERASE, 0), ov_const_none);
    supervisor_flash_flush();
    EXPECT_FALSE(supervisor_flash_is_dirty());
    auto data = blocks_with(2, 4);
    ASSERT_EQ(ov_vfs_blockdev_write(bd, 3, 2, data.data()), 0);
    ASSERT_EQ(ov_vfs_blockdev_write(bd, 9, 1, data.data()), 0);
    EXPECT_TRUE(supervisor_flash_is_dirty());
    // Two separate writes came before this, with no flush between them.
    EXPECT_EQ(flash_host_stats()->dirty_ticks_on, 1u) << "the tick starts once per dirty period";
    uint8_t back[1024];
    // Data written must be readable at once, while the drive is still dirty and before any sync.
    ASSERT_EQ(ov_vfs_blockdev_read(bd, 3, 2, back), 0);
    EXPECT_EQ(std::memcmp(back, data.data(), 1024), 0);
    uint32_t flushes = flash_host_stats()->icache_flushes;
    ov_vfs_blockdev_ioctl(bd, OV_BLOCKDEV_IOCTL_SYNC, 0);
    EXPECT_FALSE(supervisor_flash_is_dirty());
    EXPECT_GT(flash_host_stats()->icache_flushes, flushes);
    // Valid device blocks are 0 to 256. This layer reports a negative errno, unlike
    // flash_write_blocks, which returned 1 for the same block.
    EXPECT_EQ(ov_vfs_blockdev_read(bd, 257, 1, back), -5) << "EIO past the drive";
}

TEST_F(Flash, a_failed_erase_is_fatal) {
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto data = blocks_with(1, 1);
    // The failure is armed inside the statement, so it takes effect only in the child. The
    // parent's flash stays usable for TearDown.
    EXPECT_DEATH(
        {
            flash_host_fail_after(0);
            (void)supervisor_flash_write_blocks(data.data(), 10, 1);
        },
        "safe mode");
}

TEST_F(Flash, bring_up_creates_the_drive_once) {
    // Not allowed to create (safe mode): a blank drive stays blank.
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_lumaro(), nullptr);
    EXPECT_EQ(flash_host_stats()->pages_erased, 0u);

    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    fs_user_mount_t *drive = filesystem_lumaro();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(OV_STATE_VM(vfs_mount_table), OV_STATE_VM(vfs_cur));
    EXPECT_STREQ(OV_STATE_VM(vfs_mount_table)->str, "/");
    EXPECT_EQ(OV_STATE_VM(vfs_mount_table)->obj, OV_OBJ_FROM_PTR(drive));
    FATFS *fs = &drive->fatfs;
    // FAT12 follows from the size: a volume of 256 blocks has far fewer than the 4085 clusters
    // where FAT16 begins.
    EXPECT_EQ(fs->fs_type, FS_FAT12);
    EXPECT_EQ(fs->volbase, 1u) << "the volume fills partition 1";
    char label[FF_LABEL_BYTES];
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "LUMARO");
    // The flash region holds the volume from its first block.
    EXPECT_EQ(flash_host_region()[0], 0xEB);
    EXPECT_EQ(flash_host_region()[510], 0x55);

    static const struct {
        const char *path;
        bool dir;
        const char *contents;
    } expected[] = {
        {"/.fseventsd", true, nullptr},         {"/.fseventsd/no_log", false, ""}, {"/.metadata_never_index", false, ""},
        {"/.Trashes", false, ""},               {"/.Trash-1000", false, ""},       {"/settings.toml", false, ""},
        {"/code.py", false, "print(\"Hello World!\")\n"}, {"/lib", true, nullptr},
    };
    static FILINFO fno;
    for (const auto &e : expected) {
        ASSERT_EQ(f_stat(fs, e.path, &fno), FR_OK) << e.path;
        EXPECT_EQ((fno.fattrib & AM_DIR) != 0, e.dir) << e.path;
        if (!e.dir) {
            EXPECT_EQ(fno.fsize, std::strlen(e.contents)) << e.path;
            FIL fp;
            ASSERT_EQ(f_open(fs, &fp, e.path, FA_READ), FR_OK);
            // Zero-filled and read with one byte to spare, so the text is terminated for the
            // string compare.
            char buf[64] = {};
            unsigned br;
            ASSERT_EQ(f_read(&fp, buf, sizeof buf - 1, &br), FR_OK);
            EXPECT_STREQ(buf, e.contents) << e.path;
            ASSERT_EQ(f_close(&fp), FR_OK);
        }
    }
    FF_DIR dp;
    ASSERT_EQ(f_opendir(fs, &dp, "/"), FR_OK);
    int n = 0;
    // FatFs signals the end of a directory with an empty name, not with an error code.
    while (f_readdir(&dp, &fno) == FR_OK && fno.fname[0] != 0) {
        ++n;
    }
    // The table above has eight entries, but no_log lies inside /.fseventsd.
    EXPECT_EQ(n, 7) << "the root holds nothing else";
    EXPECT_FALSE(supervisor_flash_is_dirty()) << "flushed after creating";

    // An existing drive is mounted, not formatted again.
    FIL fp;
    // Replacing the 22-byte default with 9 bytes lets the size tell a kept drive from a newly
    // created one.
    ASSERT_EQ(f_open(fs, &fp, "/code.py", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    unsigned bw;
    ASSERT_EQ(f_write(&fp, "print(1)\n", 9, &bw), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    flash_host_reset_stats();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(flash_host_stats()->pages_erased, 0u);
    ASSERT_EQ(f_stat(&filesystem_lumaro()->fatfs, "/code.py", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 9u);
    // Forcing makes a new one.
    ASSERT_TRUE(filesystem_init(false, true));
    ASSERT_EQ(f_stat(&filesystem_lumaro()->fatfs, "/code.py", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 22u);
}

// With protection off, or with it ignored, both sides may write. Otherwise exactly one may: USB if
// usb_writable is set, Python if not. The row {true, true, false} thus gives Python false and USB
// true.
TEST_F(Flash, writer_rules) {
    static constexpr struct {
        bool usb_writable;
        bool protect;
        bool ignore;
        bool python;
        bool usb;
    } rules[] = {
        {false, false, false, true, true},  {true, false, false, true, true},  {false, true, false, true, false},
        {true, true, false, false, true},   {true, true, true, true, true},    {false, true, true, true, true},
    };
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *drive = filesystem_lumaro();
    for (const auto &r : rules) {
        // All three settings are made for each row, so no row depends on the one before it.
        filesystem_set_writable_by_usb(drive, r.usb_writable);
        filesystem_set_concurrent_write_protection(drive, r.protect);
        filesystem_set_ignore_write_protection(drive, r.ignore);
        EXPECT_EQ(filesystem_is_writable_by_python(drive), r.python) << r.usb_writable << r.protect << r.ignore;
        EXPECT_EQ(filesystem_is_writable_by_usb(drive), r.usb) << r.usb_writable << r.protect << r.ignore;
        FIL fp;
        // Opening for writing goes by the Python side of the rules, so the refusal comes from
        // f_open itself, before any data is written.
        FRESULT res = f_open(&drive->fatfs, &fp, "/x.txt", FA_WRITE | FA_CREATE_ALWAYS);
        EXPECT_EQ(res, r.python ? FR_OK : FR_WRITE_PROTECTED);
        if (res == FR_OK) {
            ASSERT_EQ(f_close(&fp), FR_OK);
        }
    }
    filesystem_set_ignore_write_protection(drive, false);
    // These setters name no drive and have to reach the same internal one. The last row left
    // protection on, so there is something to clear.
    filesystem_set_internal_concurrent_write_protection(false);
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(drive->blockdev.flags & 0xB0, 0);
    EXPECT_TRUE(blockdev_lock(drive));
    // A second taker is refused at once rather than made to wait, and the lock is free again after
    // one unlock.
    EXPECT_FALSE(blockdev_lock(drive));
    blockdev_unlock(drive);
    EXPECT_TRUE(blockdev_lock(drive));
    blockdev_unlock(drive);
}

TEST_F(Flash, wear_of_saving_files) {
    ASSERT_TRUE(filesystem_init(true, false));
    FATFS *fs = &filesystem_lumaro()->fatfs;
    // The counters are reset just before the open and read after the close, so the result includes
    // the metadata that f_close writes out.
    auto save = [&](const char *path, size_t size) {
        std::vector<uint8_t> data(size, 'x');
        flash_host_reset_stats();
        FIL fp;
        EXPECT_EQ(f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        unsigned bw;
        EXPECT_EQ(f_write(&fp, data.data(), unsigned(size), &bw), FR_OK);
        EXPECT_EQ(bw, size);
        EXPECT_EQ(f_close(&fp), FR_OK);
        return flash_host_stats()->pages_erased;
    };
    // A small save touches the file's data, the two FATs and the directory
    // (which share the first page) and the directory entry: a handful of
    // page rewrites, not one per byte or per block of the whole drive.
    uint32_t small = save("/code.py", 100);
    EXPECT_GE(small, 2u);
    EXPECT_LE(small, 8u);
    // A 64 KiB file on a fresh drive lies in consecutive clusters, which go
    // to the flash as one transfer: each of the five pages it covers is
    // rewritten once, plus the metadata (not once per 512-byte cluster).
    uint32_t big = save("/big.bin", 65536);
    // 65536 bytes are exactly four 16 KiB pages, but the data starts behind the metadata and not
    // on a page boundary, so it spills into a fifth. Rewriting a page for each of the 128 clusters
    // would go far beyond the upper limit of 12.
    EXPECT_GE(big, 5u);
    EXPECT_LE(big, 12u);
}

}  // namespace

// fuzz_fat: mounts a mutated disk image and walks, reads and writes it.
//
// Input: a control byte, the disk's size in sectors (3 bytes, little-endian,
// of which 17 bits count),
// then the start of the image. The disk is the image's whole sectors, or the
// stated size when that is larger (sectors past the image read as zeros, so
// a FAT32 volume fits a small input); a stated size below the image's makes
// it a truncated disk. The control byte picks the partition rule (bits 0-1:
// 0 and 3 find the volume, 1-2 use that partition entry) and whether the
// write pass runs (bit 2).
// Every result the driver returns is acceptable; what is not: a crash, a
// sanitizer report, a hang, or a transfer outside the disk (the driver
// checks the volume against the disk's size at mount, so it must never ask).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extmod/fat/fat.h"
#include "image_disk.h"
#include "supervisor/filesystem.h"

namespace {

constexpr size_t MAX_IMAGE = 1024 * 1024;
uint8_t image[MAX_IMAGE];
image_disk_t disk;
FILINFO fno;
unsigned budget;  // directory entries and reads left for this input

void check_disk() {
    if (disk.out_of_range) {
        std::fprintf(stderr, "the driver asked for sectors beyond the disk\n");
        std::abort();
    }
}

void read_file(FATFS *fs, const char *path) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_READ) != FR_OK) {
        return;
    }
    uint8_t buf[1536];
    unsigned got = 1;
    for (int i = 0; i < 48 && got > 0 && budget > 0; ++i, --budget) {
        if (f_read(&fp, buf, i % 3 == 0 ? 700 : sizeof buf, &got) != FR_OK) {
            break;
        }
    }
    // Seeks by the chain and by the fast-seek map.
    (void)f_lseek(&fp, f_size(&fp) / 2);
    (void)f_read(&fp, buf, 100, &got);
    uint32_t map[16];
    map[0] = 16;
    fp.cltbl = map;
    if (f_lseek(&fp, CREATE_LINKMAP) == FR_OK) {
        (void)f_lseek(&fp, f_size(&fp) / 3);
        (void)f_read(&fp, buf, sizeof buf, &got);
        (void)f_lseek(&fp, f_size(&fp));
    }
    fp.cltbl = nullptr;
    (void)f_close(&fp);
}

// Depth-first walk with a bounded depth and budget.
void walk(FATFS *fs, char *path, size_t len, int depth) {
    if (depth > 6) {
        return;
    }
    FF_DIR dp;
    if (f_opendir(fs, &dp, len == 0 ? "/" : path) != FR_OK) {
        return;
    }
    // Names first, since reading a file moves the directory's window.
    char names[8][64];
    bool dirs[8];
    int n = 0;
    while (budget > 0) {
        --budget;
        if (f_readdir(&dp, &fno) != FR_OK || fno.fname[0] == 0) {
            break;
        }
        if (n < 8 && std::strlen(fno.fname) < sizeof names[0]) {
            std::strcpy(names[n], fno.fname);
            dirs[n] = (fno.fattrib & AM_DIR) != 0;
            ++n;
        }
    }
    (void)f_closedir(&dp);
    for (int i = 0; i < n; ++i) {
        size_t l = std::strlen(names[i]);
        if (len + 1 + l + 1 > 512) {
            continue;
        }
        path[len] = '/';
        std::memcpy(path + len + 1, names[i], l + 1);
        (void)f_stat(fs, path, &fno);
        if (dirs[i]) {
            walk(fs, path, len + 1 + l, depth + 1);
        } else {
            read_file(fs, path);
        }
        path[len] = 0;
    }
}

void write_pass(FATFS *fs) {
    static const uint8_t data[3000] = {1, 2, 3};
    FIL fp;
    unsigned done;
    if (f_open(fs, &fp, "/fuzz new file name.txt", FA_WRITE | FA_CREATE_ALWAYS | FA_READ) == FR_OK) {
        (void)f_write(&fp, data, sizeof data, &done);
        (void)f_lseek(&fp, 1000);
        (void)f_truncate(&fp);
        (void)f_lseek(&fp, 5000);
        (void)f_write(&fp, data, 100, &done);
        (void)f_close(&fp);
    }
    (void)f_mkdir(fs, "/fz");
    (void)f_mkdir(fs, "/fz/sub");
    (void)f_rename(fs, "/fuzz new file name.txt", "/fz/sub/moved.txt");
    (void)f_rename(fs, "/fz", "/fz/sub/loop");
    if (f_open(fs, &fp, "/fz/sub/moved.txt", FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        (void)f_write(&fp, data, sizeof data, &done);
        (void)f_close(&fp);
    }
    // Change whatever the walk finds first, then remove it.
    FF_DIR dp;
    char first[FF_NAME_BYTES + 1];
    first[0] = 0;
    if (f_opendir(fs, &dp, "/") == FR_OK) {
        while (f_readdir(&dp, &fno) == FR_OK && fno.fname[0] != 0) {
            if (!(fno.fattrib & AM_DIR) && std::strcmp(fno.fname, "fz") != 0) {
                first[0] = '/';
                std::strcpy(first + 1, fno.fname);
                break;
            }
        }
        (void)f_closedir(&dp);
    }
    if (first[0] != 0) {
        if (f_open(fs, &fp, first, FA_WRITE | FA_OPEN_EXISTING) == FR_OK) {
            (void)f_lseek(&fp, 777);
            (void)f_write(&fp, data, 2000, &done);
            (void)f_truncate(&fp);
            (void)f_close(&fp);
        }
        (void)f_unlink(fs, first);
    }
    (void)f_setlabel(fs, "FUZZ");
    (void)f_chdir(fs, "/fz/sub");
    char cwd[97];
    (void)f_getcwd(fs, cwd, sizeof cwd);
    (void)f_unlink(fs, "/fz/sub/moved.txt");
    (void)f_unlink(fs, "/fz/sub");
    (void)f_chdir(fs, "/");
    (void)f_unlink(fs, "/fz/sub");
    (void)f_unlink(fs, "/fz");
    // Fill what is left, then give it back.
    if (f_open(fs, &fp, "/fill", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        for (int i = 0; i < 200; ++i) {
            if (f_write(&fp, data, sizeof data, &done) != FR_OK || done < sizeof data) {
                break;
            }
        }
        (void)f_close(&fp);
        (void)f_unlink(fs, "/fill");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size - 4 > MAX_IMAGE) {
        return 0;
    }
    uint8_t control = data[0];
    uint32_t stated = uint32_t(data[1]) | (uint32_t(data[2]) << 8) | (uint32_t(data[3]) << 16);
    size_t len = (size - 4) / 512 * 512;
    std::memcpy(image, data + 4, len);
    // Up to 64 MiB: room for FAT32, while whole-volume scans stay quick.
    stated &= 0x1FFFF;
    uint32_t sectors = uint32_t(len / 512);
    if (stated != 0 && stated < sectors) {
        sectors = stated;  // truncated
    }
    image_disk_init(&disk, image, sectors, uint8_t((control & 3) == 3 ? 0 : control & 3), stated);
    filesystem_set_clock([]() -> uint64_t { return 1700000000; });
    FATFS *fs = image_disk_fs(&disk);
    FRESULT mounted = f_mount(fs);
    static const bool verbose = std::getenv("FUZZ_FAT_VERBOSE") != nullptr;
    if (verbose) {
        std::printf("mount %d, type %d, %u clusters\n", int(mounted), fs->fs_type, mounted == FR_OK ? fs->n_fatent - 2 : 0);
    }
    if (mounted != FR_OK) {
        check_disk();
        return 0;
    }
    uint32_t nfree;
    (void)f_getfree(fs, &nfree);
    char label[FF_LABEL_BYTES];
    uint32_t vsn;
    (void)f_getlabel(fs, label, &vsn);
    char path[512] = {0};
    budget = 2000;
    walk(fs, path, 0, 0);
    check_disk();
    if (verbose) {
        std::printf("walked, %u entries and reads left\n", budget);
    }
    if (control & 4) {
        write_pass(fs);
        check_disk();
        if (f_mount(fs) == FR_OK) {
            budget = 2000;
            path[0] = 0;
            walk(fs, path, 0, 0);
            (void)f_getfree(fs, &nfree);
        }
        check_disk();
    }
    return 0;
}

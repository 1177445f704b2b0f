// Formatting: f_mkfs lays out a FAT12/16 or FAT32 volume.
//
// Layout choices: two FATs; FAT12/16 have one reserved sector and a root of
// 512 entries, FAT32 has 32 reserved sectors (FSInfo at 1, the boot-sector
// copy at 6) and its root in cluster 2. The cluster size, when not given, is
// the smallest that keeps the cluster count inside the chosen FAT type, and
// counts within 16 of a type boundary are avoided, since tools disagree on
// which side of it such a volume falls. The boot sector is written last, so
// a format that stops half-way leaves no volume that looks valid.
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/fat/fat_diskio.h"
#include "extmod/fat/fat_internal.h"

using namespace fat;

namespace {

constexpr uint32_t N_ROOTDIR = 512;
constexpr uint32_t N_FATS = 2;
constexpr uint32_t RSV_FAT32 = 32;
constexpr uint32_t MBR_START = 63;  // first sector of a partition this driver adds itself
constexpr uint32_t MARGIN = 16;

struct layout_t {
    uint8_t type;
    uint32_t au;      // sectors per cluster
    uint32_t sz_rsv;
    uint32_t sz_fat;
    uint32_t sz_dir;  // root directory sectors (FAT12/16)
    uint32_t n_clst;
};

// The FAT32 layout for a cluster size; false when it does not fit.
bool layout_fat32(uint32_t sz_vol, uint32_t au, layout_t *l) {
    l->type = FS_FAT32;
    l->au = au;
    l->sz_rsv = RSV_FAT32;
    l->sz_dir = 0;
    uint32_t estimate = sz_vol / au;
    l->sz_fat = uint32_t((uint64_t(estimate + 2) * 4 + FF_SECTOR_SIZE - 1) / FF_SECTOR_SIZE);
    uint64_t sys = uint64_t(l->sz_rsv) + uint64_t(l->sz_fat) * N_FATS;
    if (sys + au > sz_vol) {
        return false;
    }
    l->n_clst = uint32_t((sz_vol - sys) / au);
    return true;
}

bool layout_fat(uint32_t sz_vol, uint32_t au, layout_t *l) {
    l->au = au;
    l->sz_rsv = 1;
    l->sz_dir = N_ROOTDIR * SZDIRE / FF_SECTOR_SIZE;
    uint32_t estimate = sz_vol / au;
    uint64_t bytes = estimate + 2 < MAX_FAT12 ? (uint64_t(estimate + 2) * 3 + 1) / 2 : uint64_t(estimate + 2) * 2;
    l->sz_fat = uint32_t((bytes + FF_SECTOR_SIZE - 1) / FF_SECTOR_SIZE);
    uint64_t sys = uint64_t(l->sz_rsv) + uint64_t(l->sz_fat) * N_FATS + l->sz_dir;
    if (sys + au > sz_vol) {
        return false;
    }
    l->n_clst = uint32_t((sz_vol - sys) / au);
    l->type = l->n_clst < MAX_FAT12 ? FS_FAT12 : FS_FAT16;
    return true;
}

bool near(uint32_t n, uint32_t boundary) { return n + MARGIN >= boundary && n < boundary + MARGIN; }

FRESULT write_zeros(void *drv, uint8_t *buf, LBA_t sect, uint32_t n) {
    std::memset(buf, 0, FF_SECTOR_SIZE);
    for (uint32_t i = 0; i < n; ++i) {
        if (disk_write(drv, buf, sect + i, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

}  // namespace

FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au_bytes, void *work, unsigned len) {
    if (fs == nullptr) {
        return FR_NOT_ENABLED;
    }
    f_umount(fs);
    void *drv = fs->drv;
    DSTATUS stat = STA_NOINIT;
    if (disk_ioctl(drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (stat & STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    if (work == nullptr || len < FF_SECTOR_SIZE) {
        return FR_NOT_ENOUGH_CORE;
    }
    if (au_bytes & (au_bytes - 1)) {
        return FR_INVALID_PARAMETER;
    }
    uint32_t au = au_bytes / FF_SECTOR_SIZE;
    if (au > 128 || (au_bytes != 0 && au == 0)) {
        return FR_INVALID_PARAMETER;
    }
    uint8_t fmt = opt & FM_ANY;
    if (fmt == 0) {
        return FR_INVALID_PARAMETER;
    }
    uint8_t *buf = static_cast<uint8_t *>(work);

    // Where the volume goes.
    LBA_t disk_sectors = 0;
    if (disk_ioctl(drv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) {
        disk_sectors = 0;
    } else if (disk_sectors == 0) {
        return FR_MKFS_ABORTED;
    }
    LBA_t b_vol;
    uint32_t sz_vol;
    if (fs->part != 0) {
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        if (disk_read(drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const uint8_t *pte = buf + MBR_Table + 16 * (fs->part - 1u);
        b_vol = ld_dword(pte + PTE_StLba);
        sz_vol = ld_dword(pte + PTE_SizLba);
        if (ld_word(buf + BS_55AA) != 0xAA55 || b_vol == 0 || sz_vol == 0 ||
            (disk_sectors != 0 && uint64_t(b_vol) + sz_vol > disk_sectors)) {
            return FR_MKFS_ABORTED;
        }
    } else {
        if (disk_sectors == 0) {
            return FR_DISK_ERR;
        }
        if (opt & FM_SFD) {
            b_vol = 0;
            sz_vol = disk_sectors;
        } else {
            if (disk_sectors <= MBR_START) {
                return FR_MKFS_ABORTED;
            }
            b_vol = MBR_START;
            sz_vol = disk_sectors - MBR_START;
        }
    }
    if (sz_vol < 128) {
        return FR_MKFS_ABORTED;
    }

    // FAT32 when only it is allowed, or when the volume is too big for FAT16.
    bool fat32 = (fmt & FM_FAT32) && (!(fmt & FM_FAT) || sz_vol >= 0x400000);
    if (!fat32 && !(fmt & FM_FAT)) {
        return FR_MKFS_ABORTED;  // exFAT is not made here
    }
    layout_t l{};
    if (fat32) {
        uint32_t pau = au;
        if (pau == 0) {
            pau = sz_vol < 0x80000 ? 1 : sz_vol < 0x1000000 ? 8 : sz_vol < 0x2000000 ? 16 : sz_vol < 0x4000000 ? 32 : 64;
        }
        for (;;) {
            if (!layout_fat32(sz_vol, pau, &l)) {
                return FR_MKFS_ABORTED;
            }
            if (l.n_clst < MAX_FAT16 + MARGIN) {
                if (au == 0 && pau > 1) {
                    pau >>= 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (l.n_clst > MAX_FAT32 - 2) {
                if (au == 0 && pau < 128) {
                    pau <<= 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            break;
        }
    } else {
        uint32_t pau = au == 0 ? 1 : au;
        for (;;) {
            bool ok = layout_fat(sz_vol, pau, &l);
            if (ok && !near(l.n_clst, MAX_FAT12) && l.n_clst + MARGIN < MAX_FAT16) {
                break;
            }
            if (au == 0 && pau < 128 && ok) {
                pau <<= 1;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
    }

    LBA_t b_fat = b_vol + l.sz_rsv;
    LBA_t b_dir = b_fat + l.sz_fat * N_FATS;  // FAT12/16 root, or cluster 2 on FAT32
    uint32_t vsn = make_volid();

    // Clear the reserved sectors, the FATs and the root.
    FRESULT res = write_zeros(drv, buf, b_vol, l.sz_rsv);
    for (uint32_t i = 0; res == FR_OK && i < N_FATS; ++i) {
        LBA_t sect = b_fat + i * l.sz_fat;
        std::memset(buf, 0, FF_SECTOR_SIZE);
        if (l.type == FS_FAT32) {
            st_dword(buf + 0, 0x0FFFFFF8);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);  // the root directory's cluster
        } else {
            st_dword(buf, l.type == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if (disk_write(drv, buf, sect, 1) != RES_OK) {
            res = FR_DISK_ERR;
            break;
        }
        res = write_zeros(drv, buf, sect + 1, l.sz_fat - 1);
    }
    if (res == FR_OK) {
        res = write_zeros(drv, buf, b_dir, l.type == FS_FAT32 ? l.au : l.sz_dir);
    }
    if (res != FR_OK) {
        return res;
    }

    if (l.type == FS_FAT32) {
        std::memset(buf, 0, FF_SECTOR_SIZE);
        st_dword(buf + FSI_LeadSig, 0x41615252);
        st_dword(buf + FSI_StrucSig, 0x61417272);
        st_dword(buf + FSI_Free_Count, l.n_clst - 1);
        st_dword(buf + FSI_Nxt_Free, 2);
        st_dword(buf + FSI_TrailSig, 0xAA550000);
        if (disk_write(drv, buf, b_vol + 1, 1) != RES_OK || disk_write(drv, buf, b_vol + 7, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }

    // The partition entry's type, or a new partition table.
    uint8_t sys = l.type == FS_FAT32 ? 0x0C : l.type == FS_FAT12 ? 0x01 : sz_vol < 0x10000 ? 0x04 : 0x06;
    if (fs->part != 0) {
        if (disk_read(drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        uint8_t *pte = buf + MBR_Table + 16 * (fs->part - 1u);
        if (pte[PTE_System] != sys) {
            pte[PTE_System] = sys;
            if (disk_write(drv, buf, 0, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    } else if (!(opt & FM_SFD)) {
        std::memset(buf, 0, FF_SECTOR_SIZE);
        uint8_t *pte = buf + MBR_Table;
        pte[1] = 0xFE;  // CHS fields say "use the LBA values"
        pte[2] = 0xFF;
        pte[3] = 0xFF;
        pte[PTE_System] = sys;
        pte[5] = 0xFE;
        pte[6] = 0xFF;
        pte[7] = 0xFF;
        st_dword(pte + PTE_StLba, b_vol);
        st_dword(pte + PTE_SizLba, sz_vol);
        st_word(buf + BS_55AA, 0xAA55);
        if (disk_write(drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }

    // The boot sector (and its FAT32 copy), last.
    std::memset(buf, 0, FF_SECTOR_SIZE);
    buf[BS_JmpBoot] = 0xEB;
    buf[BS_JmpBoot + 1] = l.type == FS_FAT32 ? 0x58 : 0x3C;
    buf[BS_JmpBoot + 2] = 0x90;
    std::memcpy(buf + BS_OEMName, "MSDOS5.0", 8);
    st_word(buf + BPB_BytsPerSec, FF_SECTOR_SIZE);
    buf[BPB_SecPerClus] = uint8_t(l.au);
    st_word(buf + BPB_RsvdSecCnt, uint16_t(l.sz_rsv));
    buf[BPB_NumFATs] = N_FATS;
    st_word(buf + BPB_RootEntCnt, l.type == FS_FAT32 ? 0 : N_ROOTDIR);
    if (sz_vol < 0x10000) {
        st_word(buf + BPB_TotSec16, uint16_t(sz_vol));
    } else {
        st_dword(buf + BPB_TotSec32, sz_vol);
    }
    buf[BPB_Media] = 0xF8;
    st_word(buf + BPB_SecPerTrk, 63);
    st_word(buf + BPB_NumHeads, 255);
    st_dword(buf + BPB_HiddSec, b_vol);
    unsigned boot_code;
    if (l.type == FS_FAT32) {
        st_dword(buf + BPB_FATSz32, l.sz_fat);
        st_dword(buf + BPB_RootClus32, 2);
        st_word(buf + BPB_FSInfo32, 1);
        st_word(buf + BPB_BkBootSec32, 6);
        buf[BS_DrvNum32] = 0x80;
        buf[BS_BootSig32] = 0x29;
        st_dword(buf + BS_VolID32, vsn);
        std::memcpy(buf + BS_VolLab32, "NO NAME    FAT32   ", 19);
        boot_code = 90;
    } else {
        st_word(buf + BPB_FATSz16, uint16_t(l.sz_fat));
        buf[BS_DrvNum] = 0x80;
        buf[BS_BootSig] = 0x29;
        st_dword(buf + BS_VolID, vsn);
        std::memcpy(buf + BS_VolLab, l.type == FS_FAT12 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ", 19);
        boot_code = 62;
    }
    buf[boot_code] = 0xEB;  // not bootable: the boot code is a loop
    buf[boot_code + 1] = 0xFE;
    st_word(buf + BS_55AA, 0xAA55);
    if (l.type == FS_FAT32 && disk_write(drv, buf, b_vol + 6, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (disk_write(drv, buf, b_vol, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (disk_ioctl(drv, CTRL_SYNC, nullptr) != RES_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// extmod/fat/fat_internal.h: what the parts of the FAT driver share (the
// on-disk offsets, byte access and the sector window).
#pragma once

#include <cstdint>
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/fat/fat_diskio.h"

namespace fat {

// Boot sector (BPB) offsets.
inline constexpr unsigned BS_JmpBoot = 0;
inline constexpr unsigned BS_OEMName = 3;
inline constexpr unsigned BPB_BytsPerSec = 11;
inline constexpr unsigned BPB_SecPerClus = 13;
inline constexpr unsigned BPB_RsvdSecCnt = 14;
inline constexpr unsigned BPB_NumFATs = 16;
inline constexpr unsigned BPB_RootEntCnt = 17;
inline constexpr unsigned BPB_TotSec16 = 19;
inline constexpr unsigned BPB_Media = 21;
inline constexpr unsigned BPB_FATSz16 = 22;
inline constexpr unsigned BPB_SecPerTrk = 24;
inline constexpr unsigned BPB_NumHeads = 26;
inline constexpr unsigned BPB_HiddSec = 28;
inline constexpr unsigned BPB_TotSec32 = 32;
inline constexpr unsigned BS_DrvNum = 36;
inline constexpr unsigned BS_BootSig = 38;
inline constexpr unsigned BS_VolID = 39;
inline constexpr unsigned BS_VolLab = 43;
inline constexpr unsigned BS_FilSysType = 54;
inline constexpr unsigned BPB_FATSz32 = 36;
inline constexpr unsigned BPB_ExtFlags32 = 40;
inline constexpr unsigned BPB_FSVer32 = 42;
inline constexpr unsigned BPB_RootClus32 = 44;
inline constexpr unsigned BPB_FSInfo32 = 48;
inline constexpr unsigned BPB_BkBootSec32 = 50;
inline constexpr unsigned BS_DrvNum32 = 64;
inline constexpr unsigned BS_BootSig32 = 66;
inline constexpr unsigned BS_VolID32 = 67;
inline constexpr unsigned BS_VolLab32 = 71;
inline constexpr unsigned BS_FilSysType32 = 82;
inline constexpr unsigned BS_55AA = 510;

// FSInfo sector.
inline constexpr unsigned FSI_LeadSig = 0;
inline constexpr unsigned FSI_StrucSig = 484;
inline constexpr unsigned FSI_Free_Count = 488;
inline constexpr unsigned FSI_Nxt_Free = 492;
inline constexpr unsigned FSI_TrailSig = 508;

// Master boot record.
inline constexpr unsigned MBR_Table = 446;
inline constexpr unsigned PTE_System = 4;
inline constexpr unsigned PTE_StLba = 8;
inline constexpr unsigned PTE_SizLba = 12;

// Directory entry.
inline constexpr unsigned DIR_Name = 0;
inline constexpr unsigned DIR_Attr = 11;
inline constexpr unsigned DIR_NTres = 12;
inline constexpr unsigned DIR_CrtTime10 = 13;
inline constexpr unsigned DIR_CrtTime = 14;
inline constexpr unsigned DIR_LstAccDate = 18;
inline constexpr unsigned DIR_FstClusHI = 20;
inline constexpr unsigned DIR_ModTime = 22;
inline constexpr unsigned DIR_FstClusLO = 26;
inline constexpr unsigned DIR_FileSize = 28;
inline constexpr unsigned LDIR_Ord = 0;
inline constexpr unsigned LDIR_Attr = 11;
inline constexpr unsigned LDIR_Type = 12;
inline constexpr unsigned LDIR_Chksum = 13;
inline constexpr unsigned LDIR_FstClusLO = 26;
inline constexpr unsigned SZDIRE = 32;

inline constexpr uint8_t DDEM = 0xE5;   // a deleted entry
inline constexpr uint8_t RDDEM = 0x05;  // 0xE5 as the first byte of a name
inline constexpr uint8_t LLEF = 0x40;   // the last (first stored) long-name part

inline constexpr uint32_t MAX_DIR = 0x200000;  // bytes of a directory (65536 entries)
inline constexpr uint32_t MAX_FAT12 = 4085;    // fewer clusters than this: FAT12
inline constexpr uint32_t MAX_FAT16 = 65525;   // fewer than this: FAT16
inline constexpr uint32_t MAX_FAT32 = 0x0FFFFFF5;
inline constexpr uint32_t NO_LBA = 0xFFFFFFFF;

// FIL::flag beyond the FA_* bits.
inline constexpr uint8_t FA_SEEKEND = 0x20;
inline constexpr uint8_t FA_MODIFIED = 0x40;

inline uint16_t ld_word(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ld_dword(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void st_word(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void st_dword(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Write the window back if it changed (to every FAT copy for a FAT sector).
[[nodiscard]] FRESULT sync_window(FATFS *fs);
// Bring a sector into the window.
[[nodiscard]] FRESULT move_window(FATFS *fs, LBA_t sect);

}  // namespace fat

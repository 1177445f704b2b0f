// extmod/fat/fat.h: the FAT file-system driver.
//
// FAT12, FAT16 and FAT32 volumes of 512-byte sectors in the standard on-disk
// layout that other systems' FAT tools read and write. Names cross this
// interface as UTF-8; on the disk long names are UTF-16 entries with the
// checksum of their short alias, and short names use code page 437. Paths
// use '/' (or '\'), a leading '/' starts at the root, anything else at the
// volume's current directory.
//
// Layout of the state: each volume (FATFS) owns one 512-byte sector window
// through which every metadata sector and every partial sector of file data
// passes; whole sectors of file data go straight between the caller's buffer
// and the disk. A file (FIL) or directory (FF_DIR) holds only positions and
// the volume's mount id, so it needs no buffer of its own, and a remount
// invalidates every handle of the previous mount (FR_INVALID_OBJECT). The
// window is written back when it moves to another sector and on every sync.
//
// The disk is reached only through the glue of fat_diskio.h, with the
// volume's `drv` as handle; time stamps come from get_fattime() and new
// volume serials from make_volid(). No call allocates memory; f_mkfs works
// in a caller's 512-byte buffer.
//
// What comes from the disk is checked before it is used: the boot sector's
// geometry must fit the disk, every cluster number is range-checked, chains
// are never followed further than the volume has clusters, directories are
// bounded in size, and a file cannot claim more bytes than the volume holds.
// A damaged volume therefore gives FR_INT_ERR (or FR_NO_FILESYSTEM at mount)
// rather than a fault, a hang or an access outside a buffer.
//
// Not re-entrant: one caller at a time per volume. No file locking.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t LBA_t;
typedef uint64_t FSIZE_t;  // file offsets cross the interface as 64 bits; FAT files stay below 4 GiB

// Results. The numbers are relied upon by the error mapping of the VFS layer.
enum FRESULT : uint8_t {
    FR_OK = 0,
    FR_DISK_ERR = 1,             // the disk glue failed
    FR_INT_ERR = 2,              // the volume's structures are inconsistent
    FR_NOT_READY = 3,            // the device did not initialise
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,               // not allowed, or no room in a directory or on the volume
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,       // a closed handle, or one from an earlier mount
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,     // a caller's buffer is too small
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
};

// Open modes (f_open).
enum : uint8_t {
    FA_READ = 0x01,
    FA_WRITE = 0x02,
    FA_OPEN_EXISTING = 0x00,
    FA_CREATE_NEW = 0x04,
    FA_CREATE_ALWAYS = 0x08,
    FA_OPEN_ALWAYS = 0x10,
    FA_OPEN_APPEND = 0x30,  // FA_OPEN_ALWAYS, then the position at the end
};

// Attribute bits (FILINFO::fattrib).
enum : uint8_t {
    AM_RDO = 0x01,
    AM_HID = 0x02,
    AM_SYS = 0x04,
    AM_VOL = 0x08,
    AM_LFN = 0x0F,
    AM_DIR = 0x10,
    AM_ARC = 0x20,
};

// Format options (f_mkfs). exFAT is not made by this driver: FM_EXFAT alone aborts.
enum : uint8_t {
    FM_FAT = 0x01,
    FM_FAT32 = 0x02,
    FM_EXFAT = 0x04,
    FM_ANY = 0x07,
    FM_SFD = 0x08,  // the volume starts at sector 0, without a partition table
};

// FATFS::fs_type.
enum : uint8_t { FS_FAT12 = 1, FS_FAT16 = 2, FS_FAT32 = 3 };

// f_lseek offset that builds the cluster map of a file (fast seek).
inline constexpr FSIZE_t CREATE_LINKMAP = ~FSIZE_t(0);

inline constexpr unsigned FF_SECTOR_SIZE = 512;
inline constexpr unsigned FF_MAX_LFN = 255;                   // UTF-16 units of a long name
inline constexpr unsigned FF_NAME_BYTES = FF_MAX_LFN * 3 + 1; // the longest name as UTF-8, with its NUL
inline constexpr unsigned FF_LABEL_BYTES = 11 * 3 + 1;        // a label as UTF-8, with its NUL

// A mounted volume. Zero it (or leave it as the last unmount left it), set
// `drv` and `part`, then f_mount. `id` survives remounts so that handles of a
// previous mount are told apart.
struct FATFS {
    void *drv;           // the disk glue's handle
    uint8_t part;        // 0: volume at sector 0 or in the first usable partition; 1-4: that partition entry
    uint8_t fs_type;     // 0 while not mounted, else FS_FAT12/16/32
    uint8_t n_fats;      // 1 or 2
    uint8_t wflag;       // the window holds changes not yet written
    uint8_t fsi_flag;    // bit 0: the FSInfo counts changed; bit 7: no usable FSInfo sector
    uint16_t id;         // mount id
    uint16_t n_rootdir;  // entries of the FAT12/16 root directory
    uint16_t csize;      // sectors per cluster
    uint32_t last_clst;  // the last cluster allocated, where the next search starts
    uint32_t free_clst;  // free clusters, 0xFFFFFFFF while unknown
    uint32_t cdir;       // first cluster of the current directory, 0 for the root
    uint32_t n_fatent;   // clusters + 2: the first invalid cluster number
    uint32_t fsize;      // sectors per FAT
    LBA_t volbase;       // the boot sector
    LBA_t fatbase;       // the first FAT
    LBA_t dirbase;       // root directory: first sector (FAT12/16) or first cluster (FAT32)
    LBA_t database;      // cluster 2
    LBA_t fsinfo;        // FSInfo sector (FAT32)
    LBA_t winsect;       // the sector in the window, 0xFFFFFFFF for none
    uint16_t lfnbuf[FF_MAX_LFN + 1];  // the long name being matched or read
    uint8_t win[FF_SECTOR_SIZE];
};

// What files and directories share: where the object lives.
struct FFOBJID {
    FATFS *fs;        // null while closed
    uint16_t id;      // the mount id it was opened under
    uint8_t attr;
    uint8_t stat;
    uint32_t sclust;  // first cluster, 0 for none (or the root directory)
    FSIZE_t objsize;
};

struct FIL {
    FFOBJID obj;
    uint8_t flag;      // FA_* of the open plus FA_MODIFIED
    uint8_t err;       // a hard error stops every further transfer
    FSIZE_t fptr;      // the position
    uint32_t clust;    // cluster holding byte fptr - 1 (meaningless at position 0)
    LBA_t sect;        // sector holding byte fptr when fptr is inside a sector
    LBA_t dir_sect;    // where the directory entry is
    uint16_t dir_ofs;
    uint32_t *cltbl;   // fast-seek cluster map, or null
};

struct FF_DIR {
    FFOBJID obj;
    uint32_t dptr;     // byte offset of the current entry
    uint32_t clust;    // its cluster, 0 in a FAT12/16 root
    LBA_t sect;        // its sector, 0 at the end of the directory
    uint8_t *dir;      // the entry in the volume's window
    uint8_t fn[12];    // the short name being looked up and its flags
    uint32_t blk_ofs;  // offset of the entry's first long-name part, 0xFFFFFFFF for none
};

struct FILINFO {
    FSIZE_t fsize;
    uint16_t fdate;   // bits 15-9 year - 1980, 8-5 month, 4-0 day
    uint16_t ftime;   // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    uint8_t fattrib;
    char altname[12 * 3 + 1];  // the short name
    char fname[FF_NAME_BYTES];
};

// ---- volumes ------------------------------------------------------------------

// Mount now: FR_NO_FILESYSTEM when the device holds no FAT volume. Every other
// call mounts on demand, so this is also how a caller forces a fresh look at
// the disk (after another writer changed it).
[[nodiscard]] FRESULT f_mount(FATFS *fs);
// Forget the mounted state (handles become invalid); nothing is written.
void f_umount(FATFS *fs);
// Format the device behind fs->drv (FM_* options; au: cluster size in bytes,
// 0 for automatic; work: at least 512 bytes). With fs->part set, the volume
// fills that entry of the existing partition table. Leaves fs unmounted.
// FR_MKFS_ABORTED when the size does not suit the format.
[[nodiscard]] FRESULT f_mkfs(FATFS *fs, uint8_t opt, uint32_t au, void *work, unsigned len);
// Free clusters; also fills fs->csize and fs->n_fatent.
[[nodiscard]] FRESULT f_getfree(FATFS *fs, uint32_t *nclst);
// The label as UTF-8 ("" for none) into a buffer of FF_LABEL_BYTES, and the
// volume serial when vsn is not null.
[[nodiscard]] FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn);
// Set the label (up to 11 characters of code page 437; "" removes it).
[[nodiscard]] FRESULT f_setlabel(FATFS *fs, const char *label);

// ---- files ----------------------------------------------------------------------

[[nodiscard]] FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode);
[[nodiscard]] FRESULT f_close(FIL *fp);
// Read up to btr bytes; *br is what was read (short only at the end of the file).
[[nodiscard]] FRESULT f_read(FIL *fp, void *buff, unsigned btr, unsigned *br);
// Write; *bw short of btw with FR_OK means the volume is full.
[[nodiscard]] FRESULT f_write(FIL *fp, const void *buff, unsigned btw, unsigned *bw);
// Move the position. Past the end, a file open for writing grows, the gap
// reading as zeros (as far as room allows: check f_tell); a read-only file
// stops at its end. With fp->cltbl set, CREATE_LINKMAP builds the cluster
// map (cltbl[0]: its length in words; FR_NOT_ENOUGH_CORE puts the length
// needed there) and later seeks use it.
[[nodiscard]] FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
// Cut the file at the position.
[[nodiscard]] FRESULT f_truncate(FIL *fp);
// Write cached data and the directory entry.
[[nodiscard]] FRESULT f_sync(FIL *fp);
inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
inline FSIZE_t f_size(const FIL *fp) { return fp->obj.objsize; }
inline bool f_eof(const FIL *fp) { return fp->fptr == fp->obj.objsize; }

// ---- directories ----------------------------------------------------------------

[[nodiscard]] FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path);
// The next entry ("." and ".." are left out); an empty fname at the end. A
// null fno rewinds.
[[nodiscard]] FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);
[[nodiscard]] FRESULT f_closedir(FF_DIR *dp);
[[nodiscard]] FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno);
// Remove a file or an empty directory.
[[nodiscard]] FRESULT f_unlink(FATFS *fs, const char *path);
// Rename or move; FR_EXIST when the new name is taken.
[[nodiscard]] FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new);
[[nodiscard]] FRESULT f_mkdir(FATFS *fs, const char *path);
[[nodiscard]] FRESULT f_chdir(FATFS *fs, const char *path);
// The current directory as an absolute path ("/" for the root).
[[nodiscard]] FRESULT f_getcwd(FATFS *fs, char *buff, unsigned len);
// Set the modification date and time from fno->fdate and fno->ftime.
[[nodiscard]] FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno);

// The FAT driver: mounting, the FAT, directories, names, files.
// See fat.h for the layout and the rules on damaged volumes.
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/fat/fat_diskio.h"
#include "extmod/fat/fat_internal.h"
#include "extmod/fat/fat_unicode.h"

namespace fat {

// ---- the sector window ------------------------------------------------------------

FRESULT sync_window(FATFS *fs) {
    // wflag says that the window differs from its sector on disk. A window without changes costs
    // no disk access, so callers may sync as often as they like.
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // A FAT sector is mirrored into the second FAT at the same distance. The subtraction is
    // unsigned: a sector below fatbase wraps to a huge number and fails the test like one past the
    // FAT. With fatbase 32 and fsize 100, sector 40 gives 8 and is copied to 140, while sector 0
    // is written once.
    if (fs->winsect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        if (disk_write(fs->drv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    // wflag is cleared after both writes have succeeded, so a failed write leaves the window
    // marked and a later sync tries again.
    fs->wflag = 0;
    return FR_OK;
}

// Makes sect the content of the window, writing a changed window out first. Pointers into fs->win
// keep their address but see the new sector afterwards, so callers save what they need or come
// back with another move. When the write fails the old content and its wflag stay.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have left anything in the buffer. NO_LBA matches no real sector, so
        // the next move_window reads again and does not take the buffer for the old sector.
        fs->winsect = NO_LBA;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

}  // namespace fat

using namespace fat;

namespace {

// Write back the window, the FSInfo counts and the device's cache.
FRESULT sync_fs(FATFS *fs) {
    // The window goes first, because the FSInfo sector below is built in the same buffer and would
    // overwrite unsaved changes.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Bit 0 of fsi_flag means that the counts changed. mount_volume leaves 0x80 set when it found
    // no usable FSInfo sector, so the value is then 0x80 or 0x81, the test fails and no sector is
    // overwritten.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        std::memset(fs->win, 0, sizeof fs->win);
        st_dword(fs->win + FSI_LeadSig, 0x41615252);
        st_dword(fs->win + FSI_StrucSig, 0x61417272);
        st_dword(fs->win + FSI_Free_Count, fs->free_clst);
        st_dword(fs->win + FSI_Nxt_Free, fs->last_clst);
        st_dword(fs->win + FSI_TrailSig, 0xAA550000);
        // The buffer now stands for the FSInfo sector. After the write it equals the disk, so
        // wflag stays 0 and a later move_window to another sector may drop it.
        fs->winsect = fs->fsinfo;
        if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
            fs->winsect = NO_LBA;
            return FR_DISK_ERR;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// First sector of a cluster, 0 for a cluster number outside the volume.
LBA_t clst2sect(const FATFS *fs, uint32_t clst) {
    // Data clusters are numbered from 2, and n_fatent is their number plus 2. For cluster 0 or 1
    // the unsigned subtraction wraps and the range test catches it. With database 1000 and csize
    // 8, cluster 5 starts at 1000 + 3 * 8 = 1024.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + LBA_t(fs->csize) * clst;
}

uint32_t cluster_bytes(const FATFS *fs) { return uint32_t(fs->csize) * FF_SECTOR_SIZE; }

// The FAT entry of a cluster: its raw value (a next cluster, 0 for free, or
// a value at or above n_fatent for the end of a chain), 1 for a cluster
// number outside the volume, 0xFFFFFFFF when the disk failed.
uint32_t get_fat(FATFS *fs, uint32_t clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes one and a half bytes, so its two bytes can lie in different
            // sectors. With 512-byte sectors, cluster 341 starts at byte 341 + 170 = 511 and ends
            // in byte 512. The first byte is therefore saved in wc before the window moves for the
            // second.
            uint32_t bc = clst + clst / 2;
            if (move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE) != FR_OK) {
                break;
            }
            uint32_t wc = fs->win[bc % FF_SECTOR_SIZE];
            ++bc;
            if (move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE) != FR_OK) {
                break;
            }
            wc |= uint32_t(fs->win[bc % FF_SECTOR_SIZE]) << 8;
            // Two entries share the middle byte of three: an odd cluster owns the upper 12 bits of
            // the pair just read, an even one the lower 12.
            return (clst & 1) ? wc >> 4 : wc & 0xFFF;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 2)) != FR_OK) {
                break;
            }
            return ld_word(fs->win + clst * 2 % FF_SECTOR_SIZE);
        case FS_FAT32:
            if (move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 4)) != FR_OK) {
                break;
            }
            // The top four bits are not part of the cluster number. Masking them also keeps a
            // stored value from looking like the 0xFFFFFFFF that reports a disk failure.
            return ld_dword(fs->win + clst * 4 % FF_SECTOR_SIZE) & 0x0FFFFFFF;
        default:
            return 1;
    }
    // Reached by the breaks above, which all follow a failed move_window.
    return 0xFFFFFFFF;
}

// Is v, read from the FAT, a link to another cluster of the volume?
bool is_link(const FATFS *fs, uint32_t v) { return v >= 2 && v < fs->n_fatent; }

// Sets a cluster's FAT entry in the window and marks it changed; the disk sees it at the next move
// to another sector or the next sync. val is cut to the width of the entry, so callers pass
// 0x0FFFFFFF as the end mark for all three types: it becomes 0xFFF on FAT12 and 0xFFFF on FAT16.
FRESULT put_fat(FATFS *fs, uint32_t clst, uint32_t val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            uint32_t bc = clst + clst / 2;
            res = move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            // The neighbour's half of the shared byte has to survive. Writing 0xABC for cluster 3
            // keeps the low half of byte 4, puts 0xC in its high half and 0xAB in byte 5. For
            // cluster 2, byte 3 becomes 0xBC and the low half of byte 4 becomes 0xA.
            uint8_t *p = fs->win + bc % FF_SECTOR_SIZE;
            *p = (clst & 1) ? uint8_t((*p & 0x0F) | (uint8_t(val) << 4)) : uint8_t(val);
            // Has to be set before the second move_window: when the entry crosses a sector
            // boundary that call replaces the window, and the first half would be lost without the
            // mark.
            fs->wflag = 1;
            ++bc;
            res = move_window(fs, fs->fatbase + bc / FF_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + bc % FF_SECTOR_SIZE;
            *p = (clst & 1) ? uint8_t(val >> 4) : uint8_t((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 2));
            if (res != FR_OK) {
                return res;
            }
            st_word(fs->win + clst * 2 % FF_SECTOR_SIZE, uint16_t(val));
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32: {
            res = move_window(fs, fs->fatbase + clst / (FF_SECTOR_SIZE / 4));
            if (res != FR_OK) {
                return res;
            }
            uint8_t *p = fs->win + clst * 4 % FF_SECTOR_SIZE;
            st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));  // the top bits are reserved
            fs->wflag = 1;
            return FR_OK;
        }
        default:
            return FR_INT_ERR;
    }
}

// Free the chain from clst on; with pclst set, it becomes the chain's new end.
// A chain that runs into a free cluster ends there; one longer than the
// volume (a loop the freeing did not break) is an error.
FRESULT remove_chain(FATFS *fs, uint32_t clst, uint32_t pclst) {
    if (!is_link(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    // The part to keep gets its end mark before the tail is freed. An error partway then leaves
    // clusters that belong to no file, not a live chain that runs into free ones.
    if (pclst != 0) {
        res = put_fat(fs, pclst, 0x0FFFFFFF);
        if (res != FR_OK) {
            return res;
        }
    }
    for (uint32_t steps = 0;; ++steps) {
        if (steps >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        // The link is read before the entry is cleared, since clearing it erases the way to the
        // rest of the chain.
        uint32_t nxt = get_fat(fs, clst);
        if (nxt == 0) {
            break;
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) {
            return res;
        }
        // An unknown count (0xFFFFFFFF) fails this test and stays unknown. The limit also keeps a
        // wrong count taken from FSInfo from growing past the number of clusters.
        if (fs->free_clst < fs->n_fatent - 2) {
            ++fs->free_clst;
            fs->fsi_flag |= 1;
        }
        if (!is_link(fs, nxt)) {
            break;
        }
        clst = nxt;
    }
    return FR_OK;
}

// Extend the chain after clst (or start one when clst is 0). Returns the new
// cluster, the existing next one when clst already has one, 0 when the volume
// is full, 1 for a damaged chain and 0xFFFFFFFF when the disk failed.
uint32_t create_chain(FATFS *fs, uint32_t clst) {
    uint32_t scl;
    if (clst == 0) {
        // last_clst is a hint for where to search, not a promise. When it is 0 or unknown the
        // search begins behind 1, so cluster 2 is the first one tested.
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        // A cluster that already has a successor gets no new one. f_write relies on this: it asks
        // in the same way whether it overwrites the middle of a file or extends its end.
        uint32_t cs = get_fat(fs, clst);
        if (cs < 2 || cs == 0xFFFFFFFF) {
            return cs == 0xFFFFFFFF ? cs : 1;
        }
        if (cs < fs->n_fatent) {
            return cs;
        }
        scl = clst;
    }
    // The unknown count is 0xFFFFFFFF, so 0 here means a count that was kept and says the volume
    // is full; the scan of the FAT is saved.
    if (fs->free_clst == 0) {
        return 0;
    }
    // The search runs once round the volume, starting behind scl so that a chain tends to stay in
    // one piece. With n_fatent 10 and scl 7 it tests 8, 9, 2, 3 and on to 7, then gives up. With
    // scl 1 it tests 2 to 9 and gives up at the wrap, because 2 is already past scl.
    uint32_t ncl = scl;
    for (;;) {
        ++ncl;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (ncl > scl) {
                return 0;
            }
        }
        uint32_t cs = get_fat(fs, ncl);
        if (cs == 0) {
            break;
        }
        if (cs == 1 || cs == 0xFFFFFFFF) {
            return cs;
        }
        if (ncl == scl) {
            return 0;
        }
    }
    // The new cluster is marked as an end before the old end points to it. If the second step
    // fails, a cluster is lost, but no chain leads to one that still counts as free.
    FRESULT res = put_fat(fs, ncl, 0x0FFFFFFF);
    if (res == FR_OK && clst != 0) {
        res = put_fat(fs, clst, ncl);
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR ? 0xFFFFFFFF : 1;
    }
    fs->last_clst = ncl;
    // An unknown count stays unknown: 0xFFFFFFFF is above the limit and is not decremented.
    if (fs->free_clst > 0 && fs->free_clst <= fs->n_fatent - 2) {
        --fs->free_clst;
    }
    fs->fsi_flag |= 1;
    return ncl;
}

// Cluster of a file offset through the fast-seek map, 0 when beyond it.
uint32_t clmt_clust(const FIL *fp, FSIZE_t ofs) {
    const FATFS *fs = fp->obj.fs;
    // The map built by f_lseek holds its length, then pairs of run length and first cluster, then
    // a 0. For {6, 3, 10, 2, 40, 0} the file's cluster index 4 skips the first run (4 - 3 = 1),
    // falls within the second (1 < 2) and gives 40 + 1 = 41.
    const uint32_t *tbl = fp->cltbl + 1;
    const uint32_t *end = fp->cltbl + fp->cltbl[0];
    uint32_t cl = uint32_t(ofs / cluster_bytes(fs));
    for (;;) {
        // A pair is read when both of its words lie inside the length stored in cltbl[0];
        // otherwise the offset counts as beyond the map.
        if (tbl + 1 >= end) {
            return 0;
        }
        uint32_t ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            break;
        }
        cl -= ncl;
        ++tbl;
    }
    return cl + *tbl;
}

// Zero a cluster (a new directory's) through the window.
FRESULT dir_clear(FATFS *fs, uint32_t clst) {
    // The window serves as the block of zeros, so its old content has to be on disk first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    // After the loop the window holds the first sector of the cluster, zeroed and equal to the
    // disk. f_mkdir builds its entries in fs->win right after this call and depends on that.
    fs->winsect = sect;
    std::memset(fs->win, 0, sizeof fs->win);
    // The whole cluster is cleared because a zero name byte ends a directory for dir_find and
    // dir_read. Old data left in a later sector would be taken for entries.
    for (unsigned n = 0; n < fs->csize; ++n) {
        if (disk_write(fs->drv, fs->win, sect + n, 1) != RES_OK) {
            fs->winsect = NO_LBA;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// ---- directory positions ------------------------------------------------------------

uint32_t ld_clust(const FATFS *fs, const uint8_t *dir) {
    uint32_t cl = ld_word(dir + DIR_FstClusLO);
    // Outside FAT32 the high word is left out of the number, and st_clust leaves it untouched in
    // the same way.
    if (fs->fs_type == FS_FAT32) {
        cl |= uint32_t(ld_word(dir + DIR_FstClusHI)) << 16;
    }
    return cl;
}

void st_clust(const FATFS *fs, uint8_t *dir, uint32_t cl) {
    st_word(dir + DIR_FstClusLO, uint16_t(cl));
    if (fs->fs_type == FS_FAT32) {
        st_word(dir + DIR_FstClusHI, uint16_t(cl >> 16));
    }
}

// A directory's first cluster as the driver keeps it: 0 stands for the root.
uint32_t dir_cluster(const FATFS *fs, uint32_t cl) { return fs->fs_type == FS_FAT32 && cl == fs->dirbase ? 0 : cl; }

// Sets the position to byte ofs of the directory without reading the entry. Callers move the
// window to dp->sect before they use dp->dir, which points into the shared buffer. ofs has to be a
// multiple of the entry size.
FRESULT dir_sdi(FF_DIR *dp, uint32_t ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    uint32_t clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    // The FAT12 and FAT16 root is a fixed run of sectors outside the clusters, where dirbase is a
    // sector number. clust stays 0 for it, and dir_next uses that to tell it from a directory that
    // has a chain.
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase;
    } else {
        // Whole clusters are skipped along the chain, then the rest picks the sector and the byte.
        // With 4096-byte clusters of 512-byte sectors, ofs 5120 follows one link and leaves 1024,
        // which is the start of the cluster's third sector.
        uint32_t csz = cluster_bytes(fs);
        for (uint32_t n = ofs / csz; n > 0; --n) {
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (!is_link(fs, clst)) {
                return FR_INT_ERR;
            }
        }
        ofs %= csz;
        dp->sect = clst2sect(fs, clst);
        if (dp->sect == 0) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect += ofs / FF_SECTOR_SIZE;
    dp->dir = fs->win + ofs % FF_SECTOR_SIZE;
    return FR_OK;
}

// Step to the next entry; with stretch, a full cluster directory grows.
// FR_NO_FILE at the end (FR_DENIED when it cannot grow).
FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    uint32_t ofs = dp->dptr + SZDIRE;
    // A sect of 0 marks a position that has run off the end. It stays there until dir_sdi sets it
    // anew, so repeated calls keep reporting the end.
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs >= MAX_DIR) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // The sector changes at a sector boundary alone. Within a sector just dptr and dir move, and
    // the window stays valid for the next entry.
    if (ofs % FF_SECTOR_SIZE == 0) {
        ++dp->sect;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((ofs / FF_SECTOR_SIZE) % fs->csize == 0) {
            // A directory of more clusters than the volume has is a loop.
            if (ofs / cluster_bytes(fs) >= fs->n_fatent - 2) {
                return FR_INT_ERR;
            }
            uint32_t clst = get_fat(fs, dp->clust);
            if (clst == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (clst < 2) {
                return FR_INT_ERR;
            }
            // A value at or above n_fatent ends the chain. A search stops here, while dir_alloc
            // passes stretch and gets one more cluster linked behind the current one.
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1) {
                    return FR_INT_ERR;
                }
                if (clst == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                // The new cluster still holds whatever was stored there before. It has to read as
                // unused entries before the position steps into it.
                FRESULT res = dir_clear(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
            }
            // The next cluster need not follow on the disk, so the sector counted up above is
            // replaced by the first one of that cluster.
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % FF_SECTOR_SIZE;
    return FR_OK;
}

// Find n free entries in a row, growing the directory when needed; the
// position ends on the last of them.
FRESULT dir_alloc(FF_DIR *dp, unsigned n) {
    FRESULT res = dir_sdi(dp, 0);
    unsigned count = 0;
    while (res == FR_OK) {
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        // Deleted entries and entries behind the end of the directory both count as free. A used
        // entry resets the count, so with n of 3 the pattern free, free, used, free, free, free
        // ends on the sixth entry. A run may cross sectors and clusters.
        if (dp->dir[DIR_Name] == DDEM || dp->dir[DIR_Name] == 0) {
            if (++count == n) {
                return FR_OK;
            }
        } else {
            count = 0;
        }
        res = dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// ---- names ---------------------------------------------------------------------------

// Flags in FF_DIR::fn[11].
constexpr uint8_t NSFLAG = 11;
constexpr uint8_t NS_LOSS = 0x01;   // the short name is not the name: needs a numbered tail
constexpr uint8_t NS_LFN = 0x02;    // long-name entries are needed
constexpr uint8_t NS_LAST = 0x04;   // the last segment of the path
constexpr uint8_t NS_BODY = 0x08;   // the base is all small letters (stored in DIR_NTres)
constexpr uint8_t NS_EXT = 0x10;    // the extension is all small letters
constexpr uint8_t NS_DOT = 0x20;    // "." or ".."
constexpr uint8_t NS_NOLFN = 0x40;  // match the short name only
constexpr uint8_t NS_NONAME = 0x80; // the path named the directory it started from

// Where the 13 characters of a long-name part lie in its entry.
constinit const uint8_t lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Rotates the sum right by one bit and adds the next of the 11 name bytes: 0x41 turns into 0xA0
// before the addition. Long-name parts store the result, which ties them to the short entry behind
// them. Parts whose short entry was replaced without them no longer match.
uint8_t sum_sfn(const uint8_t *dir) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < 11; ++i) {
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + dir[i]);
    }
    return sum;
}

// strchr also finds the terminating zero of its string, hence the extra test of c.
bool is_sfn_forbidden(uint32_t c) { return std::strchr("+,;=[]", int(c)) != nullptr && c != 0; }

// Parse the next segment of *path into fs->lfnbuf and dp->fn.
FRESULT create_name(FF_DIR *dp, const char **path) {
    // Turns one path segment into two forms: the UTF-16 name in lfnbuf, ended by a zero, and the
    // 11 padded bytes of the short name in fn, with flags behind them. dir_find compares with both
    // and dir_register writes both, so lfnbuf must not be reused between parsing and registering.
    FATFS *fs = dp->obj.fs;
    uint16_t *lfn = fs->lfnbuf;
    const char *p = *path;
    unsigned di = 0;
    for (;;) {
        int32_t uc = ff_utf8_decode(&p);
        if (uc < 0) {
            return FR_INVALID_NAME;
        }
        if (uc == 0 || uc == '/' || uc == '\\') {
            break;
        }
        if (uc < 0x20 || (uc < 0x80 && std::strchr("\"*:<>?|\x7F", int(uc)) != nullptr)) {
            return FR_INVALID_NAME;
        }
        // Characters above 0xFFFF take two units and count twice against the limit. U+1F600 leaves
        // 0xF600 after the subtraction and is stored as 0xD83D, 0xDE00. The limit leaves
        // lfn[FF_MAX_LFN] free for the terminator.
        unsigned need = uc >= 0x10000 ? 2 : 1;
        if (di + need > FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            uint32_t v = uint32_t(uc) - 0x10000;
            lfn[di++] = uint16_t(0xD800 | (v >> 10));
            lfn[di++] = uint16_t(0xDC00 | (v & 0x3FF));
        } else {
            lfn[di++] = uint16_t(uc);
        }
    }
    // Repeated and trailing separators are swallowed, so "a//b/" parses like "a/b" and b gets
    // NS_LAST. This has to happen before cf is set, which looks at the next character.
    while (*p == '/' || *p == '\\') {
        ++p;
    }
    *path = p;
    uint8_t cf = *p == 0 ? NS_LAST : 0;

    uint8_t *fn = dp->fn;
    std::memset(fn, ' ', 11);
    // The two dot names are recognised before the trimming below, which would strip them to an
    // empty name.
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        fn[0] = '.';
        if (di == 2) {
            fn[1] = '.';
        }
        fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of the name: "name. ." is stored as "name". A segment
    // of nothing else is refused.
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        --di;
    }
    lfn[di] = 0;
    if (di == 0) {
        return FR_INVALID_NAME;
    }

    // The short name: leading spaces and dots go, the last dot starts the extension.
    unsigned si = 0;
    while (lfn[si] == ' ' || lfn[si] == '.') {
        ++si;
    }
    // The short name cannot show what was skipped. ".profile" gives the base PROFILE and is
    // flagged for a long name and a numbered tail.
    if (si > 0) {
        cf |= NS_LOSS | NS_LFN;
    }
    unsigned dot = di;
    while (dot > 0 && lfn[dot - 1] != '.') {
        --dot;
    }
    unsigned body_end = di;
    unsigned ext_start = di;
    // A dot within the skipped start does not begin an extension, so ".profile" is all base. In
    // "a.b.txt" the last dot splits off TXT, and put drops the other one, which leaves AB with
    // NS_LOSS set.
    if (dot > si) {  // dot is the index after the last '.'
        body_end = dot - 1;
        ext_start = dot;
    }
    uint8_t cases = 0;  // bit 0 small body, 1 capital body, 2 small ext, 3 capital ext
    // Copies a range of the long name into fn[pos..limit) in capitals and records in cf what the
    // short form loses. NS_LFN asks for long-name entries; NS_LOSS says in addition that the short
    // form may stand for other names too, so dir_find must not match by it.
    auto put = [&](unsigned from, unsigned to, unsigned pos, unsigned limit, unsigned shift) {
        for (unsigned i = from; i < to; ++i) {
            uint32_t wc = lfn[i];
            if (wc == ' ' || wc == '.') {
                cf |= NS_LOSS | NS_LFN;
                continue;
            }
            if (pos >= limit) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            uint8_t b;
            if (wc >= 0x80) {
                cf |= NS_LFN;  // the case of other letters cannot be recorded
                // Half of a surrogate pair has no character of its own. Both halves become an
                // underscore, so one such character takes two places in the short name.
                b = (wc >= 0xD800 && wc <= 0xDFFF) ? 0 : ff_uni2oem(ff_wtoupper(wc));
                if (b == 0) {
                    b = '_';
                    cf |= NS_LOSS;
                }
            } else if (is_sfn_forbidden(wc)) {
                b = '_';
                cf |= NS_LOSS | NS_LFN;
            } else {
                if (wc >= 'a' && wc <= 'z') {
                    cases |= uint8_t(1u << shift);
                    wc -= 0x20;
                } else if (wc >= 'A' && wc <= 'Z') {
                    cases |= uint8_t(2u << shift);
                }
                b = uint8_t(wc);
            }
            fn[pos++] = b;
        }
    };
    put(si, body_end, 0, 8, 0);
    put(ext_start, di, 8, 11, 2);
    // A first byte of DDEM would mark the entry deleted. RDDEM is stored in its place, and
    // sfn_to_utf8 and f_getlabel turn it back.
    if (fn[0] == DDEM) {
        fn[0] = RDDEM;
    }
    // The short entry has one small-letter flag for the base and one for the extension.
    // "readme.TXT" fits: NS_BODY is set and no long name is needed. "ReadMe.txt" mixes cases
    // within the base, so it needs long-name entries to keep its spelling.
    if ((cases & 0x03) == 0x03 || (cases & 0x0C) == 0x0C) {
        cf |= NS_LFN;
    }
    if (!(cf & NS_LFN)) {
        if (cases & 0x01) {
            cf |= NS_BODY;
        }
        if (cases & 0x04) {
            cf |= NS_EXT;
        }
    }
    fn[NSFLAG] = cf;
    return FR_OK;
}

// Compare one long-name part with the name being looked up.
bool cmp_lfn(const uint16_t *lfnbuf, const uint8_t *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    // Parts are numbered from 1 and hold 13 characters each, so part 2 covers indexes 13 to 25.
    // Twenty parts give 260 places, enough for a name of 255. The number comes from the disk and
    // is checked before it becomes an index.
    unsigned ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) {
        return false;
    }
    unsigned i = (ord - 1) * 13;
    // wc is the last character seen. Once it is the terminator, the rest of the part has to be the
    // filler 0xFFFF; other content makes the part invalid.
    uint16_t wc = 1;
    for (unsigned s = 0; s < 13; ++s) {
        uint16_t uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1 || ff_wtoupper(uc) != ff_wtoupper(lfnbuf[i])) {
                return false;
            }
            ++i;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last part that is full has no terminator, so the wanted name has to end at the same place.
    // Without this test a stored name of 13 characters would match a longer name that begins with
    // it.
    if ((dir[LDIR_Ord] & LLEF) && wc != 0 && (i > FF_MAX_LFN || lfnbuf[i] != 0)) {
        return false;
    }
    return true;
}

// Copy one long-name part into the buffer.
bool pick_lfn(uint16_t *lfnbuf, const uint8_t *dir) {
    if (ld_word(dir + LDIR_FstClusLO) != 0) {
        return false;
    }
    unsigned ord = dir[LDIR_Ord] & 0x3F;
    if (ord == 0 || ord > 20) {
        return false;
    }
    // Parts stand in the directory from the highest number down, so the buffer is filled from the
    // end of the name towards its start. It holds a whole name once part 1 has been accepted.
    unsigned i = (ord - 1) * 13;
    uint16_t wc = 1;
    for (unsigned s = 0; s < 13; ++s) {
        uint16_t uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            // Index FF_MAX_LFN is the last one in use and may take the terminator alone.
            if (i > FF_MAX_LFN || (i == FF_MAX_LFN && uc != 0)) {
                return false;  // longer than 255 characters
            }
            lfnbuf[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if ((dir[LDIR_Ord] & LLEF) && wc != 0) {
        if (i > FF_MAX_LFN) {
            return false;
        }
        lfnbuf[i] = 0;  // a name filling its last part exactly has no terminator
    }
    return true;
}

// Fills one long-name entry with the 13 characters that belong to number ord: the text, one
// terminator if it falls in this part, then 0xFFFF as filler. sum is the checksum of the short
// name that will follow, so that name has to be final.
void put_lfn(const uint16_t *lfn, uint8_t *dir, uint8_t ord, uint8_t sum) {
    dir[LDIR_Chksum] = sum;
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    st_word(dir + LDIR_FstClusLO, 0);
    unsigned i = (ord - 1u) * 13;
    uint16_t wc = 0;
    for (unsigned s = 0; s < 13; ++s) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st_word(dir + lfn_offsets[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
    // LLEF marks the part in which the name ends, either with a terminator inside it or exactly at
    // its edge. A name of 13 characters fills part 1 without a terminator, and lfn[13] == 0 sets
    // the mark.
    if (wc == 0xFFFF || lfn[i] == 0) {
        ord |= LLEF;
    }
    dir[LDIR_Ord] = ord;
}

// A short name with the numbered tail "~seq" (hex digits; past 5 mixed with a
// hash of the long name so that many similar names spread).
void gen_numname(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, unsigned seq) {
    std::memcpy(dst, src, 11);
    // The first five tails are plain numbers. After that seq starts the hash over the long name,
    // so each try gives another 16-bit value and names with the same beginning do not all walk
    // through the same list.
    if (seq > 5) {
        uint32_t sreg = seq;
        for (const uint16_t *p = lfn; *p != 0; ++p) {
            uint16_t wc = *p;
            for (int i = 0; i < 16; ++i) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) {
                    sreg ^= 0x11021;
                }
            }
        }
        seq = sreg & 0xFFFF;
    }
    char ns[8];
    // The digits are written from the end of ns backwards. A hash has four hex digits at most, so
    // there is room for the tilde in front of them.
    unsigned i = 7;
    do {
        unsigned c = seq % 16;
        ns[i--] = char(c < 10 ? '0' + c : 'A' + c - 10);
        seq /= 16;
    } while (seq != 0 && i > 0);
    ns[i] = '~';
    // The tail goes behind the base but moves forward as far as it must to fit into 8 places. With
    // seq 1, LONGNAME becomes LONGNA~1 and AB becomes AB~1, padded with spaces. The extension in
    // bytes 8 to 10 is not touched.
    unsigned j = 0;
    while (j < i && dst[j] != ' ') {
        ++j;
    }
    do {
        dst[j++] = (i < 8) ? uint8_t(ns[i++]) : ' ';
    } while (j < 8);
}

// Find the entry named in dp->fn / fs->lfnbuf from the start of the directory.
FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // ord is the number of the long-name part expected next; 0xFF means that no matching run is
    // open. A name of 20 characters has part 2 with LLEF, then part 1: ord goes 2, 1, 0, and at 0
    // the short entry that follows belongs to the name.
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const uint8_t *dir = dp->dir;
        uint8_t c = dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        uint8_t a = dir[DIR_Attr] & 0x3F;
        // The attributes of the entry in hand are kept in obj.attr, where callers look for AM_DIR
        // and AM_RDO after a match.
        dp->obj.attr = a;
        // A deleted entry or a label cannot be the file and also breaks a run of long-name parts.
        // A long-name part carries the AM_VOL bit too, hence the comparison with AM_LFN.
        if (c == DDEM || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        } else if (a == AM_LFN) {
            if (!(dp->fn[NSFLAG] & NS_NOLFN)) {
                if (c & LLEF) {
                    sum = dir[LDIR_Chksum];
                    c &= uint8_t(~LLEF);
                    ord = c;
                    // The start of the run is remembered so that dir_remove can delete the parts
                    // along with the short entry.
                    dp->blk_ofs = dp->dptr;
                }
                // Order, checksum and text must agree for a part to count. One mismatch closes the
                // run until a new part with LLEF appears.
                ord = (c == ord && sum == dir[LDIR_Chksum] && cmp_lfn(fs->lfnbuf, dir)) ? uint8_t(ord - 1) : 0xFF;
            }
        } else {
            if (ord == 0 && sum == sum_sfn(dir)) {
                break;  // the long name matched
            }
            // With NS_LOSS the short form is a cut-down version of the request. "longfilename.txt"
            // gives LONGFILE.TXT, which may be a different file, so it is compared by the long
            // name alone.
            if (!(dp->fn[NSFLAG] & NS_LOSS) && std::memcmp(dir, dp->fn, 11) == 0) {
                break;  // the short name matched
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Read the next entry (a label when vol is set); FR_NO_FILE at the end.
// blk_ofs tells whether fs->lfnbuf holds its long name.
FRESULT dir_read(FF_DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    // A position already at the end (sect 0) skips the loop and reports FR_NO_FILE again.
    FRESULT res = FR_NO_FILE;
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    while (dp->sect != 0) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const uint8_t *dir = dp->dir;
        uint8_t c = dir[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        uint8_t a = dir[DIR_Attr] & 0x3F;
        dp->obj.attr = a;
        bool is_label = a != AM_LFN && (a & AM_VOL);
        // Skips deleted entries, "." and "..", and whichever of labels and files was not asked
        // for. Since the dot entries are skipped, f_unlink may take FR_NO_FILE from a fresh
        // directory to mean that it is empty.
        if (c == DDEM || c == '.' || is_label != vol || (vol && (a & ~AM_ARC) != AM_VOL)) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= uint8_t(~LLEF);
                ord = c;
                dp->blk_ofs = dp->dptr;
            }
            ord = (c == ord && sum == dir[LDIR_Chksum] && pick_lfn(fs->lfnbuf, dir)) ? uint8_t(ord - 1) : 0xFF;
        } else {
            // The long name counts when the run came down to 0 and its checksum fits this entry.
            // Otherwise lfnbuf may hold part of another name, and blk_ofs tells get_fileinfo to
            // use the short one.
            if (ord != 0 || sum != sum_sfn(dir)) {
                dp->blk_ofs = 0xFFFFFFFF;
            }
            // The position stays on the entry found and the window holds its sector. A caller that
            // wants the following entry steps on with dir_next itself.
            res = FR_OK;
            break;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    // After the end or an error the position is closed, so further reads report the end until
    // dir_sdi rewinds it.
    if (res != FR_OK) {
        dp->sect = 0;
    }
    return res;
}

// Add the entries of the name in dp->fn / fs->lfnbuf; dp ends on the new
// short entry, zeroed except for its name.
FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    unsigned len = 0;
    while (fs->lfnbuf[len] != 0) {
        ++len;
    }
    uint8_t sn[12];
    std::memcpy(sn, dp->fn, 12);
    FRESULT res;
    if (sn[NSFLAG] & NS_LOSS) {
        // A free numbered name is wanted, so the long name must be ignored while searching.
        // Replacing the flags also drops NS_LOSS, which would keep dir_find from comparing short
        // names at all.
        dp->fn[NSFLAG] = NS_NOLFN;
        unsigned n;
        res = FR_OK;
        // Each try searches the whole directory for the candidate. FR_NO_FILE is the good result,
        // the name is free; FR_OK means taken, so the next number is tried.
        for (n = 1; n < 100; ++n) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            res = dir_find(dp);
            if (res != FR_OK) {
                break;
            }
        }
        if (n == 100) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        // gen_numname replaced the 11 name bytes and not the flags, which are put back here for
        // the DIR_NTres byte below.
        dp->fn[NSFLAG] = sn[NSFLAG];
    }
    // The long-name parts are rounded up and the short entry is added. A name of 20 characters
    // takes 32 / 13 = 2 parts and 3 entries; one of 13 takes 25 / 13 = 1 part and 2 entries.
    unsigned n_ent = (sn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent > 0) {
        // dir_alloc stopped on the last entry of the run, so the position goes back by the number
        // of long-name parts. The checksum is taken now because fn has its final tail.
        res = dir_sdi(dp, dp->dptr - n_ent * SZDIRE);
        if (res == FR_OK) {
            uint8_t sum = sum_sfn(dp->fn);
            // The parts are written from the highest number down to 1. The step behind part 1
            // lands on the place reserved for the short entry. No growth is asked for, as the
            // whole run exists already.
            do {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) {
                    break;
                }
                put_lfn(fs->lfnbuf, dp->dir, uint8_t(n_ent), sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent > 0);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res == FR_OK) {
            std::memset(dp->dir, 0, SZDIRE);
            std::memcpy(dp->dir + DIR_Name, dp->fn, 11);
            // NS_BODY and NS_EXT have the values that DIR_NTres uses on disk, so they are stored
            // as they are.
            dp->dir[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            fs->wflag = 1;
        }
    }
    return res;
}

// Mark the entry at dp (and its long-name parts) deleted.
FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    // On entry dp stands on the short entry. With blk_ofs set, the loop starts at the first
    // long-name part and marks entries until it is back at this offset; without it, the one entry
    // is marked.
    uint32_t last = dp->dptr;
    FRESULT res = dp->blk_ofs == 0xFFFFFFFF ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        dp->dir[DIR_Name] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
}

// Append the UTF-8 of a UTF-16 name; false when it is malformed or does not fit.
bool lfn_to_utf8(const uint16_t *lfn, char *out, unsigned room) {
    unsigned n = 0;
    for (unsigned i = 0; lfn[i] != 0; ++i) {
        uint32_t c = lfn[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t d = lfn[i + 1];
            if (d < 0xDC00 || d > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        // Leaves room for the longest UTF-8 character, 4 bytes, and the terminator. A name may be
        // refused although it would just have fitted; get_fileinfo then shows the short name.
        if (n + 4 >= room) {
            return false;
        }
        n += ff_utf8_encode(c, out + n);
    }
    out[n] = 0;
    return true;
}

// The short name of an entry as UTF-8, small letters where DIR_NTres says.
void sfn_to_utf8(const uint8_t *dir, char *out, bool apply_case) {
    unsigned n = 0;
    for (unsigned i = 0; i < 11; ++i) {
        uint8_t c = dir[i];
        // Spaces pad the base and the extension and are not shown. A blank extension is skipped
        // before the dot at index 8 is added, so "README" gets none.
        if (c == ' ') {
            continue;
        }
        if (i == 8) {
            out[n++] = '.';
        }
        if (i == 0 && c == RDDEM) {
            c = DDEM;
        }
        // The small-letter flags are applied for the name shown to the user. altname passes false
        // and keeps the capitals stored on disk.
        if (apply_case && c >= 'A' && c <= 'Z' && (dir[DIR_NTres] & (i >= 8 ? NS_EXT : NS_BODY))) {
            c = uint8_t(c + 0x20);
        }
        n += ff_utf8_encode(ff_oem2uni(c), out + n);
    }
    if (n > 0 && out[n - 1] == '.') {
        --n;  // an extension of spaces only
    }
    out[n] = 0;
}

// Expects the entry of dp to be in the window still and lfnbuf to hold the name that dir_read or
// dir_find matched, so it has to run before anything moves either of them. When the long name is
// not valid UTF-16 or too long for fname, the short name takes its place.
void get_fileinfo(const FF_DIR *dp, FILINFO *fno) {
    const FATFS *fs = dp->obj.fs;
    const uint8_t *dir = dp->dir;
    sfn_to_utf8(dir, fno->altname, false);
    if (dp->blk_ofs == 0xFFFFFFFF || !lfn_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname)) {
        sfn_to_utf8(dir, fno->fname, true);
    }
    fno->fattrib = dir[DIR_Attr] & 0x3F;
    fno->fsize = ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_ModTime);
    // The date is the word behind the time. A stored get_fattime dword splits the same way, with
    // the date in its upper half.
    fno->fdate = ld_word(dir + DIR_ModTime + 2);
}

// Walk a path from the root or the current directory. On success dp is on
// the entry of the last segment, or (NS_NONAME) names the directory itself.
FRESULT follow_path(FF_DIR *dp, const char *path) {
    FATFS *fs = dp->obj.fs;
    if (*path == '/' || *path == '\\') {
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    while (*path == '/' || *path == '\\') {
        ++path;
    }
    dp->obj.attr = AM_DIR;
    if (*path == 0) {
        // The path was empty or made of separators, so there is no entry to stand on. Callers test
        // NS_NONAME before they touch dp->dir.
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        // The segment is searched in the directory held in obj.sclust, which moves down one level
        // per round.
        res = dir_find(dp);
        uint8_t ns = dp->fn[NSFLAG];
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NS_DOT) {
                    // "." and ".." of the root are the root itself
                    dp->obj.attr = AM_DIR;
                    if (!(ns & NS_LAST)) {
                        continue;
                    }
                    dp->fn[NSFLAG] = NS_NONAME;
                    return dir_sdi(dp, 0);
                }
                // FR_NO_FILE is kept for a missing last segment. It tells f_open, f_mkdir and
                // f_rename that the parent exists, and dp->fn, lfnbuf and obj.sclust are then
                // ready for dir_register. A gap earlier in the path is FR_NO_PATH.
                if (!(ns & NS_LAST)) {
                    res = FR_NO_PATH;
                }
            }
            return res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(dp->obj.attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        // dir_cluster turns the FAT32 root's real cluster into 0, so the root has a single value
        // wherever directories are compared.
        dp->obj.sclust = dir_cluster(fs, ld_clust(fs, dp->dir));
    }
}

// Mount on demand (see f_mount). writing: the caller is about to write.
FRESULT mount_volume(FATFS *fs, bool writing);

// Checks a file or directory handle before use. Mounting raises fs->id, so a handle opened before
// a remount no longer matches. Unlike mount_volume it does not bring a device back up: a device
// that lost its state makes the handle invalid.
FRESULT validate(const FFOBJID *obj, FATFS **rfs) {
    *rfs = nullptr;
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    DSTATUS st = STA_NOINIT;
    if (disk_ioctl(obj->fs->drv, IOCTL_STATUS, &st) != RES_OK || (st & STA_NOINIT)) {
        return FR_INVALID_OBJECT;
    }
    *rfs = obj->fs;
    return FR_OK;
}

// ---- mounting ------------------------------------------------------------------------

// 0: a FAT boot sector; 1: a boot-record signature without one; 2: neither;
// 3: the disk failed.
int check_fs(FATFS *fs, LBA_t sect) {
    // What the window held belongs to the former state of the volume. It is dropped unsaved, and
    // NO_LBA forces a real read.
    fs->wflag = 0;
    fs->winsect = NO_LBA;
    if (move_window(fs, sect) != FR_OK) {
        return 3;
    }
    const uint8_t *b = fs->win;
    bool sig = ld_word(b + BS_55AA) == 0xAA55;
    uint8_t j = b[BS_JmpBoot];
    if (j == 0xEB || j == 0xE9 || j == 0xE8) {
        unsigned spc = b[BPB_SecPerClus];
        unsigned bps = ld_word(b + BPB_BytsPerSec);
        // x & (x - 1) is 0 for powers of two. Sector sizes up to 4096 pass as a FAT boot sector
        // here; mount_volume later refuses those that differ from FF_SECTOR_SIZE.
        if ((bps & (bps - 1)) == 0 && bps >= 512 && bps <= 4096 && spc != 0 && (spc & (spc - 1)) == 0 &&
            ld_word(b + BPB_RsvdSecCnt) != 0 && (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2)) {
            return 0;
        }
    }
    return sig ? 1 : 2;
}

FRESULT mount_volume(FATFS *fs, bool writing) {
    if (fs == nullptr) {
        return FR_NOT_ENABLED;
    }
    DSTATUS stat = 0;
    // The usual case: the volume is mounted and the device still ready, so every call by path
    // comes through here at the cost of a status query. Write protection is checked afresh each
    // time.
    if (fs->fs_type != 0) {
        if (disk_ioctl(fs->drv, IOCTL_STATUS, &stat) == RES_OK && !(stat & STA_NOINIT)) {
            return writing && (stat & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    // From here on a return with an error leaves the volume unmounted, since fs_type gets its
    // value as one of the last steps.
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_LBA;
    stat = STA_NOINIT;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &stat) != RES_OK || (stat & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (writing && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }
    uint16_t ss = FF_SECTOR_SIZE;
    if (disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SECTOR_SIZE) {
        return FR_DISK_ERR;
    }
    LBA_t disk_sectors = 0;  // 0: unknown
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) {
        disk_sectors = 0;
    } else if (disk_sectors == 0) {
        return FR_NO_FILESYSTEM;  // an empty device
    }

    LBA_t bsect = 0;
    int fmt = check_fs(fs, 0);
    if (fmt == 3) {
        return FR_DISK_ERR;
    }
    if (fs->part > 4) {
        return FR_INVALID_DRIVE;
    }
    // part 0 accepts a volume that starts at sector 0 or else takes the first partition with a FAT
    // boot sector; 1 to 4 ask for that partition and no other.
    if (fs->part != 0 || fmt != 0) {
        if (fmt == 2 || ld_word(fs->win + BS_55AA) != 0xAA55) {
            return FR_NO_FILESYSTEM;
        }
        // The start sectors are copied out first because check_fs reads each candidate into the
        // window and overwrites the partition table.
        LBA_t starts[4];
        for (unsigned i = 0; i < 4; ++i) {
            const uint8_t *pte = fs->win + MBR_Table + 16 * i;
            starts[i] = ld_dword(pte + PTE_SizLba) != 0 ? ld_dword(pte + PTE_StLba) : 0;
        }
        // Stays 2 when the chosen entries are empty or lie beyond the disk, so that the result is
        // FR_NO_FILESYSTEM.
        fmt = 2;
        unsigned first = fs->part != 0 ? fs->part - 1u : 0u;
        unsigned last = fs->part != 0 ? fs->part - 1u : 3u;
        for (unsigned i = first; i <= last && fmt != 0; ++i) {
            bsect = starts[i];
            if (bsect != 0 && (disk_sectors == 0 || bsect < disk_sectors)) {
                fmt = check_fs(fs, bsect);
                if (fmt == 3) {
                    return FR_DISK_ERR;
                }
            }
        }
        if (fmt != 0) {
            return FR_NO_FILESYSTEM;
        }
    }

    // Check the geometry before believing any of it.
    const uint8_t *b = fs->win;
    if (ld_word(b + BPB_BytsPerSec) != FF_SECTOR_SIZE) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t fasize = ld_word(b + BPB_FATSz16);
    if (fasize == 0) {
        fasize = ld_dword(b + BPB_FATSz32);
    }
    uint8_t n_fats = b[BPB_NumFATs];
    uint32_t csize = b[BPB_SecPerClus];
    uint32_t n_rootdir = ld_word(b + BPB_RootEntCnt);
    uint32_t tsect = ld_word(b + BPB_TotSec16);
    if (tsect == 0) {
        tsect = ld_dword(b + BPB_TotSec32);
    }
    uint32_t nrsv = ld_word(b + BPB_RsvdSecCnt);
    if (fasize == 0 || (n_fats != 1 && n_fats != 2) || csize == 0 || (csize & (csize - 1)) || nrsv == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Sums are made in 64 bits, as the fields come from the disk and can be large enough to
    // overflow 32. A sector of 512 bytes holds 16 root entries: reserved 1, two FATs of 20 and 512
    // root entries give 1 + 40 + 32 = 73 sectors.
    uint64_t sysect = uint64_t(nrsv) + uint64_t(fasize) * n_fats + (n_rootdir + 15) / 16;
    // Demands room for at least one cluster and so keeps tsect - sysect below from wrapping.
    if (uint64_t(tsect) < sysect + csize) {
        return FR_NO_FILESYSTEM;
    }
    if (disk_sectors != 0 && uint64_t(bsect) + tsect > disk_sectors) {
        return FR_NO_FILESYSTEM;  // the volume claims more than the disk has
    }
    // Sector numbers of the volume have to fit 32 bits, or later additions to bsect could wrap to
    // the front of the disk.
    if (uint64_t(bsect) + tsect > 0xFFFFFFFFull) {
        return FR_NO_FILESYSTEM;
    }
    // The type follows from the number of clusters and not from a text in the boot sector. 20480
    // sectors less the 73 above, in clusters of 4, give 5101 clusters.
    uint64_t nclst = (tsect - sysect) / csize;
    uint8_t type = nclst < MAX_FAT12 ? FS_FAT12 : nclst < MAX_FAT16 ? FS_FAT16 : FS_FAT32;
    if (nclst > MAX_FAT32) {
        return FR_NO_FILESYSTEM;
    }
    // FAT entries 0 and 1 belong to no cluster, so valid cluster numbers run from 2 to n_fatent -
    // 1.
    uint32_t n_fatent = uint32_t(nclst) + 2;
    uint64_t szbfat;
    // On FAT32 this is the root's first cluster, on the other types the root's first sector. Users
    // of fs->dirbase have to look at the type.
    LBA_t dirbase;
    if (type == FS_FAT32) {
        if (ld_word(b + BPB_FSVer32) != 0 || n_rootdir != 0 || ld_word(b + BPB_FATSz16) != 0) {
            return FR_NO_FILESYSTEM;
        }
        dirbase = ld_dword(b + BPB_RootClus32);
        if (dirbase < 2 || dirbase >= n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        szbfat = uint64_t(n_fatent) * 4;
    } else {
        if (n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        dirbase = bsect + nrsv + fasize * n_fats;
        // FAT12 needs 1.5 bytes per entry, rounded up: 5 entries give 7 + 1 = 8 bytes.
        szbfat = type == FS_FAT16 ? uint64_t(n_fatent) * 2 : uint64_t(n_fatent) * 3 / 2 + (n_fatent & 1);
    }
    // The FAT has to cover every cluster, or get_fat would read sectors behind it as links. On
    // FAT16, 5101 clusters need 5103 * 2 = 10206 bytes, which is 20 sectors of 512.
    if (fasize < (szbfat + FF_SECTOR_SIZE - 1) / FF_SECTOR_SIZE) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fats = n_fats;
    fs->csize = uint16_t(csize);
    fs->n_rootdir = uint16_t(n_rootdir);
    fs->n_fatent = n_fatent;
    fs->fsize = fasize;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->dirbase = dirbase;
    fs->database = bsect + LBA_t(sysect);
    // 0xFFFFFFFF stands for unknown in both fields. f_getfree then counts, and create_chain starts
    // its search at the first cluster.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    fs->fsinfo = 0;
    if (type == FS_FAT32) {
        uint32_t fsi = ld_word(b + BPB_FSInfo32);
        if (fsi >= 1 && fsi < nrsv) {
            fs->fsinfo = bsect + fsi;
            // This move replaces the boot sector that b points to, so the geometry had to be read
            // before. A failed read or a wrong signature does not stop the mount; fsi_flag keeps
            // 0x80 and the counts stay unknown.
            if (move_window(fs, fs->fsinfo) == FR_OK && ld_dword(fs->win + FSI_LeadSig) == 0x41615252 &&
                ld_dword(fs->win + FSI_StrucSig) == 0x61417272 && ld_dword(fs->win + FSI_TrailSig) == 0xAA550000) {
                fs->fsi_flag = 0;
                uint32_t fre = ld_dword(fs->win + FSI_Free_Count);
                uint32_t nxt = ld_dword(fs->win + FSI_Nxt_Free);
                // The stored counts are taken when they are possible for this volume. A value out
                // of range is left as unknown.
                if (fre <= nclst) {
                    fs->free_clst = fre;
                }
                if (nxt >= 2 && nxt < n_fatent) {
                    fs->last_clst = nxt;
                }
            }
        }
    }
    fs->fs_type = type;
    fs->cdir = 0;
    // A new id makes handles from an earlier mount fail in validate.
    fs->id = uint16_t(fs->id + 1);
    return FR_OK;
}

}  // namespace

// ---- volumes ---------------------------------------------------------------------------

FRESULT f_mount(FATFS *fs) {
    if (fs == nullptr) {
        return FR_NOT_ENABLED;
    }
    // Forces mount_volume to read the volume afresh; with fs_type still set it would return early
    // on a ready device.
    fs->fs_type = 0;
    return mount_volume(fs, false);
}

void f_umount(FATFS *fs) {
    // Nothing is written here. A changed window is dropped, so files have to be synced or closed
    // before.
    if (fs != nullptr) {
        fs->fs_type = 0;
        fs->wflag = 0;
        fs->winsect = NO_LBA;
    }
}

FRESULT f_getfree(FATFS *fs, uint32_t *nclst) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    // The unknown mark 0xFFFFFFFF is above the limit and leads to the count below, whose result is
    // kept for later calls.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    uint32_t nfree = 0;
    // FAT12 entries can cross sectors, so get_fat puts them together. The wider entries below are
    // read straight from the window, and sequential clusters mean one disk read per FAT sector.
    if (fs->fs_type == FS_FAT12) {
        for (uint32_t clst = 2; clst < fs->n_fatent; ++clst) {
            uint32_t v = get_fat(fs, clst);
            if (v == 0xFFFFFFFF) {
                return FR_DISK_ERR;
            }
            if (v == 1) {
                return FR_INT_ERR;
            }
            nfree += v == 0;
        }
    } else {
        unsigned esz = fs->fs_type == FS_FAT16 ? 2 : 4;
        for (uint32_t clst = 2; clst < fs->n_fatent; ++clst) {
            uint32_t byte = clst * esz;
            res = move_window(fs, fs->fatbase + byte / FF_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            const uint8_t *p = fs->win + byte % FF_SECTOR_SIZE;
            uint32_t v = esz == 2 ? ld_word(p) : ld_dword(p) & 0x0FFFFFFF;
            nfree += v == 0;
        }
    }
    fs->free_clst = nfree;
    // Lets the next sync_fs store the count in FSInfo, if the volume has a usable one. This call
    // itself does not write it.
    fs->fsi_flag |= 1;
    *nclst = nfree;
    return FR_OK;
}

FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (label != nullptr) {
        FF_DIR dj;
        dj.obj.fs = fs;
        dj.obj.sclust = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, true);
        }
        // A volume without a label entry gives an empty string and FR_OK. label needs room for 11
        // characters in UTF-8 and the terminator.
        label[0] = 0;
        if (res == FR_OK) {
            unsigned n = 0;
            for (unsigned i = 0; i < 11; ++i) {
                uint8_t c = dj.dir[i];
                if (i == 0 && c == RDDEM) {
                    c = DDEM;
                }
                n += ff_utf8_encode(ff_oem2uni(c), label + n);
            }
            while (n > 0 && label[n - 1] == ' ') {
                --n;
            }
            label[n] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn != nullptr) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
        }
    }
    return res;
}

FRESULT f_setlabel(FATFS *fs, const char *label) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    uint8_t dirvn[11];
    std::memset(dirvn, ' ', sizeof dirvn);
    unsigned di = 0;
    // The text is checked and converted completely before the directory is touched, so an invalid
    // label changes nothing. Up to 11 characters of the OEM code page fit.
    for (const char *p = label; *p != 0;) {
        int32_t uc = ff_utf8_decode(&p);
        if (uc < 0 || uc < 0x20 || (uc < 0x80 && std::strchr("\"*+,.:;<=>?[]|\x7F", int(uc)) != nullptr)) {
            return FR_INVALID_NAME;
        }
        uint8_t c = ff_uni2oem(ff_wtoupper(uint32_t(uc)));
        if (c == 0 || di >= 11) {
            return FR_INVALID_NAME;
        }
        dirvn[di++] = c;
    }
    while (di > 0 && dirvn[di - 1] == ' ') {
        --di;
    }
    if (dirvn[0] == DDEM) {
        return FR_INVALID_NAME;
    }
    if (di > 0 && dirvn[0] == ' ') {
        return FR_INVALID_NAME;  // a label cannot start with a space
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
    }
    uint32_t tm = get_fattime();
    if (res == FR_OK) {
        // An empty or blank label means none: an existing entry is marked deleted here, and in the
        // branch below nothing is created.
        if (di > 0) {
            std::memcpy(dj.dir, dirvn, 11);
            st_dword(dj.dir + DIR_ModTime, tm);
        } else {
            dj.dir[DIR_Name] = DDEM;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (di > 0) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                res = move_window(fs, dj.sect);
            }
            if (res == FR_OK) {
                std::memset(dj.dir, 0, SZDIRE);
                std::memcpy(dj.dir, dirvn, 11);
                dj.dir[DIR_Attr] = AM_VOL;
                st_dword(dj.dir + DIR_ModTime, tm);
                fs->wflag = 1;
            }
        }
    }
    // The boot sector (and its FAT32 copy) carries the label too; tools compare the two.
    if (res == FR_OK) {
        unsigned sig = fs->fs_type == FS_FAT32 ? BS_BootSig32 : BS_BootSig;
        unsigned lab = fs->fs_type == FS_FAT32 ? BS_VolLab32 : BS_VolLab;
        const uint8_t *text = di > 0 ? dirvn : reinterpret_cast<const uint8_t *>("NO NAME    ");
        LBA_t backup = 0;
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            if (fs->fs_type == FS_FAT32) {
                // The boot copy has to lie in the reserved area and must not be the FSInfo sector.
                // Its position is read now, since moving to the copy replaces this sector.
                uint32_t bk = ld_word(fs->win + BPB_BkBootSec32);
                if (bk != 0 && bk < ld_word(fs->win + BPB_RsvdSecCnt) && fs->volbase + bk != fs->fsinfo) {
                    backup = fs->volbase + bk;
                }
            }
            // The label field is written where the byte at sig is 0x29. Without it those bytes may
            // mean something else and are left alone.
            if (fs->win[sig] == 0x29) {
                std::memcpy(fs->win + lab, text, 11);
                fs->wflag = 1;
            }
        }
        if (res == FR_OK && backup != 0) {
            res = move_window(fs, backup);
            if (res == FR_OK && fs->win[sig] == 0x29) {
                std::memcpy(fs->win + lab, text, 11);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

// ---- files -----------------------------------------------------------------------------

FRESULT f_open(FATFS *fs, FIL *fp, const char *path, uint8_t mode) {
    if (fp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    // The handle belongs to no volume until the end of a successful open, so one from a failed
    // open is refused by validate.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_SEEKEND;
    // A mode bit other than FA_READ may lead to a write, so it needs a volume that is not
    // write-protected.
    FRESULT res = mount_volume(fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = dir_register(&dj);
            }
            // A newly registered entry is zeroed except for its name. Adding this bit sends it
            // through the setup below, which gives it times, attributes and an empty size.
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            uint8_t *dir = dj.dir;
            // The old chain's start is read before the entry is cleared. The entry then drops its
            // data before the chain is freed, so an error between the two loses clusters but
            // leaves no file that points to free ones.
            uint32_t cl = ld_clust(fs, dir);
            uint32_t tm = get_fattime();
            st_dword(dir + DIR_CrtTime, tm);
            st_dword(dir + DIR_ModTime, tm);
            st_word(dir + DIR_LstAccDate, uint16_t(tm >> 16));
            dir[DIR_Attr] = AM_ARC;
            st_clust(fs, dir, 0);
            st_dword(dir + DIR_FileSize, 0);
            fs->wflag = 1;
            if (cl != 0) {
                // remove_chain moves the window over the FAT. Coming back to the saved sector
                // makes dj.dir valid again for the code below, which takes the entry's position
                // and fields from it.
                LBA_t sc = fs->winsect;
                res = remove_chain(fs, cl, 0);
                if (res == FR_OK) {
                    res = move_window(fs, sc);
                    // The next search for a free cluster starts at cl, so the new content reuses
                    // the space just freed.
                    fs->last_clst = cl - 1;
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    if (mode & FA_CREATE_ALWAYS) {
        // Makes f_close store the entry even when nothing is written to the new file.
        mode |= FA_MODIFIED;
    }
    // The window is on the directory entry here. Sector and offset are remembered so that f_sync
    // can update the entry without walking the path again.
    fp->dir_sect = fs->winsect;
    fp->dir_ofs = uint16_t(dj.dir - fs->win);
    fp->obj.sclust = ld_clust(fs, dj.dir);
    fp->obj.objsize = ld_dword(dj.dir + DIR_FileSize);
    fp->obj.attr = dj.dir[DIR_Attr];
    // A size the volume cannot hold, or data without a first cluster, is damage.
    uint64_t capacity = uint64_t(fs->n_fatent - 2) * cluster_bytes(fs);
    if (fp->obj.objsize > capacity || (fp->obj.objsize != 0 && !is_link(fs, fp->obj.sclust)) ||
        (fp->obj.sclust != 0 && !is_link(fs, fp->obj.sclust))) {
        return FR_INT_ERR;
    }
    fp->cltbl = nullptr;
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->flag = mode & ~FA_SEEKEND;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    if (mode & FA_SEEKEND) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

namespace {

// A transfer of `cc` sectors up to the end of the current cluster grows by
// the whole clusters that follow it on the disk while `wanted` sectors are
// left, so that a long read or write is one disk transfer per run (on flash,
// one page rewrite per page instead of per cluster). Reading follows the
// chain; writing extends it, and a new cluster that does not follow stays
// linked for the next round. fp->clust ends at the last cluster joined.
unsigned join_following_clusters(FIL *fp, unsigned cc, unsigned wanted, bool extend) {
    FATFS *fs = fp->obj.fs;
    uint32_t last = fp->clust;
    // With csize 4, cc 2 and wanted 12 the transfer grows to 6 and 10 sectors if two clusters
    // follow; the 2 left over are less than a cluster. A failure or a full volume also ends the
    // loop without a report, and the caller meets it when it asks for the same link in its next
    // round.
    while (fp->cltbl == nullptr && wanted - cc >= fs->csize) {
        uint32_t next = extend ? create_chain(fs, last) : get_fat(fs, last);
        if (next != last + 1 || !is_link(fs, next)) {
            break;
        }
        last = next;
        cc += fs->csize;
    }
    fp->clust = last;
    return cc;
}

}  // namespace

FRESULT f_read(FIL *fp, void *buff, unsigned btr, unsigned *br) {
    *br = 0;
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    // An error in the middle of a transfer leaves the position unreliable, so it is stored in the
    // handle by fail and returned by later reads, writes and seeks.
    if (fp->err) {
        return FRESULT(fp->err);
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = unsigned(remain);
    }
    uint8_t *rbuff = static_cast<uint8_t *>(buff);
    auto fail = [fp](FRESULT r) {
        fp->err = r;
        return r;
    };
    while (btr > 0) {
        unsigned rcnt;
        // A read has up to three phases. With 512-byte sectors, 600 bytes from offset 1000 take 24
        // bytes through the window to the boundary at 1024, one whole sector straight into the
        // caller's buffer, and the last 64 bytes through the window.
        if (fp->fptr % FF_SECTOR_SIZE == 0) {
            // csize is a power of two, so the mask gives the sector's index within its cluster.
            unsigned csect = unsigned(fp->fptr / FF_SECTOR_SIZE) & (fs->csize - 1u);
            // At a cluster boundary fp->clust still names the cluster before it; f_lseek leaves it
            // that way too. The next one comes from the start of the file, the map or the FAT, and
            // a map that is too short yields 0, which is_link rejects.
            if (csect == 0) {
                uint32_t clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl != nullptr) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = get_fat(fs, fp->clust);
                }
                if (clst == 0xFFFFFFFF) {
                    return fail(FR_DISK_ERR);
                }
                if (!is_link(fs, clst)) {
                    return fail(FR_INT_ERR);  // the chain is shorter than the file
                }
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return fail(FR_INT_ERR);
            }
            sect += csect;
            unsigned cc = btr / FF_SECTOR_SIZE;
            if (cc > 0) {
                if (csect + cc > fs->csize) {
                    cc = join_following_clusters(fp, fs->csize - csect, btr / FF_SECTOR_SIZE, false);
                }
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    return fail(FR_DISK_ERR);
                }
                // The direct read bypassed the window, which may hold a newer version of one of
                // these sectors. That sector is laid over the data just read. The unsigned
                // difference is small only when winsect lies within the run.
                if (fs->wflag && fs->winsect - sect < cc) {
                    std::memcpy(rbuff + (fs->winsect - sect) * FF_SECTOR_SIZE, fs->win, FF_SECTOR_SIZE);
                }
                rcnt = FF_SECTOR_SIZE * cc;
                fp->fptr += rcnt;
                rbuff += rcnt;
                btr -= rcnt;
                *br += rcnt;
                continue;
            }
            // Kept for the following calls: while the position is inside a sector, the block above
            // is skipped and this value is used.
            fp->sect = sect;
        }
        res = move_window(fs, fp->sect);
        if (res != FR_OK) {
            return fail(res);
        }
        unsigned ofs = unsigned(fp->fptr % FF_SECTOR_SIZE);
        rcnt = FF_SECTOR_SIZE - ofs;
        if (rcnt > btr) {
            rcnt = btr;
        }
        std::memcpy(rbuff, fs->win + ofs, rcnt);
        fp->fptr += rcnt;
        rbuff += rcnt;
        btr -= rcnt;
        *br += rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, unsigned btw, unsigned *bw) {
    *bw = 0;
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return FRESULT(fp->err);
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr + btw > 0xFFFFFFFFu) {
        btw = unsigned(0xFFFFFFFFu - fp->fptr);  // FAT files stop below 4 GiB
    }
    const uint8_t *wbuff = static_cast<const uint8_t *>(buff);
    auto fail = [fp](FRESULT r) {
        fp->err = r;
        return r;
    };
    while (btw > 0) {
        unsigned wcnt;
        if (fp->fptr % FF_SECTOR_SIZE == 0) {
            unsigned csect = unsigned(fp->fptr / FF_SECTOR_SIZE) & (fs->csize - 1u);
            if (csect == 0) {
                uint32_t clst;
                if (fp->fptr == 0) {
                    // An empty file has no cluster yet. create_chain(fs, 0) starts a chain, and
                    // the handle learns of it below.
                    clst = fp->obj.sclust;
                    if (clst == 0) {
                        clst = create_chain(fs, 0);
                    }
                } else if (fp->cltbl != nullptr) {
                    // A file with a map cannot grow past it. Beyond the map this gives 0, and the
                    // write stops as on a full volume.
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = create_chain(fs, fp->clust);
                }
                if (clst == 0) {
                    // The result is FR_OK with *bw below the request, which is how the caller
                    // learns of it. Nothing is stored in fp->err.
                    break;  // the volume is full
                }
                if (clst == 1) {
                    return fail(FR_INT_ERR);
                }
                if (clst == 0xFFFFFFFF) {
                    return fail(FR_DISK_ERR);
                }
                fp->clust = clst;
                // The first cluster lives in the handle until f_sync writes it to the directory
                // entry.
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                    fp->flag |= FA_MODIFIED;
                }
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) {
                return fail(FR_INT_ERR);
            }
            sect += csect;
            unsigned cc = btw / FF_SECTOR_SIZE;
            if (cc > 0) {
                if (csect + cc > fs->csize) {
                    cc = join_following_clusters(fp, fs->csize - csect, btw / FF_SECTOR_SIZE, true);
                }
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) {
                    return fail(FR_DISK_ERR);
                }
                // If the window held one of these sectors, its content is now old. It is refreshed
                // and wflag cleared, or a later sync would write the old data over the new.
                if (fs->winsect - sect < cc) {
                    // the window holds one of these sectors: it now matches the disk
                    std::memcpy(fs->win, wbuff + (fs->winsect - sect) * FF_SECTOR_SIZE, FF_SECTOR_SIZE);
                    fs->wflag = 0;
                }
                wcnt = FF_SECTOR_SIZE * cc;
                fp->fptr += wcnt;
                wbuff += wcnt;
                btw -= wcnt;
                *bw += wcnt;
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if (fp->fptr >= fp->obj.objsize) {
                // a sector past the end: nothing in it is worth reading
                res = sync_window(fs);
                if (res != FR_OK) {
                    return fail(res);
                }
                // The disk read is saved, and old disk content behind the end of the file is
                // replaced by zeros. With winsect set to this sector, the move_window below finds
                // it in place and does nothing.
                std::memset(fs->win, 0, sizeof fs->win);
                fs->winsect = sect;
            }
            fp->sect = sect;
        }
        res = move_window(fs, fp->sect);
        if (res != FR_OK) {
            return fail(res);
        }
        unsigned ofs = unsigned(fp->fptr % FF_SECTOR_SIZE);
        wcnt = FF_SECTOR_SIZE - ofs;
        if (wcnt > btw) {
            wcnt = btw;
        }
        std::memcpy(fs->win + ofs, wbuff, wcnt);
        fs->wflag = 1;
        fp->fptr += wcnt;
        wbuff += wcnt;
        btw -= wcnt;
        *bw += wcnt;
        // The size grows in the handle alone. The directory entry follows in f_sync, so data
        // written since the last sync is not yet covered by the size on disk.
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    // Moving to the directory sector also writes out the window, which may hold the last partial
    // sector of the file.
    res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *dir = fs->win + fp->dir_ofs;
    uint32_t tm = get_fattime();
    dir[DIR_Attr] |= AM_ARC;
    st_clust(fs, dir, fp->obj.sclust);
    st_dword(dir + DIR_FileSize, uint32_t(fp->obj.objsize));
    st_dword(dir + DIR_ModTime, tm);
    st_word(dir + DIR_LstAccDate, uint16_t(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    if (res == FR_OK) {
        // Cleared after everything has reached the disk. After an error the flag stays, and the
        // next f_sync repeats the work.
        fp->flag &= uint8_t(~FA_MODIFIED);
    }
    return res;
}

FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    // When the sync fails the handle stays usable, so the caller can try to close again.
    if (res == FR_OK) {
        fp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return FRESULT(fp->err);
    }
    uint32_t bcs = cluster_bytes(fs);

    if (fp->cltbl != nullptr) {
        // Builds the map for clmt_clust. The caller supplies the table with its capacity in
        // cltbl[0]. A chain 10, 11, 12, 40, 41 gives 3, 10, 2, 40, 0 behind the length 6.
        if (ofs == CREATE_LINKMAP) {
            uint32_t *tbl = fp->cltbl + 1;
            uint32_t tlen = fp->cltbl[0];
            // Counts the length word and the final 0; each run of clusters adds two more.
            uint32_t ulen = 2;
            uint32_t cl = fp->obj.sclust;
            uint32_t seen = 0;
            if (cl != 0) {
                do {
                    uint32_t tcl = cl;
                    uint32_t ncl = 0;
                    ulen += 2;
                    uint32_t pcl;
                    do {
                        // The total number of steps is bounded, so a chain that loops ends in an
                        // error.
                        if (++seen > fs->n_fatent) {
                            return FR_INT_ERR;
                        }
                        pcl = cl;
                        ++ncl;
                        cl = get_fat(fs, cl);
                        if (cl == 0xFFFFFFFF) {
                            return FR_DISK_ERR;
                        }
                        if (cl <= 1) {
                            return FR_INT_ERR;
                        }
                    } while (cl == pcl + 1 && cl < fs->n_fatent);
                    // Runs that do not fit are still counted. With FR_NOT_ENOUGH_CORE, cltbl[0]
                    // then holds the length that is needed.
                    if (ulen <= tlen) {
                        *tbl++ = ncl;
                        *tbl++ = tcl;
                    }
                } while (cl < fs->n_fatent);
            }
            fp->cltbl[0] = ulen;
            if (ulen <= tlen) {
                *tbl = 0;
                return FR_OK;
            }
            return FR_NOT_ENOUGH_CORE;
        }
        if (ofs > fp->obj.objsize) {
            ofs = fp->obj.objsize;
        }
        fp->fptr = ofs;
        if (ofs > 0) {
            // The cluster of the byte before the position is wanted, so at a cluster boundary
            // fp->clust names the one just finished, as f_read and f_write expect. With a map, a
            // seek beyond the end is cut to the size even in a writable file.
            fp->clust = clmt_clust(fp, ofs - 1);
            LBA_t dsc = clst2sect(fs, fp->clust);
            if (dsc == 0) {
                return FR_INT_ERR;
            }
            fp->sect = dsc + LBA_t(((ofs - 1) / FF_SECTOR_SIZE) & (fs->csize - 1u));
        }
        return FR_OK;
    }

    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            // Grow the file with zeros as far as there is room.
            res = f_lseek(fp, fp->obj.objsize);
            static constinit const uint8_t zeros[FF_SECTOR_SIZE] = {};
            if (ofs > 0xFFFFFFFFu) {
                ofs = 0xFFFFFFFFu;
            }
            while (res == FR_OK && fp->fptr < ofs) {
                // The first piece reaches the next sector boundary, the others are whole sectors.
                // From size 700, with 512-byte sectors, the first write is 324 bytes. On a full
                // volume f_write comes up short, the loop ends with FR_OK, and fp->fptr shows how
                // far it got.
                FSIZE_t gap = ofs - fp->fptr;
                unsigned n = gap > FF_SECTOR_SIZE - fp->fptr % FF_SECTOR_SIZE ? unsigned(FF_SECTOR_SIZE - fp->fptr % FF_SECTOR_SIZE) : unsigned(gap);
                unsigned done;
                res = f_write(fp, zeros, n, &done);
                if (done < n) {
                    break;
                }
            }
            return res;
        }
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        uint32_t clst;
        // The chain can be followed forwards only, so a target in an earlier cluster starts again
        // from the first. With 4096-byte clusters, going from 5000 to 9000 starts at 4096 with
        // 4904 left, follows one link to 8192 and adds the last 808.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            // forward within or past the current cluster: start from it
            fp->fptr = (ifptr - 1) & ~FSIZE_t(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (!is_link(fs, clst)) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            fp->clust = clst;
        }
        // The loop stops with 1 to bcs bytes left, not 0 to bcs - 1. A position on a cluster
        // boundary thus keeps the cluster before it, and a seek to the end of a file that fills
        // its last cluster asks for no link past the end.
        while (ofs > bcs) {
            ofs -= bcs;
            fp->fptr += bcs;
            clst = get_fat(fs, clst);
            if (clst == 0xFFFFFFFF) {
                fp->err = FR_DISK_ERR;
                return FR_DISK_ERR;
            }
            if (!is_link(fs, clst)) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            fp->clust = clst;
        }
        fp->fptr += ofs;
        // The sector matters in the middle of one. At a boundary f_read and f_write work it out
        // themselves.
        if (ofs % FF_SECTOR_SIZE) {
            nsect = clst2sect(fs, clst);
            if (nsect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            nsect += LBA_t(ofs / FF_SECTOR_SIZE);
        }
    }
    if (fp->fptr % FF_SECTOR_SIZE && nsect != 0) {
        fp->sect = nsect;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return FRESULT(fp->err);
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    if (fp->fptr == 0) {
        if (fp->obj.sclust != 0) {
            res = remove_chain(fs, fp->obj.sclust, 0);
        }
        // The file goes back to having no clusters, and the next write starts a new chain.
        fp->obj.sclust = 0;
    } else {
        // fp->clust holds the last byte to be kept, so it becomes the end of the chain and what
        // follows is freed. When it is already the end, the size alone changes.
        uint32_t ncl = get_fat(fs, fp->clust);
        if (ncl == 0xFFFFFFFF) {
            res = FR_DISK_ERR;
        } else if (ncl == 1) {
            res = FR_INT_ERR;
        } else if (is_link(fs, ncl)) {
            res = remove_chain(fs, ncl, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    if (res != FR_OK) {
        fp->err = res;
    }
    return res;
}

// ---- directories -------------------------------------------------------------------------

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const char *path) {
    if (dp == nullptr) {
        return FR_INVALID_OBJECT;
    }
    dp->obj.fs = nullptr;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    dp->obj.fs = fs;
    res = follow_path(dp, path);
    // With NS_NONAME obj.sclust already names the directory. Otherwise dp stands on an entry in
    // the parent and has to step into the directory it describes.
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        if (dp->obj.attr & AM_DIR) {
            dp->obj.sclust = dir_cluster(fs, ld_clust(fs, dp->dir));
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        dp->obj.id = fs->id;
        // The walk used dp for its searches. This sets it to the start, where f_readdir begins.
        res = dir_sdi(dp, 0);
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    // A null fno rewinds the directory instead of reading.
    if (fno == nullptr) {
        return dir_sdi(dp, 0);
    }
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        // The end is not an error: it is FR_OK with an empty name.
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    // Has to come before dir_next, which moves dp->dir on to the following entry.
    get_fileinfo(dp, fno);
    res = dir_next(dp, false);
    // When the step finds the end, this entry is still good. dp->sect is 0 by then, and the next
    // call reports the end.
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FATFS *fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const char *path, FILINFO *fno) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        // The root has no directory entry to report on.
        if (dj.fn[NSFLAG] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        if (fno != nullptr) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

FRESULT f_unlink(FATFS *fs, const char *path) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        return res;
    }
    if (dj.obj.attr & AM_RDO) {
        return FR_DENIED;
    }
    uint32_t dclst = ld_clust(fs, dj.dir);
    // The start of the chain is checked up front, because remove_chain would refuse it after the
    // entry is gone.
    if (dclst != 0 && !is_link(fs, dclst)) {
        return FR_INT_ERR;  // nothing is changed for an entry that points off the volume
    }
    if (dj.obj.attr & AM_DIR) {
        uint32_t dcl = dir_cluster(fs, dclst);
        if (dcl == 0 || dcl == fs->cdir) {
            return FR_DENIED;  // the root, or the current directory
        }
        // A second position looks into the directory; dj stays on its entry. The window and lfnbuf
        // are overwritten, which does no harm since dir_remove works from the offsets in dj.
        FF_DIR sdj;
        sdj.obj.fs = fs;
        sdj.obj.sclust = dcl;
        res = dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            res = dir_read(&sdj, false);
            if (res == FR_OK) {
                return FR_DENIED;  // not empty
            }
            if (res == FR_NO_FILE) {
                res = FR_OK;
            }
        }
        if (res != FR_OK) {
            return res;
        }
    }
    // The name goes before its clusters are freed. If the work stops in between, space is lost,
    // but no entry points to clusters that can be given to another file.
    res = dir_remove(&dj);
    if (res == FR_OK && dclst != 0) {
        res = remove_chain(fs, dclst, 0);
    }
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_mkdir(FATFS *fs, const char *path) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res == FR_NO_FILE && (dj.fn[NSFLAG] & NS_DOT)) {
        return FR_INVALID_NAME;
    }
    // What is needed is FR_NO_FILE: the parent exists, the name is free, and dj and lfnbuf hold
    // what dir_register takes.
    if (res != FR_NO_FILE) {
        return res;
    }
    uint32_t dcl = create_chain(fs, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1) {
        return FR_INT_ERR;
    }
    if (dcl == 0xFFFFFFFF) {
        return FR_DISK_ERR;
    }
    uint32_t tm = get_fattime();
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        // dir_clear left the window on the first sector of the new cluster, so the two dot entries
        // are built in place.
        uint8_t *d = fs->win;
        std::memset(d + DIR_Name, ' ', 11);
        d[DIR_Name] = '.';
        d[DIR_Attr] = AM_DIR;
        st_dword(d + DIR_CrtTime, tm);
        st_dword(d + DIR_ModTime, tm);
        st_word(d + DIR_LstAccDate, uint16_t(tm >> 16));
        st_clust(fs, d, dcl);
        std::memcpy(d + SZDIRE, d, SZDIRE);
        d[SZDIRE + 1] = '.';
        // ".." points to the parent, with 0 standing for the root on FAT32 as well.
        st_clust(fs, d + SZDIRE, dj.obj.sclust);
        fs->wflag = 1;
        // The new directory gets its name once its content is complete. The moves in dir_register
        // write the dot entries to disk. If registering fails, the cluster is given back below.
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        uint8_t *dir = dj.dir;
        st_dword(dir + DIR_CrtTime, tm);
        st_dword(dir + DIR_ModTime, tm);
        st_word(dir + DIR_LstAccDate, uint16_t(tm >> 16));
        st_clust(fs, dir, dcl);
        dir[DIR_Attr] = AM_DIR;
        fs->wflag = 1;
        res = sync_fs(fs);
    } else {
        (void)remove_chain(fs, dcl, 0);
    }
    return res;
}

FRESULT f_rename(FATFS *fs, const char *path_old, const char *path_new) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR djo;
    djo.obj.fs = fs;
    res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        return res;
    }
    // The old entry is copied because the searches that follow reuse the window.
    uint8_t buf[SZDIRE];
    std::memcpy(buf, djo.dir, SZDIRE);
    FF_DIR djn = djo;
    // The new path is walked second, so lfnbuf ends up with the new name. djo keeps the offsets of
    // the old entry and its long-name parts for the removal at the end.
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        // the same entry under a name differing in case only may be renamed
        res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (djn.fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    bool is_dir = buf[DIR_Attr] & AM_DIR;
    uint32_t moved = dir_cluster(fs, ld_clust(fs, buf));
    if (is_dir && djn.obj.sclust != djo.obj.sclust) {
        // A directory cannot move below itself: walk up from the new parent.
        uint32_t c = djn.obj.sclust;
        for (uint32_t steps = 0; c != 0; ++steps) {
            if (c == moved) {
                return FR_INVALID_NAME;
            }
            // A parent chain longer than the number of clusters can only be a loop.
            if (steps >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            LBA_t sect = clst2sect(fs, c);
            if (sect == 0) {
                return FR_INT_ERR;
            }
            res = move_window(fs, sect);
            if (res != FR_OK) {
                return res;
            }
            // The ".." entry is the second one in a directory's first sector. Its name is checked
            // before its cluster is followed.
            const uint8_t *dotdot = fs->win + SZDIRE;
            if (dotdot[0] != '.' || dotdot[1] != '.') {
                return FR_INT_ERR;
            }
            c = dir_cluster(fs, ld_clust(fs, dotdot));
        }
        // create_name of the new name is in fs->lfnbuf still: nothing above touched it
    }
    res = dir_register(&djn);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *dir = djn.dir;
    // The new entry keeps its own name and DIR_NTres, which belongs to the spelling of the name.
    // From DIR_CrtTime10 on it takes over the times, the first cluster and the size, so no data is
    // copied. The attributes lie before that point and are set separately.
    std::memcpy(dir + DIR_CrtTime10, buf + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    dir[DIR_Attr] = buf[DIR_Attr];
    if (!is_dir) {
        dir[DIR_Attr] |= AM_ARC;
    }
    fs->wflag = 1;
    // A directory that changed its parent needs its ".." corrected, or later walks upwards would
    // lead to the old place. Within the same parent it is right already.
    if (is_dir && djo.obj.sclust != djn.obj.sclust && moved != 0) {
        LBA_t sect = clst2sect(fs, moved);
        if (sect == 0) {
            return FR_INT_ERR;
        }
        res = move_window(fs, sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t *dotdot = fs->win + SZDIRE;
        if (dotdot[0] == '.' && dotdot[1] == '.') {
            st_clust(fs, dotdot, djn.obj.sclust);
            fs->wflag = 1;
        }
    }
    // The old name is removed last. If the work stops before this, the file has two names and not
    // none.
    res = dir_remove(&djo);
    if (res == FR_OK) {
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_chdir(FATFS *fs, const char *path) {
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        // The path led to the root or to the starting directory itself. obj.sclust holds its
        // cluster, 0 for the root.
        if (dj.fn[NSFLAG] & NS_NONAME) {
            fs->cdir = dj.obj.sclust;
        } else if (dj.obj.attr & AM_DIR) {
            fs->cdir = dir_cluster(fs, ld_clust(fs, dj.dir));
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(FATFS *fs, char *buff, unsigned len) {
    if (len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    buff[0] = 0;
    FRESULT res = mount_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = fs->cdir;
    // The path is built from the end of buff backwards, because the walk goes from the current
    // directory up to the root. With len 16 and /a/bc, the terminator is at 15, "/bc" begins at 12
    // and "/a" at 10; the 6 bytes are then moved to the front.
    unsigned i = len;
    buff[--i] = 0;
    FILINFO fno;
    for (uint32_t steps = 0; dj.obj.sclust != 0 && res == FR_OK; ++steps) {
        if (steps >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        uint32_t ccl = dj.obj.sclust;
        // A directory does not store its own name. The second entry, "..", gives the parent, and
        // the parent is then searched for the entry that leads back to cluster ccl.
        res = dir_sdi(&dj, SZDIRE);
        if (res == FR_OK) {
            res = move_window(fs, dj.sect);
        }
        if (res != FR_OK) {
            break;
        }
        if (dj.dir[0] != '.' || dj.dir[1] != '.') {
            return FR_INT_ERR;
        }
        dj.obj.sclust = dir_cluster(fs, ld_clust(fs, dj.dir));
        res = dir_sdi(&dj, 0);
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) {
                break;
            }
            // The comparison is by cluster number, as the name is what is being looked for.
            if ((dj.dir[DIR_Attr] & AM_DIR) && dir_cluster(fs, ld_clust(fs, dj.dir)) == ccl) {
                break;
            }
            res = dir_next(&dj, false);
        }
        if (res == FR_NO_FILE) {
            return FR_INT_ERR;  // the parent does not list its child
        }
        if (res != FR_OK) {
            break;
        }
        get_fileinfo(&dj, &fno);
        unsigned nl = unsigned(std::strlen(fno.fname));
        // Needs room for the name and the slash in front of it, so i cannot pass below 0.
        if (i < nl + 1) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= nl;
        std::memcpy(buff + i, fno.fname, nl);
        buff[--i] = '/';
    }
    if (res != FR_OK) {
        buff[0] = 0;
        return res;
    }
    // Nothing was added, so the current directory is the root and its path is a single slash.
    if (i == len - 1) {
        buff[--i] = '/';
    }
    // The source and the target can overlap, which memmove allows.
    std::memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const char *path, const FILINFO *fno) {
    FRESULT res = mount_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & (NS_DOT | NS_NONAME))) {
        res = FR_INVALID_NAME;
    }
    if (res == FR_OK) {
        // follow_path left the window on the entry, so the two words are changed in place and the
        // mark below gets them written. The other times stay as they are.
        st_word(dj.dir + DIR_ModTime, fno->ftime);
        st_word(dj.dir + DIR_ModTime + 2, fno->fdate);
        fs->wflag = 1;
        res = sync_fs(fs);
    }
    return res;
}

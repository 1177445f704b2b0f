// extmod/fat/fat_diskio.h: what the FAT driver asks of the system.
// The driver touches its device only through these three calls, with the
// volume's `drv` as the handle, and takes time stamps and volume serials from
// the two sources below. The system supplies all five (the VFS layer's
// block-device glue and the drive's clock).
#pragma once

#include <cstdint>

#include "extmod/fat/fat.h"

typedef uint8_t DSTATUS;
enum : uint8_t { STA_NOINIT = 0x01, STA_NODISK = 0x02, STA_PROTECT = 0x04 };

enum DRESULT : uint8_t {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
};

// disk_ioctl requests and what `buff` points to.
enum : uint8_t {
    CTRL_SYNC = 0,         // nothing: write back any cache
    GET_SECTOR_COUNT = 1,  // LBA_t: sectors on the device
    GET_SECTOR_SIZE = 2,   // uint16_t: bytes per sector
    GET_BLOCK_SIZE = 3,    // uint32_t: erase block in sectors
    IOCTL_INIT = 5,        // DSTATUS: initialise, then the status
    IOCTL_STATUS = 6,      // DSTATUS: the status
};

[[nodiscard]] DRESULT disk_read(void *drv, uint8_t *buff, LBA_t sector, unsigned count);
[[nodiscard]] DRESULT disk_write(void *drv, const uint8_t *buff, LBA_t sector, unsigned count);
[[nodiscard]] DRESULT disk_ioctl(void *drv, uint8_t cmd, void *buff);

// Now as a FAT time stamp: (year - 1980) << 25 | month << 21 | day << 16 |
// hour << 11 | minute << 5 | seconds / 2.
uint32_t get_fattime();
// A serial number for a new volume.
uint32_t make_volid();

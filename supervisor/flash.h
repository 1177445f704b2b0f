// supervisor/flash.h: the internal flash drive as a block device.
//
// The drive is the last 128 KiB of the internal flash: 256 blocks of 512
// bytes in 16 KiB erase pages of 32 blocks. The FAT layer and the USB host
// see 257 device blocks: block 0 is a synthetic master boot record with one
// FAT partition (type 0x06) from block 1 over all 256 flash blocks, and
// device block n >= 1 is flash block n - 1.
//
// There is no write-back cache. A write rewrites every erase page it touches
// through one 16 KiB page buffer: copy the page in, erase it, merge the new
// blocks, program it back, so a write of k blocks within one page costs one
// erase and one program, and every write is on the flash when the call
// returns. "Flush" only refreshes the instruction caches (code is fetched
// from the same flash) and ends the dirty period, during which the
// supervisor tick runs.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct fs_user_mount_t;

inline constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;
inline constexpr uint32_t LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR = 0x102E0000;
inline constexpr uint32_t LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE = 128 * 1024;
inline constexpr uint32_t LUMARO_FLASH_BASE_ADDR = 0x10000000;
inline constexpr uint32_t LUMARO_FLASH_PAGE_SIZE = 16 * 1024;
inline constexpr uint32_t LUMARO_FLASH_PAGE_COUNT = 192;
static_assert(LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR + LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE ==
                  LUMARO_FLASH_BASE_ADDR + LUMARO_FLASH_PAGE_SIZE * LUMARO_FLASH_PAGE_COUNT,
              "the drive is the last pages of the flash");

uint32_t supervisor_flash_get_block_size();
uint32_t supervisor_flash_get_block_count();
void supervisor_flash_init();
// Copy n flash blocks: 0, 1 when block >= 256, 2 when the range leaves the flash.
[[nodiscard]] uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t n);
// Write n flash blocks page by page: 0, or 1 when it stopped at block 256.
// An erase or program failure does not return (safe mode).
[[nodiscard]] uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t n);
// Refresh the instruction caches and end the dirty period.
void supervisor_flash_flush();
void supervisor_flash_release_cache();
// Erase-page index of an address (-1 outside the flash), its start and size.
int flash_get_sector_info(uint32_t addr, uint32_t *start_addr, uint32_t *size);
// A write happened since the last flush.
bool supervisor_flash_is_dirty();

// The native block device of the volume (device blocks, boot record included).
int flash_read_blocks(ov_obj_t self, uint8_t *dest, uint32_t block, uint32_t num);
int flash_write_blocks(ov_obj_t self, const uint8_t *src, uint32_t block, uint32_t num);
bool flash_ioctl(ov_obj_t self, uint32_t cmd, uint32_t arg, ov_int_t *out);
// Make vfs the drive's volume: native device with ioctl, 512-byte blocks,
// partition 1 of the synthetic boot record.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);

// ---- the port's flash controller (the vendor driver on the board) ------------
// Results: 0 on success, negative on failure. Addresses are absolute.

[[nodiscard]] int port_flash_read(uint32_t addr, void *dest, uint32_t len);
// Erase the page holding addr to 0xFF.
[[nodiscard]] int port_flash_page_erase(uint32_t addr);
// Program: bits can only go from 1 to 0.
[[nodiscard]] int port_flash_write(uint32_t addr, uint32_t len, const void *src);
void port_flash_lock();
void port_icache_disable();
void port_icache_enable();
void port_icache_flush();
// The supervisor tick runs while the drive is dirty (it drives the
// auto-reload and status machinery); the port starts and stops it.
void port_flash_dirty_tick(bool on);
// An erase or program failed, or a write fell outside the flash: the board
// restarts into safe mode (flash write failure). Never returns.
[[noreturn]] void port_flash_write_fail();

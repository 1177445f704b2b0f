// ports/host/flash_host.h: the host's simulated flash controller.
//
// Only the drive region (the last 128 KiB of the flash, eight 16 KiB pages)
// exists; other addresses fail as bad parameters. The region lives in RAM
// and, once a backing file is opened, is written through to that file on
// every erase and program, so the drive survives between runs. The
// simulation keeps the flash's rules: an erase sets a whole page to 0xFF,
// programming can only clear bits (the new contents are ANDed into the old),
// and it counts what happened so that wear can be measured.
#pragma once

#include <cstdint>

struct flash_host_stats_t {
    uint32_t pages_erased;
    uint64_t bytes_programmed;
    uint64_t bytes_read;
    // Programs that asked for a 1 where the flash held a 0: the bit stayed
    // 0. A correct block device never does this (it erases first).
    uint32_t program_conflicts;
    uint32_t icache_flushes;
    uint32_t dirty_ticks_on;  // the dirty period started (supervisor tick requested)
};

// Back the region with a file: its contents are loaded (a missing or short
// file reads as erased flash) and every later change is written to it.
// False when the file cannot be opened or created. Null detaches the file
// and leaves the RAM copy as it is.
bool flash_host_open(const char *path);
void flash_host_close();
// The whole region as erased flash, also in the backing file.
void flash_host_erase_all();
// The region's bytes (128 KiB), for tests and tools.
const uint8_t *flash_host_region();
const flash_host_stats_t *flash_host_stats();
void flash_host_reset_stats();
// Fail the next erase or program (after `after` successful ones), to test
// the fatal path.
void flash_host_fail_after(int after);

// The host's simulated flash controller (see flash_host.h).
#include "flash_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/ovprint.h"
#include "supervisor/flash.h"

namespace {

// Emulates flash in a RAM array that serves every read, while erases and programs change the array
// first and then pass the same span to store, which copies it to the backing file if one is open.
// The port_flash functions share one order: prepare the array, check the range, then, for erase
// and program, consult the injected failure before anything changes. A rejected call therefore
// leaves contents and counters as they were.
constexpr uint32_t REGION_START = LUMARO_INTERNAL_FLASH_FILESYSTEM_START_ADDR;
constexpr uint32_t REGION_SIZE = LUMARO_INTERNAL_FLASH_FILESYSTEM_SIZE;

uint8_t region[REGION_SIZE];
bool region_ready;  // the RAM copy starts erased on first use
int backing_fd = -1;
flash_host_stats_t stats;
int fail_countdown = -1;

// Static storage starts as zeros, which would read as fully programmed flash, so the first access
// fills it with 0xFF.
void ensure_ready() {
    if (!region_ready) {
        std::memset(region, 0xFF, sizeof region);
        region_ready = true;
    }
}

// Written as subtractions so that no sum can wrap: len is checked first, which keeps REGION_SIZE -
// len from underflowing. With 131072 bytes, offset 131071 and len 2 fails because 131071 > 131070.
bool in_region(uint32_t addr, uint32_t len) {
    return addr >= REGION_START && len <= REGION_SIZE && addr - REGION_START <= REGION_SIZE - len;
}

// Write the changed span to the backing file.
void store(uint32_t offset, uint32_t len) {
    if (backing_fd < 0) {
        return;
    }
    const uint8_t *p = region + offset;
    // pwrite may accept only part of the span, so the loop continues from where it stopped.
    while (len > 0) {
        ssize_t n = pwrite(backing_fd, p, len, off_t(offset));
        if (n <= 0) {
            std::fprintf(stderr, "flash: cannot write the backing file\n");
            std::abort();
        }
        p += n;
        offset += uint32_t(n);
        len -= uint32_t(n);
    }
}

// After flash_host_fail_after(2) two calls pass (2 to 1, 1 to 0), the third fails and sets -1,
// which disarms it.
bool injected_failure() {
    if (fail_countdown < 0) {
        return false;
    }
    if (fail_countdown == 0) {
        fail_countdown = -1;
        return true;
    }
    --fail_countdown;
    return false;
}

}  // namespace

bool flash_host_open(const char *path) {
    // The old file is detached first, so a failed open leaves the region in RAM only.
    flash_host_close();
    if (path == nullptr) {
        return true;
    }
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        return false;
    }
    std::memset(region, 0xFF, sizeof region);
    region_ready = true;
    size_t got = 0;
    while (got < REGION_SIZE) {
        ssize_t n = pread(fd, region + got, REGION_SIZE - got, off_t(got));
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    // Must be set before store below, which does nothing while the descriptor is negative.
    backing_fd = fd;
    if (got < REGION_SIZE) {
        // A new or short file: it becomes the full region, the rest erased.
        std::memset(region + got, 0xFF, REGION_SIZE - got);
        store(uint32_t(got), uint32_t(REGION_SIZE - got));
    }
    return true;
}

void flash_host_close() {
    if (backing_fd >= 0) {
        fsync(backing_fd);
        close(backing_fd);
        backing_fd = -1;
    }
}

void flash_host_erase_all() {
    std::memset(region, 0xFF, sizeof region);
    region_ready = true;
    store(0, REGION_SIZE);
}

// The pointer is to the live array, so later erases and programs show through it.
const uint8_t *flash_host_region() {
    ensure_ready();
    return region;
}

const flash_host_stats_t *flash_host_stats() { return &stats; }
void flash_host_reset_stats() { std::memset(&stats, 0, sizeof stats); }
void flash_host_fail_after(int after) { fail_countdown = after; }

int port_flash_read(uint32_t addr, void *dest, uint32_t len) {
    ensure_ready();
    if (!in_region(addr, len)) {
        return -3;
    }
    std::memcpy(dest, region + (addr - REGION_START), len);
    stats.bytes_read += len;
    return 0;
}

int port_flash_page_erase(uint32_t addr) {
    ensure_ready();
    if (!in_region(addr, 1)) {
        return -3;
    }
    if (injected_failure()) {
        return -7;
    }
    // Rounds down to the page start: with 16384-byte pages, offset 20000 becomes 16384.
    uint32_t offset = (addr - REGION_START) & ~(LUMARO_FLASH_PAGE_SIZE - 1);
    std::memset(region + offset, 0xFF, LUMARO_FLASH_PAGE_SIZE);
    ++stats.pages_erased;
    store(offset, LUMARO_FLASH_PAGE_SIZE);
    return 0;
}

int port_flash_write(uint32_t addr, uint32_t len, const void *src) {
    ensure_ready();
    if (!in_region(addr, len)) {
        return -3;
    }
    if (injected_failure()) {
        return -7;
    }
    uint32_t offset = addr - REGION_START;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    for (uint32_t i = 0; i < len; ++i) {
        uint8_t old = region[offset + i];
        // Counted per byte: old 0xF0 with new 0x3C leaves 0x30, one conflict, and the write still
        // succeeds.
        if ((old & s[i]) != s[i]) {
            ++stats.program_conflicts;
        }
        region[offset + i] = old & s[i];
    }
    stats.bytes_programmed += len;
    store(offset, len);
    return 0;
}

void port_flash_lock() {}
void port_icache_disable() {}
void port_icache_enable() {}
void port_icache_flush() { ++stats.icache_flushes; }

void port_flash_dirty_tick(bool on) {
    if (on) {
        ++stats.dirty_ticks_on;
    }
}

void port_flash_write_fail() {
    // The board restarts into safe mode and shows the reason; the host has
    // no restart, so it shows the reason and stops.
    std::fputs("flash write failed: the board restarts into safe mode\n", stderr);
    ov_printf(&ov_plat_print, "%S\n", OV_ERROR_TEXT("Failed to write internal flash."));
    std::fflush(stdout);
    std::abort();
}

// The writer rules of volumes and the FAT driver's clock and serial source
// (see filesystem.h). Kept apart from the drive so that the FAT layer links
// without the drive and the rest of the supervisor.
#include <cstdint>

#include "extmod/fat/fat_diskio.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "supervisor/filesystem.h"

namespace {

// Decides who may write a volume from flag bits in its block device, and supplies time stamps and
// serial numbers to the FAT driver. The setters change single bits, and the two writable queries
// compare the combination of three of them. Clock and serial number come from replaceable function
// pointers that start at built-in defaults; the setters turn null back into those defaults, so
// get_fattime and make_volid call them unchecked.
constexpr uint64_t SECONDS_1970_TO_2000 = 946684800;

uint64_t epoch_clock() { return SECONDS_1970_TO_2000; }
bool no_random(uint32_t *) { return false; }

uint64_t (*clock_source)() = epoch_clock;
bool (*serial_source)(uint32_t *) = no_random;
uint32_t serial_fallback = 0x4C554D41;

// Masks out unrelated flags such as the lock bit, which would otherwise upset the equality tests
// in the writable queries.
constexpr uint16_t WRITER_BITS = OV_BLOCKDEV_FLAG_USB_WRITABLE | OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED |
                                 OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= uint16_t(~flag);
    }
}

// Days since 1970-01-01 to a civil date.
void civil_from_days(int64_t z, int *y, unsigned *m, unsigned *d) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths follow one formula. For 1980-01-01, day 3652 becomes 723120: era 4, doe 138732, yoe
    // 379, doy 306, mp 10, hence day 1, month 1, and year 379 + 1600 + 1.
    z += 719468;
    // Rounds towards minus infinity, so doe stays within 0 to 146096 for negative days too.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int(int64_t(yoe) + era * 400 + (*m <= 2));
}

}  // namespace

uint32_t filesystem_fat_time(uint64_t t) {
    constexpr uint64_t SECONDS_1970_TO_1980 = 315532800;
    if (t < SECONDS_1970_TO_1980) {
        t = SECONDS_1970_TO_1980;
    }
    int y;
    unsigned mo;
    unsigned d;
    civil_from_days(int64_t(t / 86400), &y, &mo, &d);
    // The year field has 7 bits, so 1980 + 127 is the last year that fits. Only the date is
    // clamped; the time of day is kept.
    if (y > 2107) {
        y = 2107;
        mo = 12;
        d = 31;
    }
    uint32_t s = uint32_t(t % 86400);
    // Seconds are stored in steps of two, so 59 becomes 29. 2000-01-01 00:00:00 packs to
    // 0x28210000.
    return (uint32_t(y - 1980) << 25) | (mo << 21) | (d << 16) | ((s / 3600) << 11) | (((s / 60) % 60) << 5) | ((s % 60) / 2);
}

uint32_t get_fattime() { return filesystem_fat_time(clock_source()); }

uint32_t make_volid() {
    uint32_t v;
    if (serial_source(&v)) {
        return v;
    }
    return serial_fallback;
}

void filesystem_set_clock(uint64_t (*seconds_since_1970)()) {
    clock_source = seconds_since_1970 != nullptr ? seconds_since_1970 : epoch_clock;
}

void filesystem_set_serial_source(bool (*random32)(uint32_t *out), uint32_t unique_id_word) {
    serial_source = random32 != nullptr ? random32 : no_random;
    serial_fallback = unique_id_word;
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore_write_protection);
}

bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    // Python is shut out in one case: protection on, USB writable and no override. Setting the
    // ignore bit breaks the match and lets it write.
    return (vfs->blockdev.flags & WRITER_BITS) !=
           (OV_BLOCKDEV_FLAG_USB_WRITABLE | OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    // The host is shut out only when protection is the sole writer bit set.
    return (vfs->blockdev.flags & WRITER_BITS) != OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_LOCKED;
    return true;
}

// Clears the bit without checking who set it, so only the caller that got true from blockdev_lock
// may call this.
void blockdev_unlock(fs_user_mount_t *vfs) { vfs->blockdev.flags &= uint16_t(~OV_BLOCKDEV_FLAG_LOCKED); }

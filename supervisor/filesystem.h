// supervisor/filesystem.h: the internal drive: bring-up, the writer rules and
// the FAT driver's clock.
//
// The drive's volume and its mount record are static and outlive every
// interpreter run. Who may write a volume is decided by three of its flags:
// with CONCURRENT_WRITE_PROTECTED set exactly one side writes, the USB host
// when USB_WRITABLE is set, Python otherwise; IGNORE_WRITE_PROTECTION (or no
// protection) lets both write.
#pragma once

#include <cstdint>

struct fs_user_mount_t;

// Mount the drive; when it holds no file system (and create_allowed), or
// when force_create, format it as "LUMARO" with the default files. False
// when no usable drive results.
bool filesystem_init(bool create_allowed, bool force_create);
void filesystem_flush();
bool filesystem_present();
// The drive's volume, or null when it is not present.
fs_user_mount_t *filesystem_lumaro();
// The FAT volume that holds the absolute path (the root mount's for the tree
// root) and, in *rest, what follows its mount point in path ("" for the
// mount point itself). Null when no mount holds the path or its object is
// not a FAT volume.
fs_user_mount_t *filesystem_for_path(const char *path, const char **rest);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);
// Mark a volume busy for a remount: true if it was free, false if already busy.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);
// A remount changed who may write vfs. When it is the drive, a notice waits
// for the mass-storage side, which takes it to report the medium as changed
// once, so that the host re-reads the write protection.
void filesystem_note_remount(fs_user_mount_t *vfs);
[[nodiscard]] bool filesystem_take_remount_notice();

// Where the FAT time stamps and volume serials come from. The clock answers
// seconds since 1970; until the real-time clock service installs itself,
// every stamp reads 2000-01-01 00:00:00, where the board's clock starts. The serial source answers false when it has no
// random bytes (the serial then comes from the processor's unique ID).
void filesystem_set_clock(uint64_t (*seconds_since_1970)());
void filesystem_set_serial_source(bool (*random32)(uint32_t *out), uint32_t unique_id_word);
// The FAT time stamp of a time in seconds since 1970 (years before 1980
// clamp to 1980-01-01).
uint32_t filesystem_fat_time(uint64_t seconds_since_1970);

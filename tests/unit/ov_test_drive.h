// tests/unit/ov_test_drive.h: a fresh internal drive for the tests that read
// or write it: the simulated flash held in memory only, erased and brought up
// with the default files, mounted at "/".
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "py/ovstate.h"
#include "supervisor/filesystem.h"

inline void ov_test_drive_start() {
    flash_host_open(nullptr);
    flash_host_erase_all();
    ASSERT_TRUE(filesystem_init(true, false));
}

// The mount table's records outlive no test.
inline void ov_test_drive_forget() {
    OV_STATE_VM(vfs_mount_table) = nullptr;
    OV_STATE_VM(vfs_cur) = nullptr;
}

// Writes `text` to `path` on the drive, through the FAT driver directly.
inline void ov_test_drive_write(const char *path, const char *text) {
    FIL fp;
    ASSERT_EQ(f_open(&filesystem_lumaro()->fatfs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    unsigned done;
    ASSERT_EQ(f_write(&fp, text, unsigned(strlen(text)), &done), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
}

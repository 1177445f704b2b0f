// Integer settings as the supervisor reads them at interpreter start: the
// value forms strtol accepts, and the console report for a bad value (the
// console turns its "\n" into "\r\n").
#include <gtest/gtest.h>

#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "ov_test_env.h"
#include "py/ovstate.h"
#include "supervisor/filesystem.h"
#include "supervisor/settings.h"

namespace {

class settings : public ::testing::Test {
protected:
    void SetUp() override {
        flash_host_open(nullptr);
        flash_host_erase_all();
        ASSERT_TRUE(filesystem_init(true, false));
        ov_test_vm_start();
    }
    void TearDown() override {
        ov_test_vm_stop();
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
    }
    void write_settings(const char *text) {
        FIL fp;
        ASSERT_EQ(f_open(&filesystem_lumaro()->fatfs, &fp, SETTINGS_PATH, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        unsigned done;
        ASSERT_EQ(f_write(&fp, text, unsigned(strlen(text)), &done), FR_OK);
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
};

TEST_F(settings, integers_take_any_base_and_bad_values_are_reported) {
    write_settings("LUMARO_HEAP_START_SIZE = 0x10000\nSTACK = 010 # octal\nNEG = -5\nBAD = 64k\n"
                   "QUOTED = \"12\"\nLONG = 123456789012345678\n[t]\nAFTER = 1\n");
    struct {
        const char *key;
        settings_err_t err;
        ov_int_t value;
        const char *report;
    } cases[] = {
        {"LUMARO_HEAP_START_SIZE", SETTINGS_OK, 65536, ""},
        {"STACK", SETTINGS_OK, 8, ""},
        {"NEG", SETTINGS_OK, -5, ""},
        {"BAD", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'BAD':\r\nInvalid format\r\n"},
        {"QUOTED", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'QUOTED':\r\nInvalid format\r\n"},
        {"LONG", SETTINGS_ERR_LENGTH, -1, "An error occurred while retrieving 'LONG':\r\nInternal error\r\n"},
        {"AFTER", SETTINGS_ERR_NOT_FOUND, -1, ""},
        {"LUMARO", SETTINGS_ERR_NOT_FOUND, -1, ""},
    };
    for (const auto &c : cases) {
        ov_int_t value = -1;
        testing::internal::CaptureStdout();
        settings_err_t err = settings_get_int(c.key, &value);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.err) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
        EXPECT_EQ(out, c.report) << c.key;
    }
}

TEST_F(settings, typed_values_and_a_missing_drive) {
    write_settings("ON = true\nN = 42\nS = \"true\"\nW = hello world\n");
    ov_obj_t v;
    ASSERT_EQ(settings_get_obj("ON", &v), SETTINGS_OK);
    EXPECT_EQ(v, ov_const_true);
    ASSERT_EQ(settings_get_obj("N", &v), SETTINGS_OK);
    EXPECT_EQ(v, ov_obj_new_small_int(42));
    ASSERT_EQ(settings_get_obj("S", &v), SETTINGS_OK);
    EXPECT_TRUE(ov_obj_is_str(v));
    EXPECT_EQ(settings_get_obj("W", &v), SETTINGS_ERR_BAD_VALUE);
    char buf[4];
    bool quoted;
    EXPECT_EQ(settings_get_buf_terminated("N", buf, 3, &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(settings_get_buf_terminated("N", buf, 2, &quoted), SETTINGS_ERR_LENGTH);
    flash_host_erase_all();
    ASSERT_FALSE(filesystem_init(false, false));
    ov_int_t value = 7;
    EXPECT_EQ(settings_get_int("N", &value), SETTINGS_ERR_OPEN);
    EXPECT_EQ(value, 7);
}

}  // namespace

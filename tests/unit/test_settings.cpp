// Integer settings as the supervisor reads them at interpreter start: the
// value forms strtol accepts, and the console report for a bad value (the
// console turns its "\n" into "\r\n").
#include <gtest/gtest.h>

#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "flash_host.h"
#include "ov_test_drive.h"
#include "ov_test_env.h"
#include "py/ovstate.h"
#include "supervisor/filesystem.h"
#include "supervisor/settings.h"

namespace {

// Writes settings files to the test drive and reads them back through the integer, typed, raw and
// buffer readers, checking result codes, values and what a failed read leaves behind. A test first
// puts a whole file in place with write_settings, then looks keys up one at a time. The fixture
// starts the drive before the interpreter and takes the two down in the opposite order. Larger
// groups of cases sit in tables whose rows pair a key to look up with the outcome expected for it.
class settings : public ::testing::Test {
protected:
    void SetUp() override {
        ov_test_drive_start();
        ov_test_vm_start();
    }
    void TearDown() override {
        ov_test_vm_stop();
        ov_test_drive_forget();
    }
    void write_settings(const char *text) { ov_test_drive_write(SETTINGS_PATH, text); }
};

TEST_F(settings, integers_take_any_base_and_bad_values_are_reported) {
    // STACK has a leading zero and so reads as octal, 010 giving 8, and the comment behind it is
    // not part of the value. WIDE is 2 to the 32nd, one more than 32 bits can hold. AFTER stands
    // below a table header, which puts it out of reach of a plain key lookup.
    write_settings("LUMARO_HEAP_START_SIZE = 0x10000\nSTACK = 010 # octal\nNEG = -5\nBAD = 64k\n"
                   "QUOTED = \"12\"\nLONG = 123456789012345678\nWIDE = 4294967296\nFLOAT = 1.5\n"
                   "[t]\nAFTER = 1\n");
    struct {
        const char *key;
        settings_err_t err;
        // Failing rows expect -1, the value the loop puts in before the call, so they show that a
        // failed read leaves the caller's variable alone.
        ov_int_t value;
        // Malformed and overlong values are reported on the console, while a key that is not found
        // stays silent. The key LUMARO is only the beginning of a name in the file and must not
        // match it.
        const char *report;
    } cases[] = {
        {"LUMARO_HEAP_START_SIZE", SETTINGS_OK, 65536, ""},
        {"STACK", SETTINGS_OK, 8, ""},
        {"NEG", SETTINGS_OK, -5, ""},
        {"BAD", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'BAD':\r\nInvalid format\r\n"},
        {"QUOTED", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'QUOTED':\r\nInvalid format\r\n"},
        {"LONG", SETTINGS_ERR_LENGTH, -1, "An error occurred while retrieving 'LONG':\r\nInternal error\r\n"},
        {"WIDE", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'WIDE':\r\nInvalid format\r\n"},
        {"FLOAT", SETTINGS_ERR_BAD_VALUE, -1, "An error occurred while retrieving 'FLOAT':\r\nInvalid format\r\n"},
        {"AFTER", SETTINGS_ERR_NOT_FOUND, -1, ""},
        {"LUMARO", SETTINGS_ERR_NOT_FOUND, -1, ""},
    };
    for (const auto &c : cases) {
        ov_int_t value = -1;
        // The capture encloses just the one call, so a report is tied to its key and the failure
        // messages of the checks below are not swallowed.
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
    // The quotes decide the type: the same word that gave the constant true for ON is a str here.
    ASSERT_EQ(settings_get_obj("S", &v), SETTINGS_OK);
    EXPECT_TRUE(ov_obj_is_str(v));
    EXPECT_EQ(settings_get_obj("W", &v), SETTINGS_ERR_BAD_VALUE);
    // The text 42 needs two characters and a terminator, so size 3 is an exact fit and size 2 is
    // one short.
    char buf[4];
    bool quoted;
    EXPECT_EQ(settings_get_buf_terminated("N", buf, 3, &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(settings_get_buf_terminated("N", buf, 2, &quoted), SETTINGS_ERR_LENGTH);
    // With the flash erased and formatting not asked for, no file system comes up. This has to be
    // the last step, because the settings written above are gone afterwards.
    flash_host_erase_all();
    ASSERT_FALSE(filesystem_init(false, false));
    ov_int_t value = 7;
    EXPECT_EQ(settings_get_int("N", &value), SETTINGS_ERR_OPEN);
    // The starting 7 survives, so a caller may preset a default before asking.
    EXPECT_EQ(value, 7);
}

// The typed reader tries bool, int and float in turn, each as if the value
// were read into that kind's buffer (16 bytes for bool and int, 48 for a
// float).
TEST_F(settings, typed_values_try_bool_int_then_float) {
    // WIDE has 11 digits and fits the integer buffer, so it stays an int although it exceeds 32
    // bits. PADDED is too long for that buffer and is then refused as a float. HUGE is too long
    // even for the float buffer, the last one tried, and therefore ends in a length error.
    write_settings("T = true\nF = false\nCASE = True\nDEC = 42\nHEX = 0x1F\nOCT = 017\nNEG = -5\nPLUS = +7\n"
                   "WIDE = 12345678901\nHALF = 1.5\nEXP = -2e3\nDOT = 1.\nINF = inf\nMINF = -inf\nPINF = +inf\n"
                   "NAN = nan\nINFINITY = infinity\nLONGINT = 1234567890123456789\nPADDED = 0x00000000000000001\n"
                   "UNDERSCORE = 1_000\nWORDS = hello world\nEXPONLY = 1e\nCOMMENT = 12   # twelve\nNOTHING = # c\n"
                   "HUGE = 1.0000000000000000000000000000000000000000000000\nSTR = \"3.5\"\n");
    enum kind_t { BOOL, INT, FLOAT, STR, ERROR };
    struct {
        const char *key;
        kind_t kind;
        long long int_value;  // bool, int; the error code for ERROR
        float float_value;
    } cases[] = {
        {"T", BOOL, 1, 0},
        {"F", BOOL, 0, 0},
        {"CASE", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        {"DEC", INT, 42, 0},
        {"HEX", INT, 31, 0},
        {"OCT", INT, 15, 0},
        {"NEG", INT, -5, 0},
        {"PLUS", INT, 7, 0},
        {"WIDE", INT, 12345678901LL, 0},
        {"HALF", FLOAT, 0, 1.5f},
        {"EXP", FLOAT, 0, -2000.0f},
        {"DOT", FLOAT, 0, 1.0f},
        {"INF", FLOAT, 0, __builtin_inff()},
        {"MINF", FLOAT, 0, -__builtin_inff()},
        {"PINF", FLOAT, 0, __builtin_inff()},
        {"NAN", FLOAT, 0, __builtin_nanf("")},
        {"INFINITY", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        // Too long for the integer buffer: read as a float.
        {"LONGINT", FLOAT, 0, 1234567890123456789.0f},
        {"PADDED", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        {"UNDERSCORE", FLOAT, 0, 1000.0f},  // the float parser takes digit separators
        {"WORDS", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        {"EXPONLY", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        {"COMMENT", INT, 12, 0},
        {"NOTHING", ERROR, SETTINGS_ERR_BAD_VALUE, 0},
        {"HUGE", ERROR, SETTINGS_ERR_LENGTH, 0},
        {"STR", STR, 0, 0},
        {"MISSING", ERROR, SETTINGS_ERR_NOT_FOUND, 0},
    };
    for (const auto &c : cases) {
        ov_obj_t v = OV_OBJ_NULL;
        settings_err_t err = settings_get_obj(c.key, &v);
        // Error rows carry their code in int_value and have no object to inspect, so they leave
        // the loop body here.
        if (c.kind == ERROR) {
            EXPECT_EQ(err, settings_err_t(c.int_value)) << c.key;
            continue;
        }
        ASSERT_EQ(err, SETTINGS_OK) << c.key;
        switch (c.kind) {
            case BOOL:
                EXPECT_EQ(v, ov_obj_new_bool(c.int_value != 0)) << c.key;
                break;
            case INT:
                ASSERT_TRUE(ov_obj_is_int(v)) << c.key;
                // Compared by value, since two int objects made separately for a number such as
                // 12345678901 need not be the same object.
                EXPECT_TRUE(ov_obj_equal(v, ov_obj_new_int_from_ll(c.int_value))) << c.key;
                break;
            case FLOAT:
                ASSERT_TRUE(ov_obj_is_float(v)) << c.key;
                // Only NaN differs from itself, which picks out the NAN row and is also the way
                // its result is checked.
                if (c.float_value != c.float_value) {
                    EXPECT_NE(ov_obj_float_value(v), ov_obj_float_value(v)) << c.key;
                } else {
                    EXPECT_FLOAT_EQ(ov_obj_float_value(v), c.float_value) << c.key;
                }
                break;
            // Only STR arrives here, because ERROR rows have already moved on to the next case.
            default:
                ASSERT_TRUE(ov_obj_is_str(v)) << c.key;
                EXPECT_STREQ(ov_obj_str_get_str(v), "3.5");
        }
    }
}

// Both readers share the scanner: a value that is malformed as text fails
// the raw reader (os.getenv then gives its default) and the typed one alike.
TEST_F(settings, raw_and_typed_readers_fail_alike) {
    // BIG names a code point above 0x10FFFF, the highest in Unicode, and HEX has a letter that is
    // no hex digit. ESCNL holds a backslash followed by a real line break. A is only the start of
    // the key AB, and table is a header rather than a key.
    write_settings("TRAILING = \"x\" junk\nEMPTY =\nOPEN = \"no end\nBIG = \"\\U00110000\"\nHEX = \"\\u12g4\"\n"
                   "ESCNL = \"a\\\nb\"\nAB = 1\n  INDENTED = 2\nSPACED   =   3\n[table]\nLATER = 4\n");
    struct {
        const char *key;
        // One code serves both readers, so a row fails if either of them departs from the other.
        settings_err_t err;
    } cases[] = {
        {"TRAILING", SETTINGS_ERR_BAD_VALUE}, {"EMPTY", SETTINGS_ERR_BAD_VALUE},  {"OPEN", SETTINGS_ERR_BAD_VALUE},
        {"BIG", SETTINGS_ERR_UNICODE},        {"HEX", SETTINGS_ERR_BAD_VALUE},    {"ESCNL", SETTINGS_ERR_BAD_VALUE},
        {"A", SETTINGS_ERR_NOT_FOUND},        {"LATER", SETTINGS_ERR_NOT_FOUND},  {"table", SETTINGS_ERR_NOT_FOUND},
        {"INDENTED", SETTINGS_OK},            {"SPACED", SETTINGS_OK},
    };
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, 16);
        EXPECT_EQ(settings_get_raw_vstr(c.key, &v), c.err) << c.key;
        // The buffer is released for failed reads too, since vstr_init made it before the reader
        // ran.
        vstr_clear(&v);
        ov_obj_t obj = OV_OBJ_NULL;
        EXPECT_EQ(settings_get_obj(c.key, &obj), c.err) << c.key;
    }
}

}  // namespace

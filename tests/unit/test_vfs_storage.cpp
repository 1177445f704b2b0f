// The storage module against the drive, with an interpreter: the mounts a
// run made are undone at its end, remount meets the USB side's lock, the USB
// drive switch works only before the host connects, and the erase makes the
// drive afresh and resets the board.
#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <string>

#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "ov_test_env.h"
#include "port_host.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "shared-module/storage/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"
#include "usb_cdc_host.h"
#include "ov_test_reset.h"

namespace {

// The print callback appends each piece to text through the data pointer, so the result is
// complete once the helper returns. PRINT_STR, PRINT_REPR and PRINT_EXC select the form.
std::string text_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    std::string text;
    ov_print_t print = {&text, [](void *d, const char *s, size_t n) { static_cast<std::string *>(d)->append(s, n); }};
    ov_obj_print_helper(&print, o, kind);
    return text;
}

// A RAM block device in Python and a fresh FAT volume over it.
constexpr const char *ram_volume_src = R"(import os, storage
class RAMDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
def ram_volume():
    dev = RAMDev(128)
    storage.VfsFat.mkfs(dev)
    return storage.VfsFat(dev)
)";

// Each test starts from erased host flash, a new VM and a newly made drive. Tests drive the
// storage module through Python source given to run(), then compare the effect with the C++ state:
// the mount table, the drive's flags and its files.
class storage_run : public testing::Test {
protected:
    void SetUp() override {
        flash_host_open(nullptr);
        // Erasing first keeps files and labels written by one test from reaching the next.
        flash_host_erase_all();
        usb_cdc_host_reset();
        ov_test_vm_start(128 * 1024, 8192);
        ov_init();
        ASSERT_TRUE(filesystem_init(true, false));
        // Valid only after filesystem_init has set up the drive. The pointer is borrowed, not
        // owned.
        drive = filesystem_lumaro();
        storage_usb_set_defaults();
        // Defines ram_volume in __main__ for the tests; it needs both the interpreter and its os
        // and storage modules.
        ASSERT_EQ(run(ram_volume_src), "");
    }
    void TearDown() override {
        port_host_set_reset_hook(nullptr);
        port_set_saved_word(0);
        usb_cdc_host_reset();
        ov_test_vm_stop();
        // The table may still point at records on the heap of the stopped VM, so both pointers are
        // cleared before another test uses them.
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
    }

    fs_user_mount_t *drive = nullptr;

    // Runs src in __main__: "" or the exception it raised, as printed.
    std::string run(const char *src) {
        std::string result;
        // The first function is the protected body; the second receives the exception if one is
        // raised. Without one, result stays empty, which the tests read as success.
        nlr_try(
            [&] {
                ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src, std::strlen(src), 0);
                // The same dictionary serves as globals and locals, so names defined by one run()
                // are visible to the next and to global().
                ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
            },
            [&](void *exc) { result = text_of(ov_obj_from_ptr(exc), PRINT_EXC); });
        return result;
    }
    ov_obj_t global(const char *name) {
        return ov_obj_dict_get(ov_obj_from_ptr(&OV_STATE_VM(dict_main)), ov_obj_new_qstr(qstr_from_str(name)));
    }
    // Uses the repr form, so strings inside a list keep their quotes, as in "['bad', 'spy']".
    std::string str_of(const char *name) { return text_of(global(name), PRINT_REPR); }
    // Mount paths from the head of the table.
    std::string table() {
        std::string paths;
        for (ov_vfs_mount_t *vfs = OV_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
            paths += paths.empty() ? "" : " ";
            paths += vfs->str;
        }
        return paths;
    }
};

// The table is built from three kinds of mounts: real ones made by Python, hand-made heap records
// whose umount() can be watched, and one static record. Only where a record lives decides whether
// it is undone.
TEST_F(storage_run, the_mounts_a_run_made_are_undone_at_its_end) {
    // Objects whose umount() is watched: one records the call, one raises.
    ASSERT_EQ(run("calls = []\n"
                  "class Spy:\n"
                  "    def umount(self):\n"
                  "        calls.append('spy')\n"
                  "class Bad:\n"
                  "    def umount(self):\n"
                  "        calls.append('bad')\n"
                  "        raise OSError(5)\n"
                  "spy, bad = Spy(), Bad()\n"
                  "os.mkdir('/a'); os.mkdir('/b')\n"
                  "va, vb = ram_volume(), ram_volume()\n"
                  "storage.mount(va, '/a')\n"),
              "");
    // New mounts go to the head, so after mounting "/a" the drive's own record is second.
    ov_vfs_mount_t *root = OV_STATE_VM(vfs_mount_table)->next;
    ASSERT_STREQ(root->str, "/");
    // A mount the supervisor made (not on the heap) among Python's.
    static ov_vfs_mount_t supervisor_mount{"/sup", 4, OV_OBJ_NULL, nullptr};
    // With spy as its object, a later unmount of this record shows up in calls.
    supervisor_mount.obj = global("spy");
    supervisor_mount.next = OV_STATE_VM(vfs_mount_table);
    OV_STATE_VM(vfs_mount_table) = &supervisor_mount;
    ASSERT_EQ(run("storage.mount(vb, '/b', readonly=True)\nos.chdir('/b')\n"), "");
    for (const char *name : {"spy", "bad"}) {
        // Allocated on the VM heap like the records of storage.mount, so it counts as made by the
        // run. Each one is put at the head, which leaves bad before spy.
        auto *record = m_new_obj(ov_vfs_mount_t);
        *record = {name, strlen(name), global(name), OV_STATE_VM(vfs_mount_table)};
        OV_STATE_VM(vfs_mount_table) = record;
    }
    ASSERT_EQ(table(), "bad spy /b /sup /a /");
    ASSERT_STREQ(OV_STATE_VM(vfs_cur)->str, "/b");

    // Walks from the head: bad, spy, "/b" and "/a" go, while "/sup" between them is stepped over
    // and has to stay linked to the root.
    ov_vfs_umount_heap_mounts();
    EXPECT_EQ(table(), "/sup /");
    // The current mount was "/b", which is gone. The new one is the last in the table, the root,
    // and not "/sup" at its head.
    EXPECT_EQ(OV_STATE_VM(vfs_cur), root) << "the current mount is the last one left";
    EXPECT_EQ(str_of("calls"), "['bad', 'spy']") << "every umount() ran, a raising one included";
    // The directory "/a" still exists on the drive, but it is no longer a mount, so getmount
    // refuses it.
    EXPECT_EQ(run("storage.getmount('/a')"), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(run("r = os.listdir('/')"), "");
    EXPECT_EQ(str_of("r"), "['.fseventsd', '.metadata_never_index', '.Trashes', '.Trash-1000', 'settings.toml', "
                           "'code.py', 'lib', 'a', 'b']");
    ov_vfs_umount_heap_mounts();
    EXPECT_EQ(table(), "/sup /") << "the supervisor's mounts stay";

    // A record that is not in the table is left alone.
    ov_vfs_mount_t stray{"/x", 2, ov_obj_new_small_int(1), nullptr};
    // The function reports whether it found the record. The stray's object is a plain integer
    // without umount(), so it must not be called.
    EXPECT_FALSE(ov_vfs_umount_mount(&stray));
    // Named directly, even a static mount is removed, and its umount() adds the third entry to
    // calls.
    EXPECT_TRUE(ov_vfs_umount_mount(&supervisor_mount));
    EXPECT_EQ(table(), "/");
    EXPECT_EQ(str_of("calls"), "['bad', 'spy', 'spy']");
}

TEST_F(storage_run, remount_waits_for_the_usb_side_and_leaves_a_notice) {
    ASSERT_EQ(run("os.mkdir('/a'); va = ram_volume(); storage.mount(va, '/a')"), "");
    (void)filesystem_take_remount_notice();
    // The mass-storage side holds the drive once the host may write it.
    ASSERT_TRUE(blockdev_lock(drive));
    // Kept to show that the refused remount leaves no flag half changed.
    uint16_t flags = drive->blockdev.flags;
    EXPECT_EQ(run("storage.remount('/', readonly=True)"), "RuntimeError: Cannot remount path when visible via USB.");
    EXPECT_EQ(drive->blockdev.flags, flags);
    EXPECT_FALSE(filesystem_take_remount_notice());
    EXPECT_EQ(run("storage.remount('/a', True)"), "") << "the lock is per volume";
    EXPECT_FALSE(filesystem_take_remount_notice()) << "only the drive's remount concerns the host";
    blockdev_unlock(drive);

    // The flag readonly is meant from Python's side: True gives writing to USB, False gives it to
    // Python. With the concurrent write protection disabled both may write, whatever readonly
    // says.
    struct {
        const char *call;
        bool python;
        bool usb;
    } cases[] = {
        {"storage.remount('/', readonly=True)", false, true},
        {"storage.remount('/', readonly=False)", true, false},
        {"storage.remount('/', True, disable_concurrent_write_protection=True)", true, true},
        {"storage.remount('/', False, disable_concurrent_write_protection=True)", true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.call), "") << c.call;
        EXPECT_EQ(filesystem_is_writable_by_python(drive), c.python) << c.call;
        EXPECT_EQ(filesystem_is_writable_by_usb(drive), c.usb) << c.call;
        EXPECT_EQ(drive->blockdev.flags & OV_BLOCKDEV_FLAG_LOCKED, 0) << c.call;
        // The last two calls end with the same rights, yet each leaves its own notice, which
        // reading it then clears.
        EXPECT_TRUE(filesystem_take_remount_notice()) << c.call;
        EXPECT_FALSE(filesystem_take_remount_notice()) << "taken once: " << c.call;
    }
    // Only the exact path of a mount is accepted: a plain directory, a mount path with a trailing
    // slash, a path inside a mount and a missing path all fail alike.
    for (const char *path : {"/lib", "/a/", "/a/x", "/nothere"}) {
        std::string call = std::string("storage.remount('") + path + "')";
        EXPECT_EQ(run(call.c_str()), "OSError: [Errno 22] Invalid argument") << path;
    }
}

// With the table emptied, remount has to fail even though the drive itself is still set up: it
// goes by what is mounted at "/". Once a RAM volume is mounted there, the same call acts on that
// volume.
TEST_F(storage_run, remount_without_a_volume_at_the_root_fails) {
    OV_STATE_VM(vfs_mount_table) = nullptr;
    OV_STATE_VM(vfs_cur) = nullptr;
    EXPECT_EQ(run("storage.remount('/')"), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(run("storage.mount(ram_volume(), '/')\nstorage.remount('/', True)\n"), "");
    EXPECT_EQ(run("r = storage.getmount('/').readonly"), "");
    EXPECT_EQ(global("r"), ov_const_true);
}

// Until the host connects, the switch can be moved back and forth, and each position also settles
// who may write. Afterwards both calls have to raise and change nothing.
TEST_F(storage_run, the_usb_drive_switch_works_until_the_host_connects) {
    // As at boot: the host is the drive's writer.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    // The disable call comes twice in a row to show that repeating it is harmless; the last call
    // leaves the drive switched off for the checks after the connection.
    struct {
        const char *call;
        bool offered;
        bool python;
        bool usb;
    } before_host[] = {
        {"storage.disable_usb_drive()", false, true, false},
        {"storage.disable_usb_drive()", false, true, false},
        {"storage.enable_usb_drive()", true, false, true},
        {"storage.disable_usb_drive()", false, true, false},
    };
    for (const auto &c : before_host) {
        EXPECT_EQ(run(c.call), "") << c.call;
        EXPECT_EQ(storage_usb_enabled(), c.offered) << c.call;
        EXPECT_EQ(filesystem_is_writable_by_python(drive), c.python) << c.call;
        EXPECT_EQ(filesystem_is_writable_by_usb(drive), c.usb) << c.call;
    }
    // Confirms with a real write what the flags above claim.
    EXPECT_EQ(run("with open('/py.txt', 'w') as f:\n    f.write('mine')\n"), "");

    usb_cdc_host_set_line_state(true, true, 115200);
    ASSERT_TRUE(tud_connected());
    uint16_t flags = drive->blockdev.flags;
    for (const char *call : {"storage.enable_usb_drive()", "storage.disable_usb_drive()"}) {
        EXPECT_EQ(run(call), "RuntimeError: Cannot change USB devices now") << call;
        // Still off from the last call made before the host connected.
        EXPECT_FALSE(storage_usb_enabled()) << call;
        EXPECT_EQ(drive->blockdev.flags, flags) << call;
    }
    // The next boot offers the drive again.
    storage_usb_set_defaults();
    EXPECT_TRUE(storage_usb_enabled());
}

TEST_F(storage_run, erase_makes_the_drive_afresh_and_resets_into_a_normal_start) {
    EXPECT_EQ(run("storage.erase_filesystem(extended=True)"), "NotImplementedError: extended=True");
    EXPECT_NE(run("storage.erase_filesystem(False)"), "") << "extended is keyword-only";
    // Leaves one trace for each later check: extra files and a directory, an overwritten code.py
    // of 800 bytes, a mounted RAM volume and another label.
    ASSERT_EQ(run("os.mkdir('/d')\n"
                  "for name in ('/junk.txt', '/code.py', '/lib/m.py'):\n"
                  "    with open(name, 'w') as f:\n"
                  "        f.write('changed ' * 100)\n"
                  "os.mkdir('/a'); storage.mount(ram_volume(), '/a')\n"
                  "drive = storage.getmount('/'); drive.label = 'OTHER'\n"),
              "");
    // Connected first, so that the detaching can be observed afterwards.
    usb_cdc_host_set_line_state(true, true, 115200);
    // A saved safe-mode reason, so the test can tell that the erase replaces it with none.
    port_set_saved_word(safe_mode_saved_word(SAFE_MODE_PROGRAMMATIC));

    // The simulated reset jumps out through run() without popping its handler. Unless the old top
    // is restored, the chain would point into a stack frame that no longer exists.
    nlr_buf_t *nlr_top = OV_STATE_THREAD(nlr_top);
    auto start = std::chrono::steady_clock::now();
    bool returned = false;
    int r = reset_caused_by([&] {
        (void)run("storage.erase_filesystem(extended=False)");
        // Reached if the erase returns or raises, since run() catches exceptions; only a reset
        // skips it.
        returned = true;
    });
    ASSERT_FALSE(returned) << "erase_filesystem returned";
    // The jump left the interpreter's handlers behind.
    OV_STATE_THREAD(nlr_top) = nlr_top;
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(r, caused_reset);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000)) << "USB stays detached for a second first";
    EXPECT_FALSE(tud_connected()) << "detached from USB";
    EXPECT_EQ(port_get_saved_word(), safe_mode_saved_word(SAFE_MODE_NONE));
    // The drive keeps its mount object across the erase, so the pointer taken in SetUp can still
    // be used for the checks below.
    ASSERT_EQ(filesystem_lumaro(), drive);
    EXPECT_EQ(table(), "/");
    FATFS *fs = &drive->fatfs;
    static FILINFO fno;
    for (const char *gone : {"/junk.txt", "/d", "/lib/m.py", "/a"}) {
        EXPECT_EQ(f_stat(fs, gone, &fno), FR_NO_FILE) << gone;
    }
    ASSERT_EQ(f_stat(fs, "/code.py", &fno), FR_OK);
    // Far shorter than the 800 bytes written above, so the changed file was replaced by the
    // default one.
    EXPECT_EQ(fno.fsize, 22u);
    ASSERT_EQ(f_stat(fs, "/settings.toml", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 0u);
    char label[FF_LABEL_BYTES];
    ASSERT_EQ(f_getlabel(fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "LUMARO");
}

}  // namespace

// The supervisor module seen from C++: what its Python calls leave in the
// supervisor's records (the next-code block, the USB identification), the
// enumerations against the supervisor's numbering, the tick counter's wrap,
// typed settings, reload, the shared traceback text and the status bar,
// all over the simulated flash drive.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "flash_host.h"
#include "interrupts_host.h"
#include "ov_test_env.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "serial_host.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/port_heap.h"
#include "supervisor/reload.h"
#include "supervisor/run_state.h"
#include "supervisor/safe_mode.h"
#include "supervisor/serial.h"
#include "supervisor/settings.h"
#include "supervisor/shared/usb/identification.h"
#include "supervisor/status_bar.h"
#include "supervisor/tick.h"

namespace {

// Collects printer output in a string. The printer keeps a pointer to this very object, so a copy
// would go on appending to the original's text; use it in place, as text_of does.
struct capture_t {
    ov_print_t print;
    std::string text;
    capture_t() : print{this, &capture_t::strn} {}
    static void strn(void *data, const char *str, size_t len) { static_cast<capture_t *>(data)->text.append(str, len); }
};

// Prints into a local capture_t and returns the text. The kind decides the quoting: the string d
// gives 'd' with its quotes under PRINT_REPR and plain d under PRINT_STR.
std::string text_of(ov_obj_t o, ov_print_kind_t kind) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

// Gives each test a started VM and a freshly erased drive. What the calls leave in the
// supervisor's globals lies outside the Python namespaces, so it lasts from one run() to the next
// within a test, and the tests build on that.
class supervisor_api : public testing::Test {
protected:
    // The flash is opened and erased before the filesystem is set up on it, so files written by an
    // earlier test can't be found by this one.
    void SetUp() override {
        ov_test_vm_start();
        flash_host_open(nullptr);
        flash_host_erase_all();
        ASSERT_TRUE(filesystem_init(true, false));  // a new drive: /code.py, /lib, /settings.toml
        OV_STATE_VM(cwd_path) = nullptr;
    }
    // Gives back the supervisor's records by hand, since they come from the port heap and not from
    // a Python namespace. The VM state is reset before the VM itself is stopped.
    void TearDown() override {
        supervisor_next_code_clear();
        port_free(custom_usb_identification);
        // Without this the next test would start with a dangling record instead of the default
        // identification.
        custom_usb_identification = nullptr;
        OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
        OV_STATE_VM(cwd_path) = nullptr;
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
        ov_test_vm_stop();
    }

    // Runs src (with supervisor imported) in a fresh namespace. Returns
    // repr(r) when src set r, "" when it did not, or "Type: message" of the
    // exception that ended it.
    std::string run(const char *src) {
        // Stays empty unless r is found, so "" means that src ended normally without setting r; r
        // = None gives "None" instead.
        std::string out;
        ov_obj_t exc = OV_OBJ_NULL;
        // A raised exception leaves the first function at once and is handed to the second, which
        // just notes it. It is turned into text after the try has ended.
        nlr_try(
            [&] {
                ov_obj_t dict = ov_obj_new_dict(4);
                ov_obj_dict_t *globals = ov_obj_to_ptr<ov_obj_dict_t>(dict);
                // The prelude is compiled apart from src but runs in the same globals, which is
                // how src sees the name supervisor.
                static constexpr char prelude[] = "import supervisor\n";
                ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), prelude, sizeof prelude - 1, 0);
                ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, globals, globals);
                lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src, strlen(src), 0);
                ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, globals, globals);
                ov_map_elem_t *r = ov_map_lookup(&globals->map, ov_obj_new_qstr(qstr_from_str("r")), OV_MAP_LOOKUP);
                if (r != nullptr) {
                    out = text_of(r->value, PRINT_REPR);
                }
            },
            [&](void *e) { exc = ov_obj_from_ptr(e); });
        if (exc != OV_OBJ_NULL) {
            // An exception with no message still gets the colon and the space, so an empty
            // ReloadException comes out as "ReloadException: ".
            return qstr_str(ov_obj_get_type_qstr(exc)) + std::string(": ") + text_of(exc, PRINT_STR);
        }
        return out;
    }
};

// ---- set_next_code_file ------------------------------------------------------------

TEST_F(supervisor_api, next_code_file_makes_one_block_with_the_record_and_its_texts) {
    // The calls below check that names exist, so the directory and the program they mention have
    // to be made first.
    ASSERT_EQ(run("import os\nos.mkdir('/apps')\nopen('/apps/blink.py', 'w').close()"), "");
    // The bits follow the keywords: reload_on_success 1, reload_on_error 2, sticky_on_success 4,
    // sticky_on_error 8, sticky_on_reload 16. 32 is expected after each of these calls. So
    // reload_on_success with reload_on_error gives 1 + 2 + 32 = 35. A flag counts by its truth
    // value, which is why 'yes' sets 16. An empty working_directory is kept as an empty text,
    // unlike one left out, which is null.
    static constexpr struct {
        const char *call;
        uint8_t options;
        const char *filename;
        const char *working_directory;  // null: none kept
    } cases[] = {
        {"supervisor.set_next_code_file('code.py')", 32, "code.py", nullptr},
        {"supervisor.set_next_code_file(b'/apps/blink.py', reload_on_success=True, reload_on_error=1)", 1 | 2 | 32,
         "/apps/blink.py", nullptr},
        // The name is checked where the program is now, not in the directory given.
        {"supervisor.set_next_code_file('code.py', working_directory='/apps', sticky_on_success=True, "
         "sticky_on_error=True, sticky_on_reload=True)",
         4 | 8 | 16 | 32, "code.py", "/apps"},
        {"supervisor.set_next_code_file(None, sticky_on_reload='yes')", 16 | 32, "", nullptr},
        {"supervisor.set_next_code_file('/lib', working_directory=b'/apps', reload_on_error=True)", 2 | 32, "/lib",
         "/apps"},
        {"supervisor.set_next_code_file('code.py', working_directory='')", 32, "code.py", ""},
    };
    // Nothing is cleared between the cases, so each call from the second on also replaces the
    // record of the one before.
    for (const auto &c : cases) {
        ASSERT_EQ(run(c.call), "") << c.call;
        const supervisor_next_code_info_t *info = next_code_configuration;
        ASSERT_NE(info, nullptr) << c.call;
        EXPECT_EQ(info->options, c.options) << c.call;
        // The record, then the name and its NUL, then the directory and its NUL.
        const char *texts = reinterpret_cast<const char *>(info + 1);
        // Compares addresses, to show that the name lies in the record's own block; the next check
        // compares the characters.
        EXPECT_EQ(info->filename, texts) << c.call;
        EXPECT_STREQ(info->filename, c.filename) << c.call;
        if (c.working_directory == nullptr) {
            EXPECT_EQ(info->working_directory, nullptr) << c.call;
        } else {
            // For "code.py", seven characters and a NUL, the directory must start at texts + 8.
            EXPECT_EQ(info->working_directory, texts + strlen(c.filename) + 1) << c.call;
            EXPECT_STREQ(info->working_directory, c.working_directory) << c.call;
        }
    }
}

TEST_F(supervisor_api, next_code_file_replaces_and_clears_without_leaking) {
    // Taken while no record exists, so it is the level the heap must return to after each clear
    // below.
    size_t free_before = port_heap_free_bytes();
    ASSERT_EQ(run("supervisor.set_next_code_file('code.py', sticky_on_success=True)"), "");
    // Kept for its address: a rejected call must leave this same block in place, not an equal
    // copy.
    const supervisor_next_code_info_t *first = next_code_configuration;
    ASSERT_NE(first, nullptr);
    EXPECT_LT(port_heap_free_bytes(), free_before);

    // Rejected calls are checked before anything is freed: the record stays.
    static constexpr struct {
        const char *call;
        const char *error;
    } rejected[] = {
        {"supervisor.set_next_code_file('nope.py')", "ValueError: File not found"},
        {"supervisor.set_next_code_file(None, working_directory='/nope', sticky_on_error=True)",
         "ValueError: Invalid working_directory"},
        {"supervisor.set_next_code_file(7)", "TypeError: filename must be of type str or None, not int"},
        {"supervisor.set_next_code_file('code.py', working_directory=[])",
         "TypeError: working_directory must be of type str or None, not list"},
    };
    for (const auto &c : rejected) {
        EXPECT_EQ(run(c.call), c.error) << c.call;
        EXPECT_EQ(next_code_configuration, first) << c.call;
        // 36, from the sticky_on_success of the first call. The rejected call with
        // sticky_on_error=True would have shown up here as an 8.
        EXPECT_EQ(next_code_configuration->options, 4 | 32) << c.call;
    }

    // This replaces the first record, so the pointer in first must not be followed from here on.
    ASSERT_EQ(run("supervisor.set_next_code_file('/lib', reload_on_error=True)"), "");
    ASSERT_NE(next_code_configuration, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "/lib");
    // No name and no options: the configuration is cleared, whatever the directory.
    for (const char *call : {"supervisor.set_next_code_file(None)", "supervisor.set_next_code_file('')",
                             "supervisor.set_next_code_file(None, working_directory='/lib')"}) {
        // Each round sets a record anew, so that the call under test has something to clear.
        ASSERT_EQ(run("supervisor.set_next_code_file('code.py')"), "");
        ASSERT_NE(next_code_configuration, nullptr);
        ASSERT_EQ(run(call), "") << call;
        EXPECT_EQ(next_code_configuration, nullptr) << call;
        // Exact equality also covers the two records made before this loop: had either stayed
        // allocated, the count would be short in the first round.
        EXPECT_EQ(port_heap_free_bytes(), free_before) << call;  // every block made so far was given back
    }
}

TEST_F(supervisor_api, next_code_file_reports_the_block_it_could_not_get) {
    // 44 characters and a NUL against the 5 bytes of "/lib": the new record needs 40 bytes more
    // than the old one, so it can't fit in the space the old one leaves.
    static constexpr char long_name[] = "/a_rather_long_program_name_for_this_test.py";
    // The file has to exist, or the later call would fail with "File not found" before it asked
    // for memory.
    ASSERT_EQ(run("open('/a_rather_long_program_name_for_this_test.py', 'w').close()\n"
                  "supervisor.set_next_code_file('/lib', sticky_on_error=True)"),
              "");
    ASSERT_NE(next_code_configuration, nullptr);
    // The function and its argument are made ready before the heap is filled, and the call skips
    // run(), so no source has to be compiled while the port heap is full.
    ov_obj_t fun = ov_load_attr(ov_obj_from_ptr(&supervisor_module), OV_QSTR_set_next_code_file);
    ov_obj_t name = ov_obj_new_str_from_cstr(long_name);
    // The record, the name and its NUL. No directory is given, so nothing is added for one.
    const size_t need = sizeof(supervisor_next_code_info_t) + strlen(long_name) + 1;
    // Take every free byte of the port heap: once the old record is freed,
    // its small block is all there is.
    std::vector<void *> taken;
    // Taking the largest free block each time also uses up the fragments. The loop ends when no
    // free block is left; the cap on the count keeps it from running on if that point is not
    // reached.
    for (size_t largest; (largest = port_heap_get_largest_free_size()) > 0 && taken.size() < 100000;) {
        taken.push_back(port_malloc(largest, false));
    }
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try([&] { ov_call_function_1(fun, name); }, [&](void *e) { exc = ov_obj_from_ptr(e); });
    // Measured before the taken blocks go back, while the largest free block can still be put down
    // to the old record. The blocks are then released ahead of the checks, because a failing
    // ASSERT returns at once and would leave the heap full.
    size_t left = port_heap_get_largest_free_size();
    for (void *p : taken) {
        port_free(p);
    }
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_MemoryError);
    EXPECT_EQ(text_of(exc, PRINT_STR), "memory allocation failed, allocating " + std::to_string(need) + " bytes");
    // The old configuration went first: cleared, and its block is free again.
    EXPECT_EQ(next_code_configuration, nullptr);
    // The two bounds say that the old block is free again and yet too small for the new record.
    EXPECT_GE(left, sizeof(supervisor_next_code_info_t) + strlen("/lib") + 1);
    EXPECT_LT(left, need);
}

// ---- set_usb_identification ------------------------------------------------------

TEST_F(supervisor_api, usb_identification_is_stored_in_one_record_with_defaults) {
    // Holds because no call has been made in this test and TearDown removes the record of an
    // earlier one.
    EXPECT_EQ(usb_identification_current(), &usb_identification_default);
    EXPECT_EQ(usb_identification_default.vid, USB_VID);
    EXPECT_STREQ(usb_identification_default.product_name, USB_PRODUCT);
    // 126 characters is the longest text accepted; the rejected calls below try 127.
    const std::string long_name(126, 'n');
    const std::string long_call = "supervisor.set_usb_identification(product='" + long_name + "')";
    // Each call starts from the defaults and not from the call before: after 0x1234 and 0x5678,
    // the next row expects USB_VID and USB_PID again. For vid and pid, -1 asks for the default,
    // while 0 is a value of its own. An empty manufacturer is stored as empty and doesn't fall
    // back to the default.
    const struct {
        std::string call;
        uint16_t vid;
        uint16_t pid;
        std::string manufacturer;
        std::string product;
    } cases[] = {
        {"supervisor.set_usb_identification()", USB_VID, USB_PID, USB_MANUFACTURER, USB_PRODUCT},
        {"supervisor.set_usb_identification(vid=0, pid=0xFFFF)", 0, 0xffff, USB_MANUFACTURER, USB_PRODUCT},
        {"supervisor.set_usb_identification('Maker', b'Gadget', 0x1234, 0x5678)", 0x1234, 0x5678, "Maker",
         "Gadget"},
        {"supervisor.set_usb_identification(manufacturer='', product=bytearray(b'caf\\xc3\\xa9'))", USB_VID, USB_PID,
         "", "caf\xc3\xa9"},
        {"supervisor.set_usb_identification(manufacturer='Ab', vid=-1, pid=7)", USB_VID, 7, "Ab", USB_PRODUCT},
        {long_call, USB_VID, USB_PID, USB_MANUFACTURER, long_name},
    };
    // Set by the first case; the later ones must fill the same block again, so a pointer to the
    // record stays good across calls.
    const usb_identification_t *record = nullptr;
    for (const auto &c : cases) {
        ASSERT_EQ(run(c.call.c_str()), "") << c.call;
        ASSERT_NE(custom_usb_identification, nullptr) << c.call;
        if (record == nullptr) {
            record = custom_usb_identification;
        }
        EXPECT_EQ(custom_usb_identification, record) << "made once, then reused";
        EXPECT_EQ(usb_identification_current(), record);
        EXPECT_EQ(record->vid, c.vid) << c.call;
        EXPECT_EQ(record->pid, c.pid) << c.call;
        EXPECT_EQ(std::string(record->manufacturer_name), c.manufacturer) << c.call;
        EXPECT_EQ(std::string(record->product_name), c.product) << c.call;
    }

    // A rejected call changes nothing, even in the arguments checked before the bad one.
    ASSERT_EQ(run("supervisor.set_usb_identification('Keep', 'This', 1, 2)"), "");
    // Two rows pass a valid vid=5 next to a bad argument. Since vid must still read 1 afterwards,
    // all arguments have to be checked before the first one is stored.
    static constexpr struct {
        const char *call;
        const char *error;
    } rejected[] = {
        {"supervisor.set_usb_identification(vid=0x10000)", "ValueError: vid must be -1-65535"},
        {"supervisor.set_usb_identification(vid=5, pid=-2)", "ValueError: pid must be -1-65535"},
        {"supervisor.set_usb_identification(vid=5, manufacturer='m' * 127)",
         "ValueError: manufacturer length must be 0-126"},
        {"supervisor.set_usb_identification('New', product=b'p' * 127)", "ValueError: product length must be 0-126"},
    };
    for (const auto &c : rejected) {
        EXPECT_EQ(run(c.call), c.error) << c.call;
        EXPECT_EQ(record->vid, 1) << c.call;
        EXPECT_EQ(record->pid, 2) << c.call;
        EXPECT_STREQ(record->manufacturer_name, "Keep") << c.call;
        EXPECT_STREQ(record->product_name, "This") << c.call;
    }
}

// ---- the enumerations and the run state --------------------------------------------

TEST_F(supervisor_api, reasons_map_to_the_supervisors_numbering) {
    // The index is the value of supervisor_run_reason_t, so the order of the names is part of the
    // test.
    static constexpr const char *run_reasons[] = {"STARTUP", "AUTO_RELOAD", "SUPERVISOR_RELOAD", "REPL_RELOAD"};
    for (uint8_t v = 0; v < 4; ++v) {
        supervisor_set_run_reason(supervisor_run_reason_t(v));
        EXPECT_EQ(run("r = supervisor.runtime.run_reason"), std::string("supervisor.RunReason.") + run_reasons[v]);
    }
    // Put back so that the last reason of the loop isn't left behind in the supervisor's state.
    supervisor_set_run_reason(RUN_REASON_STARTUP);

    // Index = safe_mode_t value; null: no member (None).
    static constexpr const char *safe_reasons[] = {
        "NONE", "BROWNOUT", "FLASH_WRITE_FAIL", "GC_ALLOC_OUTSIDE_VM", "HARD_FAULT", "INTERRUPT_ERROR", nullptr,
        "NLR_JUMP_FAIL", "NO_LUMARO", "NO_HEAP", "PROGRAMMATIC", nullptr, "SDK_FATAL_ERROR", "STACK_OVERFLOW",
        "USB_BOOT_DEVICE_NOT_INTERFACE_ZERO", "USB_TOO_MANY_ENDPOINTS", "USB_TOO_MANY_INTERFACE_NAMES", "USER",
        "WATCHDOG", nullptr};
    // Walks the values 0 to 19. 6, 11 and 19 have no member, and 19 lies just past the last named
    // one, so an unnamed value must read as None and not raise.
    for (uint8_t v = 0; v < std::size(safe_reasons); ++v) {
        set_safe_mode(safe_mode_t(v));
        std::string expected =
            safe_reasons[v] == nullptr ? "None" : std::string("supervisor.SafeModeReason.") + safe_reasons[v];
        EXPECT_EQ(run("r = supervisor.runtime.safe_mode_reason"), expected) << int(v);
        if (safe_reasons[v] != nullptr) {
            // The repr alone could come from a new object that looks the same; "is" shows that the
            // property gives the enumeration's own member.
            std::string check = std::string("r = supervisor.runtime.safe_mode_reason is supervisor.SafeModeReason.") +
                                safe_reasons[v];
            EXPECT_EQ(run(check.c_str()), "True") << int(v);
        }
    }
    set_safe_mode(SAFE_MODE_NONE);
}

TEST_F(supervisor_api, reload_schedules_the_reload_request_with_its_reason) {
    // Starts from another reason, so that the one found afterwards must come from reload().
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    // The request is taken at the next check point, inside the same program.
    EXPECT_EQ(run("supervisor.reload()\nfor i in range(1000):\n    pass\nr = 'still running'"), "ReloadException: ");
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
}

TEST_F(supervisor_api, ticks_ms_wraps_at_two_to_the_29th_from_its_offset) {
    // Same as the formula, read around the call.
    uint64_t before = supervisor_ticks_ms64();
    std::string got = run("r = supervisor.ticks_ms()");
    uint64_t after = supervisor_ticks_ms64();
    uint32_t value = uint32_t(std::stoul(got));
    uint32_t lo = shared_module_supervisor_ticks_ms_from(before);
    uint32_t hi = shared_module_supervisor_ticks_ms_from(after);
    // If the counter wrapped between the two readings, lo is greater than hi and the range means
    // nothing, so the check is left out for that run.
    if (lo <= hi) {
        EXPECT_TRUE(lo <= value && value <= hi) << lo << " " << value << " " << hi;
    }

    // Move the clock to 40 ms before the next wrap (ms = 65536 + k * 2^29), then past it.
    const uint64_t period = uint64_t(1) << 29;
    uint64_t now = supervisor_ticks_ms64();
    uint64_t wrap = 65536;
    // The margin of 1000 keeps the target ahead of the clock: the step below is then more than 960
    // ms and can't be negative.
    while (wrap <= now + 1000) {
        wrap += period;
    }
    // Milliseconds times 1000000: the clock is moved in nanoseconds.
    host_rtc_advance(int64_t(wrap - 40 - now) * 1000000);
    uint32_t high = uint32_t(std::stoul(run("r = supervisor.ticks_ms()")));
    // 40 ms before the wrap the counter should read about 536870872. 5 ms below that are allowed
    // for rounding, and the upper limit says that the wrap has not happened yet.
    EXPECT_GE(high, uint32_t(period - 45));  // (the clock's 1/1024 s steps round)
    EXPECT_LT(high, uint32_t(period));
    host_rtc_advance(int64_t(100) * 1000000);
    uint32_t low = uint32_t(std::stoul(run("r = supervisor.ticks_ms()")));
    // 100 ms on from 40 ms before the wrap is 60 ms after it, less the same 5 ms. The upper limit
    // leaves time for compiling and running the program.
    EXPECT_GE(low, 55u);
    EXPECT_LT(low, 1000u);
}

// ---- get_setting --------------------------------------------------------------------

TEST_F(supervisor_api, get_setting_gives_typed_values_and_defaults) {
    // The doubled backslashes put the escapes themselves into the file, so that reading the
    // setting has to decode them. 110000 is above 10FFFF, the highest Unicode code point, which
    // makes U invalid.
    static constexpr char settings[] =
        "ON = true\nOFF = false\nN = 0x10\nNEG = -3\nS = \"caf\\u00e9\"\nT = \"true\"\n"
        "F = 1.5\nNI = -inf\nW = hello world\nU = \"\\U00110000\"\nE =\n[table]\nAFTER = 1\n";
    FIL fp;
    // FA_CREATE_ALWAYS empties the settings file that came with the new drive, so none of its own
    // entries remain.
    ASSERT_EQ(f_open(&filesystem_lumaro()->fatfs, &fp, SETTINGS_PATH, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    unsigned done;
    ASSERT_EQ(f_write(&fp, settings, unsigned(sizeof settings - 1), &done), FR_OK);
    // FatFs may hold the last bytes in its buffer until the file is closed, and the calls below
    // read it afresh.
    ASSERT_EQ(f_close(&fp), FR_OK);
    // Quotes decide the type: a bare true is a bool, "true" in quotes is a string. A default is
    // used when the key is missing, not when its value is bad: W raises even though 1 is given.
    static constexpr struct {
        const char *call;
        const char *result;
    } cases[] = {
        {"r = supervisor.get_setting('ON')", "True"},
        {"r = supervisor.get_setting('OFF', 1)", "False"},
        {"r = supervisor.get_setting('N')", "16"},
        {"r = supervisor.get_setting('NEG')", "-3"},
        {"r = supervisor.get_setting('S')", "'caf\xc3\xa9'"},
        {"r = supervisor.get_setting('T')", "'true'"},
        {"r = supervisor.get_setting('F')", "1.5"},
        {"r = supervisor.get_setting('NI')", "-inf"},
        {"r = supervisor.get_setting('MISSING')", "None"},
        {"r = supervisor.get_setting('MISSING', 7)", "7"},
        {"r = supervisor.get_setting(key='AFTER', default='d')", "'d'"},  // after a table header: not there
        {"r = supervisor.get_setting('O')", "None"},                      // a prefix of a key is not the key
        {"r = supervisor.get_setting('W', 1)", "ValueError: Invalid value"},
        {"r = supervisor.get_setting('U')", "ValueError: Invalid value"},
        {"r = supervisor.get_setting('E')", "ValueError: Invalid value"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.call), c.result) << c.call;
    }
    // No settings file: the default again.
    ASSERT_EQ(run("import os\nos.remove('/settings.toml')"), "");
    EXPECT_EQ(run("r = supervisor.get_setting('ON', 'none')"), "'none'");
}

// ---- the previous traceback -----------------------------------------------------------

TEST_F(supervisor_api, previous_traceback_is_shared_not_copied) {
    static constexpr char report[] = "Traceback (most recent call last):\n  File \"code.py\", line 1\nValueError: x\n";
    // From the port heap, to match the port_free at the end. sizeof report counts the NUL, so the
    // copy is terminated and the string's length must be one less.
    char *kept = static_cast<char *>(port_malloc(sizeof report, false));
    ASSERT_NE(kept, nullptr);
    memcpy(kept, report, sizeof report);
    prev_traceback_string = kept;
    ov_obj_t got = OV_OBJ_NULL;
    // Called directly because run() returns just a repr, and this check needs the string object to
    // look at its data pointer.
    ov_obj_t fun = ov_load_attr(ov_obj_from_ptr(&supervisor_module), OV_QSTR_get_previous_traceback);
    nlr_try([&] { got = ov_call_function_0(fun); }, [&](void *) {});
    ASSERT_TRUE(ov_obj_is_str(got));
    size_t len;
    const uint8_t *data = ov_obj_str_get_data(got, &len);
    // The same address, not just the same text. The buffer therefore has to outlive the use of any
    // string made from it.
    EXPECT_EQ(reinterpret_cast<const char *>(data), kept);
    EXPECT_EQ(len, sizeof report - 1);
    EXPECT_EQ(run("r = supervisor.get_previous_traceback().splitlines()[-1]"), "'ValueError: x'");

    kept[0] = 0;  // an empty text is no traceback
    EXPECT_EQ(run("r = supervisor.get_previous_traceback()"), "None");
    // Cleared before the buffer is freed, so that the call below can't reach freed memory.
    prev_traceback_string = nullptr;
    port_free(kept);
    EXPECT_EQ(run("r = supervisor.get_previous_traceback()"), "None");
}

// ---- the status bar -------------------------------------------------------------------

TEST_F(supervisor_api, status_bar_console_switch_clears_and_rewrites_the_title) {
    int out_pipe[2];
    int in_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    // The write end stays open in this process, so a blocking read on an empty pipe would wait
    // forever instead of ending the loop in output().
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    serial_console_write_disable(false);
    serial_host_use_fds(in_pipe[0], out_pipe[1]);
    serial_init();
    supervisor_status_bar_init();
    // With no file executing, the title is expected to say "Done".
    _current_executing_filename = nullptr;
    // Empties the pipe, so each call returns just what was written since the one before.
    auto output = [&] {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) {
            text.append(buf, size_t(n));
        }
        return text;
    };
    // The terminal sequence that sets the window title, here with an empty text.
    const std::string clear = "\x1b]0;\x1b\\";
    // "Done" is a separate literal because D is a hex digit: written straight after \x8d it would
    // be taken into the escape.
    const std::string title = std::string("\x1b]0;\xf0\x9f\x90\x8d") + "Done | " + ORVANE_GIT_TAG + "\x1b\\";
    // The order matters, as each step starts from the console flag and the title left by the one
    // before. Another true value while the flag is already set writes nothing.
    static constexpr struct {
        const char *src;
        bool shown;     // console flag afterwards
        bool written;   // the clear and the title were written
    } steps[] = {
        {"supervisor.status_bar.console = True", true, false},  // no change: nothing written
        {"supervisor.status_bar.console = 0", false, false},     // nothing shown yet: nothing to clear
        {"supervisor.status_bar.console = 'on'", true, true},
        {"supervisor.status_bar.console = 1", true, false},
        {"r = supervisor.status_bar.console", true, false},
    };
    for (const auto &s : steps) {
        // The step that reads the flag is the one whose source starts with r; the assignments
        // leave r unset and give "".
        EXPECT_EQ(run(s.src), s.src[0] == 'r' ? "True" : "") << s.src;
        EXPECT_EQ(shared_module_supervisor_status_bar_obj.console, s.shown) << s.src;
        EXPECT_EQ(output(), s.written ? clear + title : "") << s.src;
    }
    EXPECT_EQ(run("supervisor.status_bar.console = False"), "");
    EXPECT_EQ(output(), clear);  // the title goes, the silent rewrite writes nothing
    supervisor_status_bar_init();
    // The serial side is stopped before its descriptors are closed, so it can't go on using
    // numbers that may be given to other files.
    serial_host_stop();
    host_interrupts_stop();
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
        close(fd);
    }
}

}  // namespace

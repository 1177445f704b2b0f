// supervisor/main.cpp: the board's entry. The boot sequence brings the port,
// the console and the drive up, decides on safe mode and runs safemode.py
// and boot.py; then the run loop runs the user's program, reports how it
// ended, waits for a key or a reload, and runs the REPL when asked. Every
// Python run gets an interpreter of its own, built by start_ov from port-heap
// blocks and torn down by cleanup_after_vm, so nothing of one run (objects,
// mounts, pins, callbacks) reaches the next. What must outlive a run lives
// in the port heap: the previous traceback text and the next-code
// configuration (supervisor/run_state.h).
#include <cassert>
#include <cstring>

#include "board_args.h"
#include "common-hal/microcontroller/Pin.h"
#include "common-hal/microcontroller/Processor.h"
#include "extmod/fat/fat.h"
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/atexit/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/background_callback.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/reload.h"
#include "supervisor/run_cycle.h"
#include "supervisor/run_state.h"
#include "supervisor/safe_mode.h"
#include "supervisor/serial.h"
#include "supervisor/shared/usb/usb.h"
#include "supervisor/status_bar.h"
#include "supervisor/status_led.h"
#include "supervisor/tick.h"

#ifndef LUMARO_PYSTACK_SIZE
#define LUMARO_PYSTACK_SIZE (2048)
#endif
#ifndef LUMARO_HEAP_START_SIZE
#define LUMARO_HEAP_START_SIZE (8192)
#endif

namespace {

constexpr uint32_t STACK_CANARY_VALUE = 0x017829EF;

// Room kept below the depth check's limit for the native calls between two
// checks, so that they stop short of the guard word. Host frames (and a
// sanitizer's red zones) are several times the board's.
#if defined(__arm__)
constexpr size_t stack_check_margin = 1024;
#else
constexpr size_t stack_check_margin = 64 * 1024;
#endif

void *_heap;
void *_pystack;

constexpr const char *safemode_py_filenames[] = {"safemode.py", "safemode.txt"};
constexpr const char *boot_py_filenames[] = {"boot.py", "boot.txt"};
constexpr const char *supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
constexpr const char *double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                      "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
constexpr const char *repl_py_filenames[] = {"repl.py"};

template <size_t N>
constexpr size_t count_of(const char *const (&)[N]) {
    return N;
}

constexpr char line_clear[] = "\x1b[2K\x1b[0G";

// The console without "\n" cooking, captured into boot_out.txt like all
// console output while boot.py runs.
void plain_console_strn(void *data, const char *str, size_t len) {
    (void)data;
    ov_hal_stdout_tx_strn(str, len);
}
constinit const ov_print_t plain_console_print = {nullptr, plain_console_strn};

// ---- the supervisor's workflows (nothing but USB and the console here) ----------

void supervisor_workflow_reset() {}

void supervisor_workflow_start() {
    usb_init();
    serial_init();
}

// ---- interpreter start and teardown ---------------------------------------------

// The Python stack or the first heap area; without either, the board cannot
// run Python at all.
void *allocate_vm_memory(const char *key, size_t fallback, size_t minimum, safe_mode_t safe_mode, size_t *size) {
    *size = supervisor_vm_size_setting(key, fallback, minimum, safe_mode);
    void *block = supervisor_vm_allocate(size, fallback);
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

void start_ov(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    char *top = reinterpret_cast<char *>(port_stack_get_top());
    char *limit = reinterpret_cast<char *>(port_stack_get_limit());
    ov_stack_set_top(top);
    ov_stack_set_limit(size_t(top - limit) - stack_check_margin);

    filesystem_flush();
    readline_init0();

    size_t pystack_size;
    _pystack = allocate_vm_memory("LUMARO_PYSTACK_SIZE", LUMARO_PYSTACK_SIZE, 1, safe_mode, &pystack_size);
    ov_pystack_init(_pystack, static_cast<char *>(_pystack) + pystack_size);

    size_t heap_size;
    _heap = allocate_vm_memory("LUMARO_HEAP_START_SIZE", LUMARO_HEAP_START_SIZE, SUPERVISOR_VM_HEAP_MIN, safe_mode,
                               &heap_size);
    gc_init(_heap, static_cast<char *>(_heap) + heap_size);

    ov_init();
    ov_obj_t path = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    ov_obj_list_append(path, ov_obj_new_qstr(OV_QSTR__slash_));
    ov_obj_list_append(path, ov_obj_new_qstr(OV_QSTR__slash_lib));
    common_hal_os_chdir("/");
}

void count_strn(void *data, const char *str, size_t len) {
    (void)str;
    *static_cast<size_t *>(data) += len;
}

// Into a fixed buffer; what does not fit (a second printing that came out
// longer than the first) is cut off.
void fixed_strn(void *data, const char *str, size_t len) {
    vstr_t *v = static_cast<vstr_t *>(data);
    size_t room = v->alloc - 1 - v->len;
    vstr_add_strn(v, str, len < room ? len : room);
}

// Printing runs code of the exception (its str); a failure there only cuts
// the text short.
void print_exception_protected(const ov_print_t *print, ov_obj_t exc) {
    nlr_try([&] { ov_obj_print_exception(print, exc); }, [](void *) {});
}

// The report of the exception that ended the run, kept in the port heap
// for supervisor.get_previous_traceback().
void keep_traceback(ov_obj_t exception) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == OV_OBJ_NULL || exception == ov_obj_from_ptr(&OV_STATE_VM(ov_reload_exception))) {
        return;
    }
    size_t len = 0;
    ov_print_t counter = {&len, count_strn};
    print_exception_protected(&counter, exception);
    char *text = static_cast<char *>(port_malloc(len + 1, false));
    if (text == nullptr) {
        return;  // the text is lost; nothing else changes
    }
    vstr_t v;
    vstr_init_fixed_buf(&v, len + 1, text);
    ov_print_t into = {&v, fixed_strn};
    print_exception_protected(&into, exception);
    text[v.len] = 0;
    prev_traceback_string = text;
}

void cleanup_after_vm(ov_obj_t exception) {
    if (exception != OV_OBJ_SENTINEL) {
        keep_traceback(exception);
    }
    atexit_reset();
    reset_board_buses();
    reset_port();
    reset_board();
    filesystem_flush();

    // Mounts made by Python during the run go; the supervisor's own stay.
    ov_vfs_umount_heap_mounts();
    // The current directory's text lived on the heap that goes now.
    OV_STATE_VM(cwd_path) = nullptr;

    background_callback_reset();
    usb_background();
    // The heap goes before the interned strings: its last sweep runs the
    // finalisers, whose code still names the run's strings.
    gc_deinit();
    qstr_reset();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;

    reset_all_pins();
    supervisor_workflow_reset();
}

// ---- running files --------------------------------------------------------------

bool maybe_run_list(const char *const *filenames, size_t n) {
    _exec_result = pyexec_result_t{0, OV_OBJ_NULL, 0, {}};
    const char *filename = nullptr;
    for (size_t i = 0; i < n && filename == nullptr; ++i) {
        if (ov_vfs_import_stat(filenames[i]) == OV_IMPORT_STAT_FILE) {
            filename = filenames[i];
        }
    }
    if (filename == nullptr) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = filename;
    ov_hal_stdout_tx_str(line_clear);
    ov_hal_stdout_tx_str(filename);
    serial_write_compressed(OV_ERROR_TEXT(" output:\r\n"));
    supervisor_status_bar_update();

    pyexec_file(filename, &_exec_result);
    shared_module_atexit_execute(&_exec_result);

    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void run_safemode_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NONE || safe_mode == SAFE_MODE_USER || !filesystem_present()) {
        return;
    }
    start_ov(safe_mode);
    maybe_run_list(safemode_py_filenames, count_of(safemode_py_filenames));
    ov_obj_t exception = _exec_result.exception;
    if (exception != OV_OBJ_NULL && exception != OV_OBJ_SENTINEL) {
        set_safe_mode(SAFE_MODE_SAFEMODE_PY_ERROR);
    }
    cleanup_after_vm(exception);
    _exec_result.exception = OV_OBJ_NULL;
}

// boot_out.txt is rewritten only when this boot's output differs, which
// spares the flash and keeps a host's view of the drive steady.
void write_boot_out(fs_user_mount_t *drive, const vstr_t *text) {
    static constexpr char path[] = "/boot_out.txt";
    FATFS *fs = &drive->fatfs;
    FIL fp;
    bool unchanged = false;
    if (f_open(fs, &fp, path, FA_READ) == FR_OK) {
        // No room to compare (boot.py filled the heap): written again.
        char *old = static_cast<char *>(m_malloc_maybe(text->len + 1));
        unsigned got = 0;
        unchanged = old != nullptr && f_read(&fp, old, unsigned(text->len + 1), &got) == FR_OK &&
                    got == text->len && std::memcmp(old, text->buf, text->len) == 0;
        (void)f_close(&fp);
        m_free(old);
    }
    if (unchanged) {
        return;
    }
    ov_hal_delay_ms(1000);
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        unsigned written;
        (void)f_write(&fp, text->buf, unsigned(text->len), &written);
        (void)f_close(&fp);
    }
    filesystem_flush();
}

void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && OV_STATE_VM(vfs_mount_table) != nullptr;
    start_ov(safe_mode);
    // boot.py starts from the default USB composition.
    usb_set_defaults();
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t boot_text;
        vstr_init(&boot_text, SERIAL_BOOT_OUTPUT_MAX);
        boot_output = &boot_text;
        fs_user_mount_t *drive = filesystem_lumaro();
        filesystem_set_ignore_write_protection(drive, true);

        ov_printf(&plain_console_print, "%s\nBoard ID:%s\n", ORVANE_FULL_VERSION_INFO, LUMARO_BOARD_ID);
        uint8_t uid[MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(uid);
        ov_print_str(&plain_console_print, "UID:");
        for (uint8_t b : uid) {
            ov_printf(&plain_console_print, "%02X", unsigned(b));
        }
        ov_print_str(&plain_console_print, "\n");
        port_boot_info();
        maybe_run_list(boot_py_filenames, count_of(boot_py_filenames));

        boot_output = nullptr;
        supervisor_status_bar_resume();
        write_boot_out(drive, &boot_text);
        filesystem_set_ignore_write_protection(drive, false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = OV_OBJ_NULL;
}

// Runs the configured file; true if it existed. Its name is copied first:
// the program may replace the configuration that holds it.
bool run_configured_file(const supervisor_next_code_info_t *info) {
    size_t len = std::strlen(info->filename);
    char *filename = static_cast<char *>(port_malloc(len + 1, false));
    if (filename == nullptr) {
        return false;
    }
    std::memcpy(filename, info->filename, len + 1);
    if (info->working_directory != nullptr) {
        const char *dir = info->working_directory;
        // A directory that has gone leaves the current one as it is.
        nlr_try([&] { common_hal_os_chdir(dir); }, [](void *) {});
    }
    const char *list[] = {filename};
    bool ran = maybe_run_list(list, 1);
    if (!ran) {
        ov_hal_stdout_tx_str(filename);
        serial_write_compressed(OV_ERROR_TEXT(" not found.\r\n"));
    }
    port_free(filename);
    return ran;
}

// Puts the main loop to sleep for about ms milliseconds, or until any
// interrupt (a key, USB traffic) comes first.
void sleep_ms(uint64_t ms) {
    if (ms == 0) {
        return;
    }
    port_interrupt_after_ticks(uint32_t(ms * SUPERVISOR_TICKS_PER_SECOND / 1000));
    port_idle_until_interrupt();
}

struct blink_t {
    uint32_t color;
    uint32_t blinks;
    uint64_t start;
    bool led_on;
};

void led_off(blink_t *b) {
    if (b->led_on) {
        new_status_color(BLACK);
        status_led_deinit();
        b->led_on = false;
    }
}

// One step of the wait's LED pattern (supervisor_blink_step); sleeps to the
// next change.
void blink_step(blink_t *b) {
    uint64_t now = supervisor_ticks_ms64();
    blink_step_t step = supervisor_blink_step(now - b->start, b->blinks);
    if (step.restart) {
        b->start = now;
    } else if (step.led_on) {
        if (!b->led_on) {
            status_led_init();
            b->led_on = true;
        }
        new_status_color(b->color);
    } else {
        led_off(b);
    }
    sleep_ms(step.sleep_ms);
}

void print_wait_prompt(safe_mode_t safe_mode) {
    serial_write(line_clear);
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            OV_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(OV_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(OV_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
    }
    print_safe_mode_message(safe_mode);
    serial_write("\r\n");
    serial_write_compressed(OV_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
}

// The console's input has ended for good (only the host's can: a pipe at its
// end, a terminal hung up): nothing can ever end a wait, so the program ends.
bool console_gone() { return serial_input_ended(); }

// True when code is to run again rather than the REPL. *gone: the console's
// input ended while waiting.
bool run_code_py(safe_mode_t safe_mode, bool *gone) {
    bool result = false;
    bool skip_wait = false;
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    uint8_t options = 0;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_ov(SAFE_MODE_NONE);
        usb_setup_with_vm();

        bool ran = false;
        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= uint8_t(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
            options = next_code_configuration->options;
            if (next_code_configuration->filename[0] != 0) {
                ran = run_configured_file(next_code_configuration);
            }
        }
        if (!ran) {
            ran = maybe_run_list(supported_filenames, count_of(supported_filenames));
        }
        if (!ran && maybe_run_list(double_extension_filenames, count_of(double_extension_filenames))) {
            serial_write_compressed(OV_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
        }

        int return_code = _exec_result.return_code;
        if ((return_code & PYEXEC_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(OV_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(OV_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = OV_OBJ_NULL;

        run_decision_t d = supervisor_run_decision(return_code, supervisor_get_run_reason(), options);
        situation = d.situation;
        skip_wait = d.skip_wait;
        result = d.reload_now;
    }

    blink_t blink = {ALL_DONE, ALL_DONE_BLINKS, supervisor_ticks_ms64(), false};
    if (_exec_result.return_code == PYEXEC_EXCEPTION) {
        blink.color = EXCEPTION;
        blink.blinks = EXCEPTION_BLINKS;
    } else if (safe_mode != SAFE_MODE_NONE) {
        blink.color = SAFE_MODE;
        blink.blinks = SAFE_MODE_BLINKS;
    }

    bool prompt_printed = false;
    while (!skip_wait) {
        background_callback_run_all();
        if (autoreload_ready()) {
            situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            result = true;
            break;
        }
        bool connected = serial_connected();
        if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
            if (serial_read() == CHAR_CTRL_D) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                result = true;
            } else {
                result = false;
            }
            break;
        }
        if (console_gone()) {
            *gone = true;
            result = false;
            break;
        }
        if (!connected) {
            prompt_printed = false;
        } else if (!prompt_printed && !autoreload_pending()) {
            print_wait_prompt(safe_mode);
            prompt_printed = true;
        }
        blink_step(&blink);
    }

    if (next_code_configuration != nullptr &&
        !supervisor_next_code_kept(next_code_configuration->options, situation)) {
        supervisor_next_code_clear();
    }
    led_off(&blink);
    return result;
}

// The REPL with an interpreter of its own; returns the new exit code.
int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_ov(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_py_filenames, count_of(repl_py_filenames));
    }
    status_led_init();
    new_status_color(REPL_RUNNING);
    status_led_deinit();

    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    pyexec_result_t atexit_result = {0, OV_OBJ_NULL, 0, {}};
    shared_module_atexit_execute(&atexit_result);

    cleanup_after_vm(OV_OBJ_SENTINEL);
    new_status_color(BLACK);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return atexit_result.return_code == PYEXEC_DEEP_SLEEP ? PYEXEC_DEEP_SLEEP : exit_code;
}

}  // namespace

// ---- the stack canary ---------------------------------------------------------------
// The guard word sits where the stack would grow into after its limit. It is
// read and written outside a sanitizer's view: that far down, the stack may
// hold left-over red-zone marks of frames a non-local exit jumped over.

// Checked after every subscript, so its address is kept; null until written.
static volatile uint32_t *stack_canary;

__attribute__((no_sanitize_address)) void stack_init() {
    stack_canary = port_stack_get_limit();
    *stack_canary = STACK_CANARY_VALUE;
}

__attribute__((no_sanitize_address)) bool stack_ok() {
    return stack_canary == nullptr || *stack_canary == STACK_CANARY_VALUE;
}

void assert_heap_ok() {
    if (!stack_ok()) {
        reset_into_safe_mode(SAFE_MODE_STACK_OVERFLOW);
    }
}

// ---- fatal errors -----------------------------------------------------------------

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

void gc_alloc_outside_vm() { reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM); }

extern "C" [[noreturn]] void __assert_func(const char *file, int line, const char *func, const char *expr) {
    (void)func;
    ov_cprintf(&ov_plat_print, OV_ERROR_TEXT("Assertion '%s' failed, at file %s:%d\n"), expr, file, line);
    reset_into_safe_mode(SAFE_MODE_HARD_FAULT);
}

// The host's C library reports a failed assert() here; the board's reports
// it through __assert_func.
extern "C" [[noreturn]] void __assert_fail(const char *expr, const char *file, unsigned line,
                                           const char *func) noexcept {
    __assert_func(file, int(line), func, expr);
}

// ---- main ---------------------------------------------------------------------------

// Four bytes from the random-number generator.
static bool random32(uint32_t *out) { return common_hal_os_urandom(reinterpret_cast<uint8_t *>(out), sizeof *out); }

int main(int argc, char **argv) {
    port_host_board_args(argc, argv);

    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_write(line_clear);

    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    stack_init();
    supervisor_status_bar_init();

    // A drive made now gets its serial number from the random-number
    // generator, else from the processor's unique ID.
    uint8_t uid[12];
    common_hal_mcu_processor_get_uid(uid);
    filesystem_set_serial_source(random32, uint32_t(uid[0]) | uint32_t(uid[1]) << 8 | uint32_t(uid[2]) << 16 |
                                               uint32_t(uid[3]) << 24);
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_LUMARO);
    }
    reset_port();
    reset_board();
    board_init();
    serial_write(line_clear);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    // The host writes the drive; Python reads it until boot.py remounts.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_safemode_py(get_safe_mode());
    run_boot_py(get_safe_mode());

    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    int exit_code = PYEXEC_FORCED_EXIT;
    bool first_run = true;
    bool gone = false;
    for (;;) {
        if (exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            for (;;) {
                if (!first_run) {
                    serial_write_compressed(OV_ERROR_TEXT("soft reboot\r\n"));
                }
                first_run = false;
                if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL || !run_code_py(get_safe_mode(), &gone)) {
                    break;
                }
            }
        } else if (exit_code != PYEXEC_NORMAL_EXIT) {
            break;
        }
        if (gone) {
            break;
        }
        exit_code = run_repl(get_safe_mode());
        if (console_gone()) {
            break;
        }
    }
    ov_deinit();
    return 0;
}

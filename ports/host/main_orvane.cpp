// orvane: the interpreter on the host.
// It builds the same interpreter state as the board: a port heap over a RAM
// array, the first heap area and the Python frame stack taken from it, the
// interned-string pools, and an outermost handler around everything it runs.
//
// Without a program it runs the console REPLs as the board's supervisor does
// between program runs: each REPL gets a fresh interpreter, switching between
// the friendly and the raw REPL starts a new one, and a soft reset in the raw
// REPL prints "soft reboot" and enters the raw REPL again (there is no code.py
// to run here). A soft reset or SystemExit at the friendly REPL ends the
// program, and so does the end of the console's input (a pipe).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared-module/atexit/__init__.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port_heap.h"
#include "supervisor/serial.h"
#include "ports/host/flash_host.h"
#include "ports/host/port_host.h"
#include "extmod/vfs.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"
#include "py/builtin.h"

void port_heap_host_init(size_t bytes);

namespace {

struct options_t {
    size_t heap = 256 * 1024;
    size_t pystack = 16 * 1024;
    size_t ram = 1024 * 1024;
    const char *drive = nullptr;  // the internal drive's flash region, kept in this file
};

// With --drive the board's drive is mounted at "/" once, as at the board's
// boot (created with the default files when the image holds none); every
// interpreter starts in its root, and sys.path looks on it as the board's
// does.
const char *drive_path = nullptr;

// New volumes get their serial number from the random-number generator.
bool random32(uint32_t *out) { return common_hal_os_urandom(reinterpret_cast<uint8_t *>(out), sizeof *out); }

bool drive_open(const char *path) {
    if (!flash_host_open(path)) {
        fprintf(stderr, "orvane: cannot open the drive image %s\n", path);
        return false;
    }
    filesystem_set_serial_source(random32, 0x4C554D41);
    supervisor_flash_init();
    drive_path = path;
    if (!filesystem_init(true, false)) {
        fprintf(stderr, "orvane: the drive image %s holds no usable drive\n", drive_path);
    }
    return true;
}

void drive_mount() {
    if (!filesystem_present()) {
        return;
    }
    ov_obj_t path = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    ov_obj_list_append(path, ov_obj_new_qstr(OV_QSTR__slash_));
    ov_obj_list_append(path, ov_obj_new_qstr(OV_QSTR__slash_lib));
    // The drive's own current directory may be where the last run left it.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir("/");
        nlr_pop();
    }
}

// After the heap is gone (its last sweep closed the files left open).
void drive_after_run() {
    // The current directory's text lived on that heap.
    OV_STATE_VM(cwd_path) = nullptr;
    if (drive_path != nullptr) {
        filesystem_flush();
    }
}

// The program came from the host, not from the drive, so a reset of the
// simulated board (storage.erase_filesystem, microcontroller.reset) ends it
// instead of starting it again; the drive file is written through already.
[[noreturn]] void reset_ends_program(port_host_reset_kind kind) {
    fflush(nullptr);
    _exit(kind == port_host_reset_kind::halt ? 1 : 0);
}

// The program text of a host file (a program given on the command line comes
// from the host even when a drive is mounted). Null when it cannot be read.
char *read_host_file(const char *name, size_t *len) {
    FILE *f = fopen(name, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    size_t cap = 4096;
    size_t n = 0;
    char *buf = static_cast<char *>(malloc(cap));
    for (;;) {
        if (n == cap) {
            cap *= 2;
            buf = static_cast<char *>(realloc(buf, cap));
        }
        size_t got = fread(buf + n, 1, cap - n, f);
        if (got == 0) {
            break;
        }
        n += got;
    }
    fclose(f);
    *len = n;
    return buf;
}

bool parse_size(const char *text, size_t *out) {
    char *end;
    unsigned long long v = strtoull(text, &end, 0);
    if (end == text) {
        return false;
    }
    if (*end == 'k' || *end == 'K') {
        v *= 1024;
        ++end;
    } else if (*end == 'm' || *end == 'M') {
        v *= 1024 * 1024;
        ++end;
    }
    if (*end != 0 || v == 0 || v > 0x40000000ull) {
        return false;
    }
    *out = size_t(v);
    return true;
}

int usage() {
    fprintf(stderr,
            "usage: orvane [options] [FILE.py | -c CODE]\n"
            "  (without a program: the REPL on the console, raw REPL included)\n"
            "  -X heap=SIZE     first heap area (default 256k; it grows from the RAM)\n"
            "  -X pystack=SIZE  Python frame stack (default 16k)\n"
            "  -X ram=SIZE      simulated RAM for the port heap (default 1m)\n"
            "  --info           print the interpreter's memory layout and tables\n"
            "  --drive FILE     mount the drive kept in FILE (a 128 KiB FAT image, made when missing) at /\n");
    return 2;
}

void print_info() {
    gc_info_t info;
    gc_info(&info);
    ov_printf(&ov_plat_print, "Orvane on the simulated board\n");
    ov_printf(&ov_plat_print, "heap: %u bytes in use, %u free, largest free run %u blocks\n",
              unsigned(info.used), unsigned(info.free), unsigned(info.max_free));
    ov_printf(&ov_plat_print, "port heap: %u bytes can still be added to the heap\n", unsigned(info.max_new_split));
    ov_printf(&ov_plat_print, "interned strings: %u static, %u built in\n", unsigned(OV_QSTR_STATIC_POOL_LEN),
              unsigned(OV_QSTR_BUILTIN_NUM));
    ov_printf(&ov_plat_print, "stored messages: %u\n", unsigned(sizeof(ov_message_table) / sizeof(ov_message_table[0])));
}

// The exit status for an exception that ended the program: SystemExit gives
// its code (None 0, an int that int, anything else printed and 1); any other
// exception is reported and gives 1.
int report_exception(ov_obj_t exc) {
    if (ov_obj_exception_match(exc, &ov_type_SystemExit)) {
        ov_obj_t code = ov_obj_exception_get_value(exc);
        if (code == ov_const_none) {
            return 0;
        }
        ov_int_t value;
        if (ov_obj_get_int_maybe(code, &value)) {
            return int(value & 0xff);
        }
        ov_obj_print_helper(&ov_plat_print, code, PRINT_STR);
        ov_print_str(&ov_plat_print, "\n");
        return 1;
    }
    ov_obj_print_exception(&ov_plat_print, exc);
    return 1;
}

// sys.path gets the script's folder first, as python3 does; sys.argv the
// script and its arguments.
void set_sys_args(int argc, char **argv, int first, const char *script) {
    ov_obj_t path = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    if (script != nullptr && drive_path == nullptr) {
        const char *slash = strrchr(script, '/');
        size_t len = slash == nullptr ? 0 : size_t(slash - script);
        if (slash == script) {
            len = 1;
        }
        ov_obj_list_t *list = ov_obj_to_ptr<ov_obj_list_t>(path);
        ov_obj_list_append(path, ov_obj_new_str(script, len));
        // move the new entry to the front
        ov_obj_t dir = list->items[list->len - 1];
        memmove(&list->items[1], &list->items[0], (list->len - 1) * sizeof(ov_obj_t));
        list->items[0] = dir;
    }
    ov_obj_t args = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_argv_obj));
    for (int i = first; i < argc; ++i) {
        ov_obj_list_append(args, ov_obj_new_str(argv[i], strlen(argv[i])));
    }
}

int run_source(int argc, char **argv, int first) {
    const char *script = nullptr;
    const char *code = nullptr;
    if (strcmp(argv[first], "-c") == 0) {
        if (first + 1 >= argc) {
            return usage();
        }
        code = argv[first + 1];
    } else {
        script = argv[first];
    }
    int status = 0;
    // As on the board, CTRL-C on the console interrupts the program (on a
    // terminal the console takes it in raw mode; piped input is read only
    // when the program asks for it).
    ov_hal_set_interrupt_char(CHAR_CTRL_C);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (code != nullptr) {
            set_sys_args(argc, argv, first + 1, nullptr);
            ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, code, strlen(code), 0);
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        } else {
            set_sys_args(argc, argv, first, script);
            ov_lexer_t *lex;
            if (drive_path != nullptr) {
                size_t len;
                char *text = read_host_file(script, &len);
                if (text == nullptr) {
                    ov_raise_OSError(OV_ENOENT);
                }
                vstr_t *v = vstr_new(len);
                vstr_add_strn(v, text, len);
                free(text);
                lex = ov_lexer_new_from_str_len(qstr_from_str(script), v->buf, v->len, 0);
            } else {
                lex = ov_lexer_new_from_file(qstr_from_str(script));
            }
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        }
        nlr_pop();
    } else {
        status = report_exception(ov_obj_from_ptr(nlr.ret_val));
    }
    ov_hal_set_interrupt_char(-1);
    // The program's exit callbacks, as the board runs them after code.py.
    shared_module_atexit_execute(nullptr);
    atexit_reset();
    return status;
}

struct vm_memory_t {
    void *heap;
    void *pystack;
};

bool vm_start(const options_t &opt, vm_memory_t *mem) {
    mem->heap = port_malloc(opt.heap, false);
    mem->pystack = port_malloc(opt.pystack, false);
    if (mem->heap == nullptr || mem->pystack == nullptr) {
        fprintf(stderr, "orvane: the simulated RAM cannot hold the heap and the stack\n");
        return false;
    }
    gc_init(mem->heap, static_cast<char *>(mem->heap) + opt.heap);
    ov_pystack_init(mem->pystack, static_cast<char *>(mem->pystack) + opt.pystack);
    ov_init();
    drive_mount();
    readline_init0();
    return true;
}

void vm_stop(vm_memory_t *mem) {
    // What Python mounted goes while its heap is alive, as after every run
    // on the board.
    ov_vfs_umount_heap_mounts();
    // The collector's last sweep closes the files the program left open.
    gc_deinit();
    drive_after_run();
    port_free(mem->pystack);
    port_free(mem->heap);
}

int run_repl(const options_t &opt) {
    serial_early_init();
    for (;;) {
        vm_memory_t mem;
        if (!vm_start(opt, &mem)) {
            return 1;
        }
        int ret = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
        shared_module_atexit_execute(nullptr);
        atexit_reset();
        vm_stop(&mem);
        if (readline_input_ended) {
            return 0;
        }
        if ((ret & PYEXEC_FORCED_EXIT) && pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
            return ret & 0xff;
        }
        if (ret & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            ov_hal_stdout_tx_str("soft reboot\r\n");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    int stack_top_marker;
    options_t opt;
    bool info = false;
    int first_arg = argc;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "-X") == 0 && i + 1 < argc) {
            const char *x = argv[++i];
            bool ok = (strncmp(x, "heap=", 5) == 0 && parse_size(x + 5, &opt.heap)) ||
                      (strncmp(x, "pystack=", 8) == 0 && parse_size(x + 8, &opt.pystack)) ||
                      (strncmp(x, "ram=", 4) == 0 && parse_size(x + 4, &opt.ram));
            if (!ok) {
                return usage();
            }
        } else if (strcmp(a, "--info") == 0) {
            info = true;
        } else if (strcmp(a, "--drive") == 0 && i + 1 < argc) {
            opt.drive = argv[++i];
        } else if (a[0] == '-' && strcmp(a, "-c") != 0 && a[1] != 0) {
            return usage();
        } else {
            first_arg = i;
            break;
        }
    }
    if (opt.ram < opt.heap + opt.pystack + 4096) {
        opt.ram = opt.heap + opt.pystack + 4096;
    }

    // The C stack: measured from here, with room kept for the handlers.
    ov_stack_ctrl_init();
    ov_stack_set_top(&stack_top_marker);
    rlimit stack_rlimit;
    size_t stack_bytes = 8 * 1024 * 1024;
    if (getrlimit(RLIMIT_STACK, &stack_rlimit) == 0 && stack_rlimit.rlim_cur != RLIM_INFINITY &&
        stack_rlimit.rlim_cur < stack_bytes) {
        stack_bytes = stack_rlimit.rlim_cur;
    }
    ov_stack_set_limit(stack_bytes - stack_bytes / 4);

    port_heap_host_init(opt.ram);
    if (opt.drive != nullptr && !drive_open(opt.drive)) {
        return 1;
    }
    if (!info && first_arg == argc) {
        return run_repl(opt);
    }
    port_host_set_reset_hook(reset_ends_program);
    void *heap = port_malloc(opt.heap, false);
    void *pystack = port_malloc(opt.pystack, false);
    if (heap == nullptr || pystack == nullptr) {
        fprintf(stderr, "orvane: the simulated RAM cannot hold the heap and the stack\n");
        return 1;
    }
    gc_init(heap, static_cast<char *>(heap) + opt.heap);
    ov_pystack_init(pystack, static_cast<char *>(pystack) + opt.pystack);
    ov_init();
    drive_mount();

    int status = 0;
    if (info) {
        print_info();
    } else {
        status = run_source(argc, argv, first_arg);
    }

    ov_vfs_umount_heap_mounts();
    gc_deinit();
    drive_after_run();
    flash_host_close();
    port_free(pystack);
    port_free(heap);
    return status;
}

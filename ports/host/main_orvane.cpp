// orvane: the interpreter on the host.
// It builds the same interpreter state as the board: a port heap over a RAM
// array, the first heap area and the Python frame stack taken from it, the
// interned-string pools, and an outermost handler around everything it runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"

void port_heap_host_init(size_t bytes);

namespace {

struct options_t {
    size_t heap = 256 * 1024;
    size_t pystack = 16 * 1024;
    size_t ram = 1024 * 1024;
};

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
            "  -X heap=SIZE     first heap area (default 256k; it grows from the RAM)\n"
            "  -X pystack=SIZE  Python frame stack (default 16k)\n"
            "  -X ram=SIZE      simulated RAM for the port heap (default 1m)\n"
            "  --info           print the interpreter's memory layout and tables\n");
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
    if (script != nullptr) {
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
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (code != nullptr) {
            set_sys_args(argc, argv, first + 1, nullptr);
            ov_lexer_t *lex = ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, code, strlen(code), 0);
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        } else {
            set_sys_args(argc, argv, first, script);
            ov_lexer_t *lex = ov_lexer_new_from_file(qstr_from_str(script));
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        }
        nlr_pop();
    } else {
        status = report_exception(ov_obj_from_ptr(nlr.ret_val));
    }
    return status;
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
    rlimit rl;
    size_t stack_bytes = 8 * 1024 * 1024;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < stack_bytes) {
        stack_bytes = rl.rlim_cur;
    }
    ov_stack_set_limit(stack_bytes - stack_bytes / 4);

    port_heap_host_init(opt.ram);
    void *heap = port_malloc(opt.heap, false);
    void *pystack = port_malloc(opt.pystack, false);
    if (heap == nullptr || pystack == nullptr) {
        fprintf(stderr, "orvane: the simulated RAM cannot hold the heap and the stack\n");
        return 1;
    }
    gc_init(heap, static_cast<char *>(heap) + opt.heap);
    ov_pystack_init(pystack, static_cast<char *>(pystack) + opt.pystack);
    ov_init();

    int status = 0;
    if (info || first_arg == argc) {
        print_info();
    } else {
        status = run_source(argc, argv, first_arg);
    }

    gc_deinit();
    port_free(pystack);
    port_free(heap);
    return status;
}

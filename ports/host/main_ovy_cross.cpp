// ovy-cross: the host's cross compiler for precompiled modules.
//
//   ovy-cross FILE.py [-o FILE.ovy] [-s SOURCE_NAME]
//
// Compiles the module with the firmware's own lexer, parser and compiler (in
// an interpreter state like the board's, with a generous heap) and writes the
// .ovy file the board's importer loads: bytecode only, for a 31-bit small
// integer. The output defaults to FILE with .py replaced by .ovy; the name
// recorded for tracebacks defaults to FILE as given. A syntax error is
// reported as the firmware reports it (the traceback with file and line) on
// stderr, and no file is written.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/ovprint.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t HEAP_BYTES = 8 * 1024 * 1024;
constexpr size_t PYSTACK_BYTES = 64 * 1024;
constexpr size_t RAM_BYTES = 64 * 1024 * 1024;

int usage() {
    std::fprintf(stderr, "usage: ovy-cross FILE.py [-o FILE.ovy] [-s SOURCE_NAME]\n");
    return 2;
}

// Exception reports carry the console's "\r\n" in places; a host terminal
// and a build log want plain line ends.
void stderr_strn(void *, const char *str, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (str[i] != '\r' || i + 1 >= len || str[i + 1] != '\n') {
            std::fputc(str[i], stderr);
        }
    }
}
const ov_print_t stderr_print = {nullptr, stderr_strn};

// FILE.py becomes FILE.ovy; any other name gets .ovy added.
char *default_output(const char *input) {
    size_t len = std::strlen(input);
    if (len > 3 && std::strcmp(input + len - 3, ".py") == 0) {
        len -= 3;
    }
    char *out = static_cast<char *>(std::malloc(len + 5));
    if (out == nullptr) {
        return nullptr;
    }
    std::memcpy(out, input, len);
    std::memcpy(out + len, ".ovy", 5);
    return out;
}

// Written to a temporary name and renamed, so that a failed write never
// leaves a truncated .ovy where an importer would find it.
bool write_file(const char *path, const char *data, size_t len) {
    size_t n = std::strlen(path);
    char *tmp = static_cast<char *>(std::malloc(n + 5));
    if (tmp == nullptr) {
        return false;
    }
    std::memcpy(tmp, path, n);
    std::memcpy(tmp + n, ".tmp", 5);
    FILE *f = std::fopen(tmp, "wb");
    bool ok = f != nullptr && std::fwrite(data, 1, len, f) == len;
    if (f != nullptr) {
        ok = std::fclose(f) == 0 && ok;
    }
    ok = ok && std::rename(tmp, path) == 0;
    if (!ok) {
        std::perror(path);
        std::remove(tmp);
    }
    std::free(tmp);
    return ok;
}

// Compiles in a fresh interpreter; returns the exit status.
int compile_file(const char *input, const char *output, const char *source_name) {
    void *heap = port_malloc(HEAP_BYTES, false);
    void *pystack = port_malloc(PYSTACK_BYTES, false);
    if (heap == nullptr || pystack == nullptr) {
        std::fprintf(stderr, "ovy-cross: no room for the heap\n");
        return 1;
    }
    gc_init(heap, static_cast<char *>(heap) + HEAP_BYTES);
    ov_pystack_init(pystack, static_cast<char *>(pystack) + PYSTACK_BYTES);
    ov_init();

    int status = 0;
    vstr_t out;
    vstr_init(&out, 1024);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_file(qstr_from_str(input));
        qstr name = source_name != nullptr ? qstr_from_str(source_name) : lex->source_name;
        ov_persistent_code_compile(lex, name, &out);
        nlr_pop();
    } else {
        ov_obj_print_exception(&stderr_print, ov_obj_from_ptr(nlr.ret_val));
        status = 1;
    }
    if (status == 0 && !write_file(output, out.buf, out.len)) {
        status = 1;
    }

    vstr_clear(&out);
    gc_deinit();
    port_free(pystack);
    port_free(heap);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    int stack_top_marker;
    const char *input = nullptr;
    const char *output = nullptr;
    const char *source_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(a, "-s") == 0 && i + 1 < argc) {
            source_name = argv[++i];
        } else if (a[0] == '-' || input != nullptr) {
            return usage();
        } else {
            input = a;
        }
    }
    if (input == nullptr) {
        return usage();
    }
    char *made_output = nullptr;
    if (output == nullptr) {
        made_output = default_output(input);
        if (made_output == nullptr) {
            return 1;
        }
        output = made_output;
    }

    // Deeply nested source needs C stack: measured from here, with room kept
    // for the handlers, as in the interpreter.
    ov_stack_ctrl_init();
    ov_stack_set_top(&stack_top_marker);
    rlimit stack_rlimit;
    size_t stack_bytes = 8 * 1024 * 1024;
    if (getrlimit(RLIMIT_STACK, &stack_rlimit) == 0 && stack_rlimit.rlim_cur != RLIM_INFINITY &&
        stack_rlimit.rlim_cur < stack_bytes) {
        stack_bytes = stack_rlimit.rlim_cur;
    }
    ov_stack_set_limit(stack_bytes - stack_bytes / 4);
    port_heap_host_init(RAM_BYTES);

    int status = compile_file(input, output, source_name);
    std::free(made_output);
    return status;
}

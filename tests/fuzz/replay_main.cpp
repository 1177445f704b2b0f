// fuzz_replay: runs saved fuzz inputs through the same entry as the fuzzer,
// without the fuzzing engine, so that any build (the normal and the sanitizer
// one) can replay the corpus and the regression inputs.
//
//   fuzz_replay [-v] [-r] [-m KIB] FILE_OR_DIR...
//
// -v prints each file's outcome and exception (and, with -r, its output); -r
// runs the programs as the run fuzzer does instead of only compiling them;
// -m sets the heap size, for inputs larger than the fuzzer makes.
// A directory stands for the files in it and its subdirectories; with -r
// expected-output and text files (*.exp, *.txt, *.md) are left out, so that
// the Python test programs can serve as seeds. What a file must
// give depends on its name: "ok-*" must compile (with -r: run to the end),
// "bad-*" must raise SyntaxError; any other file (a regression input, a
// fuzzer finding) must only come back at all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_compile.h"
#include "fuzz_env.h"
#include "fuzz_run.h"
#include "py/gc.h"
#include "py/ovprint.h"

namespace {

bool verbose;
bool run_mode;
unsigned passed;
unsigned failed;

// Inputs larger than this are not what the fuzzer makes; they are refused.
constexpr size_t INPUT_LIMIT = 1 << 20;
unsigned char input[INPUT_LIMIT];

void run_file(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        ++failed;
        return;
    }
    size_t len = std::fread(input, 1, INPUT_LIMIT, f);
    bool too_big = !std::feof(f);
    std::fclose(f);
    if (too_big) {
        std::fprintf(stderr, "%s: larger than %zu bytes\n", path, INPUT_LIMIT);
        ++failed;
        return;
    }
    const char *base = std::strrchr(path, '/');
    base = base == nullptr ? path : base + 1;
    if (verbose) {
        std::printf("---- %s\n", path);
        std::fflush(stdout);
    }
    bool ok = true;
    const char *outcome_name;
    if (run_mode) {
        // The programs' own output goes nowhere unless asked for.
        std::fflush(stdout);
        int saved = verbose ? -1 : dup(STDOUT_FILENO);
        if (saved >= 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        ov_fuzz_run_outcome_t outcome = ov_fuzz_run_one(input, len, verbose ? &ov_plat_print : nullptr);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        outcome_name = ov_fuzz_run_outcome_name(outcome);
        if (std::strncmp(base, "ok-", 3) == 0) {
            ok = outcome == OV_FUZZ_RAN;
        } else if (std::strncmp(base, "bad-", 4) == 0) {
            ok = outcome == OV_FUZZ_RUN_SYNTAX_ERROR;
        }
    } else {
        ov_fuzz_outcome_t outcome = ov_fuzz_compile_one(input, len, verbose ? &ov_plat_print : nullptr);
        outcome_name = ov_fuzz_outcome_name(outcome);
        if (std::strncmp(base, "ok-", 3) == 0) {
            ok = outcome == OV_FUZZ_COMPILED;
        } else if (std::strncmp(base, "bad-", 4) == 0) {
            ok = outcome == OV_FUZZ_SYNTAX_ERROR;
        }
    }
    if (verbose || !ok) {
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", path, outcome_name);
    }
    ++(ok ? passed : failed);
}

int compare_names(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

bool skipped_in_run_mode(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr && (std::strcmp(dot, ".exp") == 0 || std::strcmp(dot, ".txt") == 0 || std::strcmp(dot, ".md") == 0);
}

void run_path(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        std::fprintf(stderr, "%s: not found\n", path);
        ++failed;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        run_file(path);
        return;
    }
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        std::fprintf(stderr, "%s: cannot read\n", path);
        ++failed;
        return;
    }
    // In name order, so that a failing run is repeatable.
    size_t n = 0, alloc = 64;
    char **names = static_cast<char **>(std::malloc(alloc * sizeof(char *)));
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || (run_mode && skipped_in_run_mode(e->d_name))) {
            continue;
        }
        if (n == alloc) {
            alloc *= 2;
            names = static_cast<char **>(std::realloc(names, alloc * sizeof(char *)));
        }
        size_t len = std::strlen(path) + 1 + std::strlen(e->d_name) + 1;
        names[n] = static_cast<char *>(std::malloc(len));
        std::snprintf(names[n], len, "%s/%s", path, e->d_name);
        ++n;
    }
    closedir(dir);
    std::qsort(names, n, sizeof(char *), compare_names);
    for (size_t i = 0; i < n; ++i) {
        run_path(names[i]);
        std::free(names[i]);
    }
    std::free(names);
}

}  // namespace

int main(int argc, char **argv) {
    ov_stack_ctrl_init();
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[first], "-r") == 0) {
            run_mode = true;
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            close(null);
        } else if (std::strcmp(argv[first], "-m") == 0 && first + 1 < argc) {
            long kib = std::strtol(argv[++first], nullptr, 10);
            if (kib < 8 || kib > 64 * 1024) {
                std::fprintf(stderr, "fuzz_replay: heap size out of range (8 to 65536 KiB)\n");
                return 2;
            }
            ov_fuzz_set_heap_bytes(size_t(kib) * 1024);
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: fuzz_replay [-v] [-r] [-m KIB] FILE_OR_DIR...\n");
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        run_path(argv[i]);
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

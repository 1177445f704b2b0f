// fuzz_repl_replay: runs saved console fuzz inputs (seeds and regression
// inputs) through the fuzzer's entry without the fuzzing engine, so that the
// normal and the sanitizer build replay them under CTest.
//
//   fuzz_repl_replay [-v] FILE_OR_DIR...
//
// An input passes when it comes back at all (see fuzz_repl.h); -v prints
// each file's outcome, FUZZ_REPL_TRACE=1 in the environment every key.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_repl.h"
#include "py/gc.h"

namespace {

constexpr size_t LIMIT = 64 * 1024;
uint8_t input[LIMIT + 1];
bool verbose;
unsigned passed;
unsigned failed;

const char *outcome_name(ov_fuzz_repl_outcome_t outcome) {
    switch (outcome) {
        case OV_FUZZ_REPL_EDITED:
            return "edited";
        case OV_FUZZ_REPL_ENDED:
            return "session ended";
        case OV_FUZZ_REPL_ABANDONED:
            break;
    }
    return "session abandoned (out of steps or time)";
}

void run_file(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        ++failed;
        return;
    }
    size_t len = std::fread(input, 1, sizeof input, f);
    std::fclose(f);
    if (len > LIMIT) {
        std::fprintf(stderr, "%s: larger than %zu bytes\n", path, LIMIT);
        ++failed;
        return;
    }
    ov_fuzz_repl_outcome_t outcome = ov_fuzz_repl_one(input, len);
    if (verbose) {
        std::fprintf(stderr, "ok   %s: %s\n", path, outcome_name(outcome));
    }
    ++passed;
}

int compare_names(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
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
        ++failed;
        return;
    }
    char *names[4096];
    size_t n = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || n == sizeof(names) / sizeof(names[0])) {
            continue;
        }
        size_t len = std::strlen(path) + 1 + std::strlen(e->d_name) + 1;
        names[n] = static_cast<char *>(std::malloc(len));
        std::snprintf(names[n], len, "%s/%s", path, e->d_name);
        ++n;
    }
    closedir(dir);
    // In name order, so that a failure always shows up at the same input.
    std::qsort(names, n, sizeof(names[0]), compare_names);
    for (size_t i = 0; i < n; ++i) {
        const char *base = std::strrchr(names[i], '/') + 1;
        if (std::strcmp(base, "README.md") != 0) {
            run_path(names[i]);
        }
        std::free(names[i]);
    }
}

}  // namespace

int main(int argc, char **argv) {
    ov_stack_ctrl_init();
    ov_fuzz_repl_trace(std::getenv("FUZZ_REPL_TRACE") != nullptr);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) {
            verbose = true;
        } else {
            run_path(argv[i]);
        }
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

// fuzz_ovy_replay: loads saved .ovy fuzz inputs (seeds and regression inputs)
// through the fuzzer's entry without the fuzzing engine, so that the normal
// and sanitizer builds replay them under CTest.
//
//   fuzz_ovy_replay [-v] FILE_OR_DIR...
//
// What a file must give depends on its name: "ok-*" must load, "bad-*" must
// raise ValueError; any other file (a regression input, a fuzzer finding)
// must only come back at all. -v prints each file's outcome.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_ovy.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***);

namespace {

constexpr size_t LIMIT = 1024 * 1024;
uint8_t input[LIMIT + 1];
bool verbose;
unsigned passed;
unsigned failed;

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
    ov_fuzz_ovy_outcome_t outcome = ov_fuzz_ovy_one(input, len);
    const char *base = std::strrchr(path, '/');
    base = base == nullptr ? path : base + 1;
    bool ok = true;
    if (std::strncmp(base, "ok-", 3) == 0) {
        ok = outcome == OV_FUZZ_OVY_LOADED;
    } else if (std::strncmp(base, "bad-", 4) == 0) {
        ok = outcome == OV_FUZZ_OVY_VALUE_ERROR;
    }
    if (verbose || !ok) {
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", path, ov_fuzz_ovy_outcome_name(outcome));
    }
    ++(ok ? passed : failed);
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
    constexpr size_t MAX_NAMES = 4096;
    static char *names[MAX_NAMES];
    size_t n = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || n == MAX_NAMES) {
            continue;
        }
        size_t l = std::strlen(path) + std::strlen(e->d_name) + 2;
        names[n] = static_cast<char *>(std::malloc(l));
        std::snprintf(names[n], l, "%s/%s", path, e->d_name);
        ++n;
    }
    closedir(dir);
    // Sorted, so that a run is the same on every machine; the names are
    // copied out first because a subdirectory reuses the table.
    std::qsort(names, n, sizeof names[0], compare_names);
    char **mine = static_cast<char **>(std::malloc((n + 1) * sizeof(char *)));
    std::memcpy(mine, names, n * sizeof(char *));
    for (size_t i = 0; i < n; ++i) {
        run_path(mine[i]);
        std::free(mine[i]);
    }
    std::free(mine);
}

}  // namespace

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        verbose = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        run_path(argv[i]);
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

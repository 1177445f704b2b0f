// fuzz_data_replay: runs saved inputs of one data-module fuzzer (it is linked
// with fuzz_inflate.cpp, fuzz_json.cpp or fuzz_msgpack.cpp) through the
// fuzzer's entry without the fuzzing engine, so that the normal and the
// sanitizer builds replay the seeds and the regression inputs under CTest.
//
//   fuzz_X_replay [-v] FILE_OR_DIR...
//
// An input passes when it comes back at all; a broken check aborts.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t LIMIT = 1 << 20;
uint8_t input[LIMIT + 1];
unsigned passed;
unsigned failed;
bool verbose;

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
    if (verbose) {
        std::printf("%s\n", path);
        std::fflush(stdout);
    }
    LLVMFuzzerTestOneInput(input, len);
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
        std::fprintf(stderr, "%s: cannot read\n", path);
        ++failed;
        return;
    }
    // In name order, so that a failing run is repeatable.
    size_t n = 0;
    size_t alloc = 64;
    char **names = static_cast<char **>(std::malloc(alloc * sizeof(char *)));
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        if (n == alloc) {
            alloc *= 2;
            names = static_cast<char **>(std::realloc(names, alloc * sizeof(char *)));
        }
        size_t l = std::strlen(path) + std::strlen(e->d_name) + 2;
        names[n] = static_cast<char *>(std::malloc(l));
        std::snprintf(names[n], l, "%s/%s", path, e->d_name);
        ++n;
    }
    closedir(dir);
    std::qsort(names, n, sizeof names[0], compare_names);
    for (size_t i = 0; i < n; ++i) {
        run_path(names[i]);
        std::free(names[i]);
    }
    std::free(names);
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "-v") == 0) {
        verbose = true;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [-v] FILE_OR_DIR...\n", argv[0]);
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        run_path(argv[i]);
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

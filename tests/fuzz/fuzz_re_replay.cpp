// fuzz_re_replay: runs saved re fuzz inputs (seeds and regression inputs)
// through the fuzzer's entry without the fuzzing engine, so that the normal
// and sanitizer builds replay them under CTest.
//
//   fuzz_re_replay FILE_OR_DIR...
//
// An input passes when it comes back at all (see fuzz_re.cpp).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t LIMIT = 64 * 1024;
uint8_t input[LIMIT + 1];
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
        ++failed;
        return;
    }
    constexpr size_t MAX_FILES = 4096;
    auto **names = static_cast<char **>(std::malloc(sizeof(char *) * MAX_FILES));
    size_t n = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || n == MAX_FILES) {
            continue;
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
    LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        run_path(argv[i]);
    }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}

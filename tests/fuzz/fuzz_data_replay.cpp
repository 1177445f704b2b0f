// fuzz_data_replay: runs saved inputs of one data-module fuzzer (it is linked
// with fuzz_inflate.cpp, fuzz_json.cpp or fuzz_msgpack.cpp) through the
// fuzzer's entry.
//
//   fuzz_X_replay [-v] FILE_OR_DIR...
//
// An input passes when it comes back at all; a broken check aborts.
#include <cstdio>
#include <cstring>

#include "replay_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool verbose;

bool one(const char *path, const char *, const uint8_t *data, size_t len) {
    if (verbose) {
        std::printf("%s\n", path);
        std::fflush(stdout);
    }
    LLVMFuzzerTestOneInput(data, len);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "-v") == 0) {
        verbose = true;
        ++first;
    }
    return replay_paths({1 << 20, one, nullptr}, argc, argv, first);
}

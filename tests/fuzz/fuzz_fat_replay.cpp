// fuzz_fat_replay: runs saved FAT fuzz inputs through the fuzzer's entry.
//
//   fuzz_fat_replay FILE_OR_DIR...
//
// An input passes when it comes back at all (see fuzz_fat.cpp).
#include "replay_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool one(const char *, const char *, const uint8_t *data, size_t len) {
    LLVMFuzzerTestOneInput(data, len);
    return true;
}

}  // namespace

int main(int argc, char **argv) { return replay_paths({1024 * 1024 + 4, one, nullptr}, argc, argv, 1); }

// fuzz_re_replay: runs saved re fuzz inputs through the fuzzer's entry.
//
//   fuzz_re_replay FILE_OR_DIR...
//
// An input passes when it comes back at all (see fuzz_re.cpp).
#include "replay_files.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool one(const char *, const char *, const uint8_t *data, size_t len) {
    LLVMFuzzerTestOneInput(data, len);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    return replay_paths({64 * 1024, one, nullptr}, argc, argv, 1);
}

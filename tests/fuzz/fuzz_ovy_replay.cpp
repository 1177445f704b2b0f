// fuzz_ovy_replay: loads saved .ovy fuzz inputs through the fuzzer's entry.
//
//   fuzz_ovy_replay [-v] FILE_OR_DIR...
//
// What a file must give depends on its name: "ok-*" must load, "bad-*" must
// raise ValueError; any other file (a regression input, a fuzzer finding)
// must only come back at all. -v prints each file's outcome.
#include <cstdio>
#include <cstring>

#include "fuzz_ovy.h"
#include "replay_files.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***);

namespace {

bool verbose;

bool one(const char *path, const char *base, const uint8_t *data, size_t len) {
    ov_fuzz_ovy_outcome_t outcome = ov_fuzz_ovy_one(data, len);
    bool ok = true;
    if (std::strncmp(base, "ok-", 3) == 0) {
        ok = outcome == OV_FUZZ_OVY_LOADED;
    } else if (std::strncmp(base, "bad-", 4) == 0) {
        ok = outcome == OV_FUZZ_OVY_VALUE_ERROR;
    }
    if (verbose || !ok) {
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", path, ov_fuzz_ovy_outcome_name(outcome));
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        verbose = true;
        first = 2;
    }
    return replay_paths({1024 * 1024, one, nullptr}, argc, argv, first);
}

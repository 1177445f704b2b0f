// fuzz_repl_replay: runs saved console fuzz inputs through the fuzzer's entry.
//
//   fuzz_repl_replay [-v] FILE_OR_DIR...
//
// An input passes when it comes back at all (see fuzz_repl.h); -v prints
// each file's outcome, FUZZ_REPL_TRACE=1 in the environment every key.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_repl.h"
#include "py/gc.h"
#include "replay_files.h"

namespace {

bool verbose;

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

bool one(const char *path, const char *, const uint8_t *data, size_t len) {
    ov_fuzz_repl_outcome_t outcome = ov_fuzz_repl_one(data, len);
    if (verbose) {
        std::fprintf(stderr, "ok   %s: %s\n", path, outcome_name(outcome));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    ov_stack_ctrl_init();
    ov_fuzz_repl_trace(std::getenv("FUZZ_REPL_TRACE") != nullptr);
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        verbose = true;
        first = 2;
    }
    return replay_paths({64 * 1024, one, nullptr}, argc, argv, first);
}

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
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_compile.h"
#include "fuzz_env.h"
#include "fuzz_run.h"
#include "py/gc.h"
#include "py/ovprint.h"
#include "replay_files.h"

namespace {

bool verbose;
bool run_mode;

bool one(const char *path, const char *base, const uint8_t *input, size_t len) {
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
    return ok;
}

// Expected-output and text files next to the Python test programs.
bool skipped_in_run_mode(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr && (std::strcmp(dot, ".exp") == 0 || std::strcmp(dot, ".txt") == 0 || std::strcmp(dot, ".md") == 0);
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
    // Inputs larger than 1 MiB are not what the fuzzer makes.
    return replay_paths({1 << 20, one, run_mode ? skipped_in_run_mode : nullptr}, argc, argv, first);
}

// The libFuzzer entry points of the run fuzzer (built by tests/fuzz/build.sh).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_env.h"
#include "fuzz_run.h"
#include "py/gc.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ov_stack_ctrl_init();
    // Room for programs that build a few containers; still small enough that
    // MemoryError paths are reached often.
    ov_fuzz_set_heap_bytes(128 * 1024);
    // What the programs print, and any input() they call, go nowhere;
    // libFuzzer reports on stderr.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)ov_fuzz_run_one(data, size);
    return 0;
}

// The libFuzzer entry points (built by tests/fuzz/build.sh with clang).
#include <cstddef>
#include <cstdint>

#include "fuzz_compile.h"
#include "py/gc.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ov_stack_ctrl_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)ov_fuzz_compile_one(data, size);
    return 0;
}
